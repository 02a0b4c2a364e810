// SPDX-License-Identifier: MIT
#pragma once
// SHA-256, whole or in pieces.

#include <openssl/sha.h>

#include <cstddef>
#include <vector>

class CSha256 {
public:
    CSha256();
    void Update(const void* data, std::size_t size);
    // The 32-byte digest of everything given to Update.
    std::vector<unsigned char> Final();

private:
    SHA256_CTX m_ctx;
};

std::vector<unsigned char> Sha256(const void* data, std::size_t size);
std::vector<unsigned char> Sha256(const std::vector<unsigned char>& data);
