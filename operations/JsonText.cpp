// SPDX-License-Identifier: MIT
#include "JsonText.h"

#include <cmath>

namespace {

// The length of the valid UTF-8 sequence at `text[i]`, or 0 when it is not one (overlong
// forms, surrogates and values above U+10FFFF included).
std::size_t Utf8Length(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned min = 0;
    unsigned value = 0;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, min = 0x80, value = lead & 0x1Fu;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, min = 0x800, value = lead & 0x0Fu;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, min = 0x10000, value = lead & 0x07u;
    else
        return 0;
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0u) != 0x80u)
            return 0;
        value = (value << 6) | (byte(i + k) & 0x3Fu);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

std::string Dump(const Json& value, int indent)
{
    // Every string set through JsonText is valid; one set otherwise still cannot stop the
    // writing: its bad bytes become U+FFFD.
    return value.dump(indent, ' ', true, Json::error_handler_t::replace);
}

} // namespace

Json JsonText(std::string_view text)
{
    std::string valid;
    valid.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t length = Utf8Length(text, i)) {
            valid.append(text.substr(i, length));
            i += length;
            continue;
        }
        const auto byte = static_cast<unsigned char>(text[i++]);
        valid += static_cast<char>(0xC0 | (byte >> 6));
        valid += static_cast<char>(0x80 | (byte & 0x3F));
    }
    return valid;
}

Json JsonSeconds(double seconds) { return std::isfinite(seconds) ? std::round(seconds * 1000) / 1000 : 0.0; }

std::string JsonLineText(const Json& value) { return Dump(value, -1); }

std::string JsonDocumentText(const Json& value) { return Dump(value, 2) + "\n"; }
