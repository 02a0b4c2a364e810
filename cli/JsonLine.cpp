// SPDX-License-Identifier: MIT
#include "JsonLine.h"

#include <cmath>
#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence at `text[i]`, or 0 when it is not one (overlong
// forms, surrogates and values above U+10FFFF included).
std::size_t Utf8Length(std::string_view text, std::size_t i)
{
    // Plain char may be signed, so without the cast a byte such as 0xE2 could compare as negative
    // and miss the lead ranges below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned min = 0;
    unsigned value = 0;
    // 0x80 to 0xBF can only continue a sequence, 0xC0 and 0xC1 could only begin overlong forms,
    // and from 0xF5 on the value would pass U+10FFFF, so none of these is accepted as a lead.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, min = 0x80, value = lead & 0x1Fu;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, min = 0x800, value = lead & 0x0Fu;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, min = 0x10000, value = lead & 0x07u;
    else
        return 0;
    // Must come before the loop, which reads up to text[i + length - 1]; a sequence cut off by the
    // end of the text counts as invalid.
    if (i + length > text.size())
        return 0;
    // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0u) != 0x80u)
            return 0;
        value = (value << 6) | (byte(i + k) & 0x3Fu);
    }
    // Only the decoded value shows these cases: E0 80 AF gives 0x2F, below the 0x800 that needs
    // three bytes, and ED A0 80 gives the surrogate 0xD800.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

std::string JsonString(std::string_view text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        char escaped[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            // Six characters and the terminator, which fit in the eight bytes.
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (const std::size_t length = Utf8Length(text, i)) {
            // A valid sequence is copied whole, and i moves past it here, so the shared step at
            // the end of the loop must be skipped.
            out.append(text.substr(i, length));
            i += length;
            continue;
        } else {
            // Only this one byte is consumed; the next round judges the byte after it afresh.
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        }
        ++i;
    }
    out += '"';
    return out;
}

CJsonLine& CJsonLine::Name(std::string_view name)
{
    // The text starts as an opening brace, so a size of one means no field has been added yet and
    // no comma is due.
    if (m_text.size() > 1)
        m_text += ',';
    m_text += JsonString(name);
    m_text += ':';
    return *this;
}

CJsonLine& CJsonLine::Add(std::string_view name, std::string_view text)
{
    Name(name).m_text += JsonString(text);
    return *this;
}

CJsonLine& CJsonLine::Add(std::string_view name, long long number)
{
    Name(name).m_text += std::to_string(number);
    return *this;
}

CJsonLine& CJsonLine::Add(std::string_view name, double number)
{
    char text[64];
    // JSON has no NaN or infinity.
    std::snprintf(text, sizeof text, "%.3f", std::isfinite(number) ? number : 0.0);
    Name(name).m_text += text;
    return *this;
}

CJsonLine& CJsonLine::Add(std::string_view name, bool value)
{
    Name(name).m_text += value ? "true" : "false";
    return *this;
}

CJsonLine& CJsonLine::AddNull(std::string_view name)
{
    Name(name).m_text += "null";
    return *this;
}
