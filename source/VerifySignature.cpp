// SPDX-License-Identifier: MIT
#include "VerifySignature.h"

#include "KeyPin.h"
#include "SignatureOpenSsl.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/sha.h>

#include <climits>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <stdexcept>

namespace {

void Diagnose(const char* line) { std::cout << line << std::endl; }

} // namespace

SignatureFiles SignatureFilesFor(const std::string& firmwarePath)
{
    const std::size_t dot = firmwarePath.rfind('.');
    const std::string baseName = dot == std::string::npos ? firmwarePath : firmwarePath.substr(0, dot);
    return {baseName + ".pub", baseName + ".sig"};
}

bool VerifySignature(const std::string& dataPath, const std::string& signaturePath, const std::string& keyPath)
{
    return VerifySignatureDigest(dataPath, signaturePath, keyPath, {}, nullptr);
}

bool VerifySignatureDigest(const std::string& dataPath, const std::string& signaturePath, const std::string& keyPath,
                           const std::vector<std::string>& trustedPins, Bytes* verifiedDigest)
{
    if (verifiedDigest)
        verifiedDigest->clear();
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);

    // The key comes first, so that a bad or untrusted key is reported even when the
    // signature file is missing.
    RsaPublicKeyRead keyRead = ReadRsaPublicKeyFile(keyPath);
    if (!keyRead.key) {
        Diagnose(keyRead.failure);
        return false;
    }
    if (!trustedPins.empty() && !IsTrustedKeyPin(KeyPinOf(keyRead.key.get()), trustedPins)) {
        Diagnose("Firmware key is not trusted");
        return false;
    }

    const Bytes sign = ReadWholeFile(signaturePath);
    // Every byte of the raw buffer goes to the decoder, trailing zero bytes included.
    const std::string signStr(sign.begin(), sign.end());
    const Bytes signature = Base64Decode(signStr);
    const Bytes verifyStr = Sha256OfFile(dataPath);

    // RSA_verify wants a pointer even for an empty signature.
    static const unsigned char kNoSignature = 0;
    const int r = RSA_verify(NID_sha256, verifyStr.data(), static_cast<unsigned>(verifyStr.size()),
                             signature.empty() ? &kNoSignature : signature.data(),
                             static_cast<unsigned>(signature.size()), keyRead.key.get());
    if (r != 1) {
        ERR_clear_error();
        Diagnose("RSA_verify failed");
        return false;
    }
    if (verifiedDigest)
        *verifiedDigest = verifyStr;
    return true;
}

Bytes ReadWholeFile(const std::string& path)
{
    // Read in binary and translate here: the signed form must not depend on the
    // platform's own idea of text files.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    in.seekg(0, std::ios::beg);
    // The size is a 32-bit count in the signed form; a file beyond it (or a stream that
    // cannot be sized, such as a folder or a pipe) is refused rather than cut.
    if (!in || end < 0 || end > INT32_MAX)
        throw std::runtime_error("cannot size " + path);
    const std::size_t size = static_cast<std::size_t>(end);

    Bytes raw(size);
    in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(size));
    // A file that shrank since it was sized gives a short read; that is no error.
    const std::size_t got = static_cast<std::size_t>(in.gcount());

    Bytes content(size, 0);
    std::size_t out = 0;
    for (std::size_t i = 0; i < got; ++i) {
        const unsigned char c = raw[i];
        if (c == 0x1A)
            break;
        if (c == '\r' && i + 1 < got && raw[i + 1] == '\n')
            continue;
        content[out++] = c;
    }
    return content;
}

Bytes Sha256(const Bytes& data)
{
    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, data.data(), data.size());
    SHA256_Final(digest.data(), &ctx);
    return digest;
}

Bytes Sha256OfFile(const std::string& path) { return Sha256(ReadWholeFile(path)); }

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
