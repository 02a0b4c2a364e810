#pragma once
// Detached RSA signature of a firmware file.
// (Interface fixed by the dialog; the authenticity work fills in the implementation.)

#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

bool VerifySignature(const std::string& dataPath, const std::string& signaturePath, const std::string& keyPath);
Bytes ReadWholeFile(const std::string& path);
Bytes Sha256OfFile(const std::string& path);
Bytes Base64Decode(const std::string& text);
