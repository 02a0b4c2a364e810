#include "VerifySignature.h"

bool VerifySignature(const std::string&, const std::string&, const std::string&) { return false; }
Bytes ReadWholeFile(const std::string&) { return {}; }
Bytes Sha256OfFile(const std::string&) { return {}; }
Bytes Base64Decode(const std::string&) { return {}; }
