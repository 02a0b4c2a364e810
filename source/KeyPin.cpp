// SPDX-License-Identifier: MIT
#include "KeyPin.h"

#include "SignatureOpenSsl.h"
#include "VerifySignature.h"
#include "XferHex.h"

#include <openssl/x509.h>

#include <cctype>
#include <stdexcept>

using xferhex::LowerHex;

std::optional<std::string> NormalizeKeyPin(const std::string& text)
{
    // Blanks around the pin are skipped here, but one between digits fails the digit test below,
    // so "ab cd" is refused.
    std::string pin;
    std::size_t begin = text.find_first_not_of(" \t\r\n");
    std::size_t end = text.find_last_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return std::nullopt;
    for (std::size_t i = begin; i <= end; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Colons are dropped wherever they stand, not just between pairs: "AB:cd" and "a:bcd" both
        // add "abcd".
        if (c == ':')
            continue;
        if (!std::isxdigit(c))
            return std::nullopt;
        pin += static_cast<char>(std::tolower(c));
    }
    // Counted once the colons are gone: 64 digits are the 32 bytes of a SHA-256. Text made of
    // colons alone ends here too.
    if (pin.size() != 64)
        return std::nullopt;
    return pin;
}

std::string KeyPinOf(const RSA* key)
{
    unsigned char* der = nullptr;
    // With der null, OpenSSL allocates the buffer itself and points der at it, so the bytes are
    // copied and the buffer given back with OPENSSL_free.
    const int length = i2d_RSAPublicKey(key, &der);
    if (length <= 0)
        throw std::runtime_error("cannot encode the public key");
    Bytes encoded(der, der + length);
    OPENSSL_free(der);
    return LowerHex(Sha256(encoded));
}

std::string KeyPinOfPublicKeyFile(const std::string& keyPath)
{
    const FileContent file = SystemFileReader().Read(keyPath, kSmallFileLimit);
    if (!file.Ok())
        throw std::runtime_error(file.Problem());
    RsaPublicKeyRead keyRead = ReadRsaPublicKey(file.bytes);
    if (!keyRead.key)
        throw std::runtime_error(keyRead.failure);
    return KeyPinOf(keyRead.key.get());
}

bool IsTrustedKeyPin(const std::string& pin, const std::vector<std::string>& trustedPins)
{
    for (const std::string& trusted : trustedPins) {
        // Only the configured entry is normalised; a `pin` passed in upper case or with colons
        // would match nothing.
        std::optional<std::string> canonical = NormalizeKeyPin(trusted);
        if (canonical && *canonical == pin)
            return true;
    }
    return false;
}
