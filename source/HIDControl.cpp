#include "HIDControl.h"

CHIDControl::CHIDControl() = default;
CHIDControl::~CHIDControl() = default;
bool CHIDControl::OpenDevice(int, int) { m_bAttached = false; return false; }
bool CHIDControl::WriteData(const char*, int) { return false; }
bool CHIDControl::ReadData(char*, std::size_t, std::uint32_t*) { return false; }
void CHIDControl::CloseDevice() {}
