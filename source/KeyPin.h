// SPDX-License-Identifier: MIT
#pragma once
// Key pins: the fingerprint that names a trusted firmware key. A fingerprint is the
// SHA-256 of the key's DER PKCS #1 RSAPublicKey (the bytes inside the "RSA PUBLIC KEY"
// PEM lines), written as 64 lower-case hexadecimal digits.

#include <openssl/rsa.h>

#include <optional>
#include <string>
#include <vector>

// The fingerprint in its canonical form, from text written by hand: upper or lower case,
// optionally with ':' between the digits, blanks around it ignored. Nothing when the text
// is not 64 hexadecimal digits.
std::optional<std::string> NormalizeKeyPin(const std::string& text);

std::string KeyPinOf(const RSA* key);
// The fingerprint of an "RSA PUBLIC KEY" PEM file. Raises std::runtime_error when the file
// holds no such key.
std::string KeyPinOfPublicKeyFile(const std::string& keyPath);

// Whether `pin` (canonical) is one of `trustedPins`; those are compared in canonical form,
// and one that is not a fingerprint matches no key.
bool IsTrustedKeyPin(const std::string& pin, const std::vector<std::string>& trustedPins);
