// SPDX-License-Identifier: MIT
#include "SignCommands.h"

#include "KeyPin.h"
#include "FileReader.h"
#include "PrivateKeyFile.h"
#include "ReplacingFile.h"
#include "SignatureSigning.h"
#include "VerifySignature.h"

#include <filesystem>
#include <iostream>
#include <stdexcept>

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;

int Failure(const std::string& message)
{
    std::cerr << "korvan-sign: " << message << std::endl;
    return kFailed;
}

// The bytes of a key file as stored (PEM; it needs no signed form).
std::string ReadKeyFile(const std::string& path)
{
    const FileContent file = SystemFileReader().Read(path, kSmallFileLimit);
    if (!file.Ok())
        throw std::runtime_error("cannot read " + path + ": " + file.Problem());
    return std::string(file.bytes.begin(), file.bytes.end());
}

// A new file renamed over the name: a link planted there is replaced, never written
// through. Public keys and signatures are kept, so they go to the disk before the rename.
void WriteReplacing(const std::string& path, const std::string& content)
{
    std::string problem;
    if (!WriteFileReplacing(path, content, 0644, true, CReplacingFile::Existing::Replace, &problem))
        throw std::runtime_error("cannot write " + path + ": " + problem);
}

bool SamePath(const std::string& a, const std::string& b)
{
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec))
        return true;
    return std::filesystem::absolute(a).lexically_normal() == std::filesystem::absolute(b).lexically_normal();
}

} // namespace

int RunKeygen(const std::string& privateKeyPath, const std::string& publicKeyPath, int bits)
{
    if (SamePath(privateKeyPath, publicKeyPath))
        return Failure("the private and the public key need two different files");
    try {
        const SigningKeyPair pair = GenerateSigningKeyPair(bits);
        WriteNewPrivateFile(privateKeyPath, pair.privateKeyPem);
        try {
            WriteReplacing(publicKeyPath, pair.publicKeyPem);
        } catch (...) {
            // Half a key pair is of no use to anyone: take the private half away again.
            std::error_code ignored;
            std::filesystem::remove(privateKeyPath, ignored);
            throw;
        }
        std::cout << "private key: " << privateKeyPath << " (mode 0600, keep it secret)\n"
                  << "public key:  " << publicKeyPath << "\n"
                  << "fingerprint: " << pair.pin << std::endl;
        return kOk;
    } catch (const std::exception& e) {
        return Failure(e.what());
    }
}

int RunSign(const std::string& firmwarePath, const std::string& privateKeyPath)
{
    const SignatureFiles files = SignatureFilesFor(firmwarePath);
    // fw.sig would be its own signature file: refuse rather than overwrite the firmware.
    if (SamePath(files.signature, firmwarePath) || SamePath(files.signature, privateKeyPath))
        return Failure("the signature would overwrite " + files.signature);
    try {
        const std::string signature = SignFirmwareFile(firmwarePath, ReadKeyFile(privateKeyPath));
        WriteReplacing(files.signature, signature);
        std::cout << "signature: " << files.signature << std::endl;
        return kOk;
    } catch (const std::exception& e) {
        return Failure(e.what());
    }
}

int RunVerify(const std::string& firmwarePath, const std::vector<std::string>& pins)
{
    const SignatureFiles files = SignatureFilesFor(firmwarePath);
    bool valid = false;
    try {
        valid = VerifySignatureDigest(firmwarePath, files.signature, files.key, pins, nullptr);
    } catch (const std::exception& e) {
        std::cerr << "korvan-sign: " << e.what() << std::endl;
    }
    std::cout << (valid ? "signature valid: " : "signature NOT valid: ") << firmwarePath << std::endl;
    return valid ? kOk : kFailed;
}

int RunFingerprint(const std::string& publicKeyPath)
{
    try {
        std::cout << KeyPinOfPublicKeyFile(publicKeyPath) << std::endl;
        return kOk;
    } catch (const std::exception& e) {
        return Failure(publicKeyPath + ": " + e.what());
    }
}
