// SPDX-License-Identifier: MIT
#pragma once
// Detached RSA signature of a firmware file: the key and the signature lie beside it as
// BASE.pub (PEM "RSA PUBLIC KEY") and BASE.sig (one line of Base64), BASE being the path
// up to its last ".". The signature is RSASSA-PKCS1-v1_5 with SHA-256 over the file's
// signed form (see ReadWholeFile).
//
// Diagnostics go to standard output, one line each, for a developer's console:
//   "BIO_new failed", "PEM_read_bio_RSAPublicKey failed", "Firmware key is not trusted",
//   "RSA_verify failed".
// A missing or unreadable signature or data file raises an error instead.
//
// Each file is read once per check, through an IFileReader (FileReader.h): the verdict and
// the digest handed back are of the very bytes that were read.

#include "FileReader.h"
#include "Sha256.h"

#include <openssl/rsa.h>

#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// The key and signature files that belong to a firmware file.
struct SignatureFiles {
    std::string key;       // BASE.pub
    std::string signature; // BASE.sig
};
// The path up to its last "." (folders included), or the whole path without one.
std::string SignatureBaseName(const std::string& firmwarePath);
// BASE is the path up to its last "." (folders included), or the whole path without one:
// "fw/ups.S19" -> "fw/ups", "fw.old/image" -> "fw".
SignatureFiles SignatureFilesFor(const std::string& firmwarePath);

bool VerifySignature(const std::string& dataPath, const std::string& signaturePath, const std::string& keyPath);

// The same check, and:
// - when `trustedPins` is not empty, the key must have one of those fingerprints
//   (see KeyPin.h); any other key fails with "Firmware key is not trusted";
// - on success `verifiedDigest` (when given) receives the SHA-256 of the signed form that
//   was verified, so that a caller can compare it with what it prepared without reading
//   the file again. On failure it is left empty.
bool VerifySignatureDigest(const std::string& dataPath, const std::string& signaturePath, const std::string& keyPath,
                           const std::vector<std::string>& trustedPins, Bytes* verifiedDigest,
                           IFileReader& reader = SystemFileReader());

// The same check on bytes already read, under a key already read: `signatureFile` is the
// BASE.sig content as stored, `data` the signed file's bytes as stored. Raises like
// Base64Decode.
bool VerifySignedBytes(const Bytes& data, const Bytes& signatureFile, RSA* key);

// The signed form of a file's bytes: read as a Windows text-mode stream reads them (a CR
// directly before an LF is dropped, a lone CR stays, a 0x1A byte ends the data), in a
// zero-filled buffer that is always the file's size long. The same on every platform,
// since signatures are made over this form.
Bytes SignedFormOf(const Bytes& raw);
// SHA-256 of SignedFormOf(raw), taken without making the form.
Bytes Sha256OfSignedForm(const Bytes& raw);
// The signed form of the file at `path` (a regular file of at most kFirmwareFileLimit
// bytes). A file that cannot be read raises std::runtime_error "PATH: why".
Bytes ReadWholeFile(const std::string& path);
// SHA-256 of ReadWholeFile(path).
Bytes Sha256OfFile(const std::string& path);
// Base64 without line breaks, as OpenSSL's Base64 filter decodes it; text it cannot
// decode gives fewer bytes or none. Raises std::runtime_error "BIO_new failed" or
// "BIO_read failed".
Bytes Base64Decode(const std::string& text);
