#include "ReflashFrame.h"

std::vector<std::uint8_t> BuildDataFrame(int, bool, const std::uint8_t*) { return {}; }
std::vector<std::uint8_t> EndFrame(bool) { return {}; }
bool AnswerAccepted(const char*) { return false; }
