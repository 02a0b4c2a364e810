// SPDX-License-Identifier: MIT
#include "VerifySignature.h"

#include "KeyPin.h"
#include "SignatureOpenSsl.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace {

void Diagnose(const char* line) { std::cout << line << std::endl; }

// The bytes of one read of the file; a file that cannot be read raises "PATH: why".
Bytes ReadOrRaise(IFileReader& reader, const std::string& path, std::size_t limit)
{
    FileContent file = reader.Read(path, limit);
    if (!file.Ok())
        throw std::runtime_error(path + ": " + file.Problem());
    return std::move(file.bytes);
}

// Where the data of the signed form ends: at the first 0x1A, or at the end.
std::size_t DataEnd(const Bytes& raw)
{
    if (raw.empty())
        return 0;
    const void* z = std::memchr(raw.data(), 0x1A, raw.size());
    return z ? static_cast<std::size_t>(static_cast<const unsigned char*>(z) - raw.data()) : raw.size();
}

// The signature file as stored checked against the digest of the data's signed form.
bool SignatureFileVerifies(const Bytes& digest, const Bytes& signatureFile, RSA* key)
{
    const Bytes sign = SignedFormOf(signatureFile);
    // Every byte of the raw buffer goes to the decoder, trailing zero bytes included.
    const std::string signStr(sign.begin(), sign.end());
    const Bytes signature = Base64Decode(signStr);
    // RSA_verify wants a pointer even for an empty signature.
    static const unsigned char kNoSignature = 0;
    const int r = RSA_verify(NID_sha256, digest.data(), static_cast<unsigned>(digest.size()),
                             signature.empty() ? &kNoSignature : signature.data(),
                             static_cast<unsigned>(signature.size()), key);
    if (r != 1) {
        ERR_clear_error();
        Diagnose("RSA_verify failed");
        return false;
    }
    return true;
}

} // namespace

std::string SignatureBaseName(const std::string& firmwarePath)
{
    const std::size_t dot = firmwarePath.rfind('.');
    return dot == std::string::npos ? firmwarePath : firmwarePath.substr(0, dot);
}

SignatureFiles SignatureFilesFor(const std::string& firmwarePath)
{
    const std::string baseName = SignatureBaseName(firmwarePath);
    return {baseName + ".pub", baseName + ".sig"};
}

bool VerifySignature(const std::string& dataPath, const std::string& signaturePath, const std::string& keyPath)
{
    return VerifySignatureDigest(dataPath, signaturePath, keyPath, {}, nullptr);
}

bool VerifySignatureDigest(const std::string& dataPath, const std::string& signaturePath, const std::string& keyPath,
                           const std::vector<std::string>& trustedPins, Bytes* verifiedDigest, IFileReader& reader)
{
    if (verifiedDigest)
        verifiedDigest->clear();
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);

    // The key comes first, so that a bad or untrusted key is reported even when the
    // signature file is missing.
    RsaPublicKeyRead keyRead = ReadRsaPublicKeyFile(keyPath, reader);
    if (!keyRead.key) {
        Diagnose(keyRead.failure);
        return false;
    }
    if (!trustedPins.empty() && !IsTrustedKeyPin(KeyPinOf(keyRead.key.get()), trustedPins)) {
        Diagnose("Firmware key is not trusted");
        return false;
    }

    const Bytes signatureFile = ReadOrRaise(reader, signaturePath, kSmallFileLimit);
    const Bytes verifyStr = Sha256OfSignedForm(ReadOrRaise(reader, dataPath, kFirmwareFileLimit));
    if (!SignatureFileVerifies(verifyStr, signatureFile, keyRead.key.get()))
        return false;
    if (verifiedDigest)
        *verifiedDigest = verifyStr;
    return true;
}

bool VerifySignedBytes(const Bytes& data, const Bytes& signatureFile, RSA* key)
{
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    return SignatureFileVerifies(Sha256OfSignedForm(data), signatureFile, key);
}

Bytes SignedFormOf(const Bytes& raw)
{
    Bytes content(raw.size(), 0);
    std::size_t out = 0;
    const std::size_t end = DataEnd(raw);
    for (std::size_t i = 0; i < end; ++i) {
        const unsigned char c = raw[i];
        if (c == '\r' && i + 1 < end && raw[i + 1] == '\n')
            continue;
        content[out++] = c;
    }
    return content;
}

Bytes Sha256OfSignedForm(const Bytes& raw)
{
    // The form is the text up to a 0x1A with each CR of a CR LF left out, then one zero
    // byte for every byte left out or cut off: hashed run by run, never copied.
    CSha256 hash;
    const std::size_t end = DataEnd(raw);
    const unsigned char* data = raw.data();
    std::size_t runStart = 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < end; ++i) {
        const void* cr = std::memchr(data + i, '\r', end - i);
        if (!cr)
            break;
        i = static_cast<std::size_t>(static_cast<const unsigned char*>(cr) - data);
        if (i + 1 < end && data[i + 1] == '\n') {
            hash.Update(data + runStart, i - runStart);
            kept += i - runStart;
            runStart = i + 1;
        }
    }
    hash.Update(data + runStart, end - runStart);
    kept += end - runStart;
    static const unsigned char kZeros[4096] = {};
    for (std::size_t zeros = raw.size() - kept; zeros > 0;) {
        const std::size_t n = std::min(zeros, sizeof kZeros);
        hash.Update(kZeros, n);
        zeros -= n;
    }
    return hash.Final();
}

Bytes ReadWholeFile(const std::string& path)
{
    return SignedFormOf(ReadOrRaise(SystemFileReader(), path, kFirmwareFileLimit));
}

Bytes Sha256OfFile(const std::string& path)
{
    return Sha256OfSignedForm(ReadOrRaise(SystemFileReader(), path, kFirmwareFileLimit));
}

Bytes Base64Decode(const std::string& text)
{
    if (text.size() > INT_MAX)
        throw std::runtime_error("BIO_new failed");
    BioPtr chain(BIO_new(BIO_f_base64()));
    if (!chain)
        throw std::runtime_error("BIO_new failed");
    BIO_set_flags(chain.get(), BIO_FLAGS_BASE64_NO_NL);
    BIO* source = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (!source)
        throw std::runtime_error("BIO_new failed");
    BIO_push(chain.get(), source); // the chain now owns the source

    Bytes result;
    std::vector<unsigned char> chunk(text.size() * 3 / 4 + 1);
    const int chunkSize = static_cast<int>(std::min<std::size_t>(chunk.size(), INT_MAX));
    for (;;) {
        const int n = BIO_read(chain.get(), chunk.data(), chunkSize);
        if (n < 0)
            throw std::runtime_error("BIO_read failed");
        if (n == 0)
            break;
        result.insert(result.end(), chunk.begin(), chunk.begin() + n);
    }
    return result;
}
