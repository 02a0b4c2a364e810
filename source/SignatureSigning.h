// SPDX-License-Identifier: MIT
#pragma once
// The publisher's side of firmware signatures: key pairs and BASE.sig contents that the
// check in VerifySignature.h accepts.

#include "VerifySignature.h"

#include <string>

struct SigningKeyPair {
    std::string privateKeyPem; // PKCS #8 "PRIVATE KEY", unencrypted: keep it secret
    std::string publicKeyPem;  // PKCS #1 "RSA PUBLIC KEY", the BASE.pub beside the firmware
    std::string pin;           // the public key's fingerprint (KeyPin.h)
};

// A fresh RSA key pair with public exponent 65537. Raises std::runtime_error on failure.
SigningKeyPair GenerateSigningKeyPair(int bits);

// The BASE.sig content for `dataPath`: one line of Base64, no line break, over the
// PKCS #1 v1.5 SHA-256 signature of the file's signed form. `privateKeyPem` is any PEM
// RSA private key OpenSSL reads without a passphrase. Raises std::runtime_error.
std::string SignFirmwareFile(const std::string& dataPath, const std::string& privateKeyPem);

// The same for bytes in memory (a manifest before it is written).
std::string SignData(const Bytes& data, const std::string& privateKeyPem);
// The same for the SHA-256 of a signed form already taken.
std::string SignDigest(const Bytes& digest, const std::string& privateKeyPem);

// Standard Base64 with "=" padding on one line.
std::string Base64Encode(const Bytes& data);
