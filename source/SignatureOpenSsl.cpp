// SPDX-License-Identifier: MIT
#include "SignatureOpenSsl.h"

#include <openssl/err.h>
#include <openssl/pem.h>

RsaPublicKeyRead ReadRsaPublicKeyFile(const std::string& keyPath)
{
    RsaPublicKeyRead result;
    BioPtr file(BIO_new(BIO_s_file()));
    if (!file) {
        result.failure = "BIO_new failed";
        return result;
    }
    // A file that cannot be opened leaves the BIO empty; the PEM read below then fails
    // and reports it, which is the one line a developer sees for any unusable key.
    BIO_read_filename(file.get(), keyPath.c_str());
    // Only the "RSA PUBLIC KEY" label is read: a SubjectPublicKeyInfo key is refused.
    result.key.reset(PEM_read_bio_RSAPublicKey(file.get(), nullptr, nullptr, nullptr));
    if (!result.key) {
        result.failure = "PEM_read_bio_RSAPublicKey failed";
        ERR_clear_error();
    }
    return result;
}

std::string BioContents(BIO* bio)
{
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}
