// SPDX-License-Identifier: MIT
#include "SignatureSigning.h"

#include "KeyPin.h"
#include "SignatureOpenSsl.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <climits>
#include <stdexcept>

namespace {

// Makes RSA key pairs and turns a firmware file or bytes in memory into a one-line Base64
// signature. SignFirmwareFile and SignData differ only in where the bytes come from: each hashes
// the signed form and hands the digest to SignDigest, which reads the key, signs and encodes.
// Failures found here go through Fail, which empties OpenSSL's error queue before it throws, so
// that later OpenSSL calls do not meet stale errors.
[[noreturn]] void Fail(const std::string& what)
{
    ERR_clear_error();
    throw std::runtime_error(what);
}

BioPtr NewMemoryBio()
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio)
        Fail("BIO_new failed");
    return bio;
}

} // namespace

SigningKeyPair GenerateSigningKeyPair(int bits)
{
    // This also keeps zero and negative sizes away from the unsigned cast below.
    if (bits < 2048)
        Fail("an RSA key for firmware needs at least 2048 bits");
    EvpPkeyPtr key(EVP_RSA_gen(static_cast<unsigned>(bits)));
    if (!key)
        Fail("RSA key generation failed");
    // Borrowed from key: it must not be freed and is valid only while key lives.
    const RSA* rsa = EVP_PKEY_get0_RSA(key.get());

    SigningKeyPair pair;
    BioPtr privateOut = NewMemoryBio();
    if (PEM_write_bio_PrivateKey(privateOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        Fail("cannot write the private key");
    pair.privateKeyPem = BioContents(privateOut.get());

    BioPtr publicOut = NewMemoryBio();
    if (PEM_write_bio_RSAPublicKey(publicOut.get(), rsa) != 1)
        Fail("cannot write the public key");
    pair.publicKeyPem = BioContents(publicOut.get());
    pair.pin = KeyPinOf(rsa);
    return pair;
}

std::string SignFirmwareFile(const std::string& dataPath, const std::string& privateKeyPem)
{
    // The digest is taken over the signed form, exactly as the check takes it.
    return SignDigest(Sha256OfFile(dataPath), privateKeyPem);
}

std::string SignData(const Bytes& data, const std::string& privateKeyPem)
{
    return SignDigest(Sha256OfSignedForm(data), privateKeyPem);
}

std::string SignDigest(const Bytes& digest, const std::string& privateKeyPem)
{
    // BIO_new_mem_buf takes an int length, and a negative one would make it measure the text with
    // strlen.
    if (privateKeyPem.size() > INT_MAX)
        Fail("the private key file is too large");
    BioPtr keyIn(BIO_new_mem_buf(privateKeyPem.data(), static_cast<int>(privateKeyPem.size())));
    if (!keyIn)
        Fail("BIO_new failed");
    // No passphrase callback: an encrypted key fails here instead of prompting.
    static char kNoPassphrase[] = "";
    EvpPkeyPtr key(PEM_read_bio_PrivateKey(keyIn.get(), nullptr, nullptr, kNoPassphrase));
    if (!key)
        Fail("cannot read an unencrypted PEM private key");
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
        Fail("the private key is not an RSA key");

    // Setting the digest type puts the SHA-256 identifier into the padding, which RSA_verify
    // expects with NID_sha256. The first EVP_PKEY_sign has no buffer and only reports the largest
    // size a signature can take.
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    std::size_t length = 0;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &length, digest.data(), digest.size()) != 1)
        Fail("cannot set up RSA signing");
    Bytes signature(length);
    if (EVP_PKEY_sign(ctx.get(), signature.data(), &length, digest.data(), digest.size()) != 1)
        Fail("RSA signing failed");
    // The second call has set length to the bytes really written, which may be fewer than first
    // reported.
    signature.resize(length);
    return Base64Encode(signature);
}

std::string Base64Encode(const Bytes& data)
{
    // Base64 grows data by a third, so this bound keeps both the input length and the returned
    // count within an int.
    if (data.size() > INT_MAX / 2)
        Fail("too much data for one Base64 line");
    // EVP_EncodeBlock writes one unbroken line and a terminating NUL.
    std::string text(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data.data(),
                                        static_cast<int>(data.size()));
    // The returned count leaves out the NUL: 4 bytes of data get a buffer of 9 characters, written
    // is 8, and the resize drops the last one.
    text.resize(static_cast<std::size_t>(written));
    return text;
}
