// SPDX-License-Identifier: MIT
#include "Sha256.h"

// Wraps OpenSSL's SHA-256 context: the constructor starts it, Update feeds it piece by piece and
// Final closes it, so one object serves one digest.
CSha256::CSha256() { SHA256_Init(&m_ctx); }

void CSha256::Update(const void* data, std::size_t size)
{
    // An empty vector may give a null pointer, so an empty piece is not passed on.
    if (size > 0)
        SHA256_Update(&m_ctx, data, size);
}

std::vector<unsigned char> CSha256::Final()
{
    std::vector<unsigned char> digest(SHA256_DIGEST_LENGTH);
    SHA256_Final(digest.data(), &m_ctx);
    return digest;
}

std::vector<unsigned char> Sha256(const void* data, std::size_t size)
{
    CSha256 hash;
    hash.Update(data, size);
    return hash.Final();
}

std::vector<unsigned char> Sha256(const std::vector<unsigned char>& data) { return Sha256(data.data(), data.size()); }
