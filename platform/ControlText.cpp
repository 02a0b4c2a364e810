// SPDX-License-Identifier: MIT
#include "ControlText.h"

#include <cstdio>

namespace {

// Rewrites text for display on one line, in a single pass. EscapeControlText asks
// Utf8SequenceLength about a byte from 0x80 up, then copies the whole accepted sequence or hands
// the one byte to AppendHex; ASCII goes through a switch.
void AppendHex(std::string& out, unsigned char byte)
{
    // Backslash, x, two hex digits and the closing null fill the five bytes exactly.
    char code[5];
    std::snprintf(code, sizeof code, "\\x%02X", byte);
    out += code;
}

// The length of the well-formed UTF-8 sequence of two or more bytes at `at`, or 0 (RFC 3629:
// no overlong forms, no surrogates, nothing above U+10FFFF). U+0080..U+009F, the C1
// controls, count as malformed here: terminals act on them.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    // The bounds test comes before the read, so a sequence cut off by the end of the text yields
    // 0.
    const auto continuation = [&](std::size_t i) { return at + i < text.size() && (byte(i) & 0xC0) == 0x80; };
    const unsigned char lead = byte(0);
    // C2 9B is U+009B and gives 0; C2 A0 is U+00A0 and gives 2.
    if (lead >= 0xC2 && lead <= 0xDF)
        return continuation(1) && !(lead == 0xC2 && byte(1) <= 0x9F) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation(1) || !continuation(2))
            return 0;
        // E0 9F would start an overlong form, ED A0 the surrogates at U+D800.
        if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) > 0x9F))
            return 0;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3))
            return 0;
        if ((lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) > 0x8F))
            return 0;
        return 4;
    }
    return 0;
}

} // namespace

std::string EscapeControlText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            if (const std::size_t length = Utf8SequenceLength(text, i)) {
                out.append(text.substr(i, length));
                i += length;
            } else {
                AppendHex(out, c);
                // Only the lead byte is consumed, so the scan resumes right after it: E2 41
                // becomes \xE2 followed by A.
                ++i;
            }
            continue;
        }
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20 || c == 0x7F)
                AppendHex(out, c);
            else
                out += static_cast<char>(c);
        }
        ++i;
    }
    return out;
}
