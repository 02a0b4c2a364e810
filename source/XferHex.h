// SPDX-License-Identifier: MIT
#pragma once
// Hexadecimal digits as S-record files and the image dumps write them.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xferhex {

// Marks a lower-case letter in kDigit.
inline constexpr int kLower = 0x10;

// Value of a digit (0..15, with kLower for a..f), or -1 for any other character.
inline constexpr std::array<std::int8_t, 256> kDigit = [] {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t)
        v = -1;
    for (int c = '0'; c <= '9'; ++c)
        t[c] = static_cast<std::int8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c)
        t[c] = static_cast<std::int8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c)
        t[c] = static_cast<std::int8_t>((c - 'a' + 10) | kLower);
    return t;
}();

inline constexpr char kUpperDigits[] = "0123456789ABCDEF";
inline constexpr char kLowerDigits[] = "0123456789abcdef";

inline int Digit(char c) { return kDigit[static_cast<unsigned char>(c)]; }

// Bytes as lower-case hexadecimal text, two digits each (digests, key fingerprints).
inline std::string LowerHex(const std::vector<unsigned char>& bytes)
{
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        hex += kLowerDigits[b >> 4];
        hex += kLowerDigits[b & 0x0F];
    }
    return hex;
}

// The value of exactly two digits, either case; 0 for anything else.
inline std::uint8_t PairValue(std::string_view two)
{
    if (two.size() != 2)
        return 0;
    const int hi = Digit(two[0]);
    const int lo = Digit(two[1]);
    if (hi < 0 || lo < 0)
        return 0;
    return static_cast<std::uint8_t>(((hi & 0xF) << 4) | (lo & 0xF));
}

// Which of two digits are lower-case letters: bit 1 the first, bit 0 the second.
inline unsigned PairLowerCase(std::string_view two)
{
    unsigned bits = 0;
    if (!two.empty() && Digit(two[0]) >= 0)
        bits |= (Digit(two[0]) & kLower) ? 2u : 0u;
    if (two.size() > 1 && Digit(two[1]) >= 0)
        bits |= (Digit(two[1]) & kLower) ? 1u : 0u;
    return bits;
}

} // namespace xferhex
