// SPDX-License-Identifier: MIT
#include "SignatureOpenSsl.h"

#include <openssl/err.h>
#include <openssl/pem.h>

RsaPublicKeyRead ReadRsaPublicKey(const std::vector<unsigned char>& pem)
{
    RsaPublicKeyRead result;
    // The bound on key files keeps the length within what a memory BIO takes.
    static const unsigned char kEmpty = 0;
    const void* text = pem.empty() ? &kEmpty : pem.data();
    BioPtr source(pem.size() <= kSmallFileLimit ? BIO_new_mem_buf(text, static_cast<int>(pem.size())) : nullptr);
    if (!source) {
        result.failure = "BIO_new failed";
        return result;
    }
    // Only the "RSA PUBLIC KEY" label is read: a SubjectPublicKeyInfo key is refused.
    result.key.reset(PEM_read_bio_RSAPublicKey(source.get(), nullptr, nullptr, nullptr));
    if (!result.key) {
        result.failure = "PEM_read_bio_RSAPublicKey failed";
        ERR_clear_error();
    }
    return result;
}

RsaPublicKeyRead ReadRsaPublicKeyFile(const std::string& keyPath, IFileReader& reader)
{
    const FileContent file = reader.Read(keyPath, kSmallFileLimit);
    if (!file.Ok()) {
        // A missing or unusable file is reported in the one line a developer sees for
        // any key that cannot be used.
        RsaPublicKeyRead result;
        result.failure = "PEM_read_bio_RSAPublicKey failed";
        return result;
    }
    return ReadRsaPublicKey(file.bytes);
}

std::string BioContents(BIO* bio)
{
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}
