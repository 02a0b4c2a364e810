// SPDX-License-Identifier: MIT
#pragma once
// Owning handles for the OpenSSL objects of the signature code, so that every path out
// of a function, an exception included, releases what it made.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "FileReader.h"

#include <memory>
#include <string>
#include <vector>

struct BioChainFree {
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};
struct RsaFree {
    void operator()(RSA* rsa) const { RSA_free(rsa); }
};
struct EvpPkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct EvpPkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

// A single BIO or a pushed chain: freeing the top frees the whole chain.
using BioPtr = std::unique_ptr<BIO, BioChainFree>;
using RsaPtr = std::unique_ptr<RSA, RsaFree>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, EvpPkeyCtxFree>;

// A PKCS #1 "RSA PUBLIC KEY" PEM text read into a key. On failure `key` is empty and
// `failure` names the step that failed, in the words of the diagnostic line.
struct RsaPublicKeyRead {
    RsaPtr key;
    const char* failure = nullptr;
};
RsaPublicKeyRead ReadRsaPublicKey(const std::vector<unsigned char>& pem);
// The same for the file at `keyPath`, read once through `reader`. A file that cannot be
// read fails like one that holds no key.
RsaPublicKeyRead ReadRsaPublicKeyFile(const std::string& keyPath, IFileReader& reader = SystemFileReader());

// Everything a memory BIO has collected, as text.
std::string BioContents(BIO* bio);
