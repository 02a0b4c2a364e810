// SPDX-License-Identifier: MIT
// Outside text shown on one line: nothing in it can start a line or reach a terminal as a
// command, and what is ordinary text (UTF-8 names included) reads as it was.

#include "ControlText.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* name;
    std::string in;
    std::string out;
};

TEST(ControlText, EscapesWhatCouldActAndKeepsText)
{
    const Case cases[] = {
        {"plain", "UPS firmware update successful!", "UPS firmware update successful!"},
        {"line breaks", "A\r\n2026-12-17 forged line", "A\\r\\n2026-12-17 forged line"},
        {"tab", "a\tb", "a\\tb"},
        {"NUL and escape sequence", std::string("x\0\x1b[2J", 6), "x\\x00\\x1B[2J"},
        {"DEL", "\x7f", "\\x7F"},
        {"backslash stays unambiguous", "C:\\x41", "C:\\\\x41"},
        {"UTF-8 kept", "/dev/serial/by-id/usb-Caf\xc3\xa9_\xe2\x82\xac_\xf0\x9f\x94\x8c",
         "/dev/serial/by-id/usb-Caf\xc3\xa9_\xe2\x82\xac_\xf0\x9f\x94\x8c"},
        {"C1 control as UTF-8", "\xc2\x9b" "31m", "\\xC2\\x9B31m"},
        {"C1 control as a raw byte", "\x9b" "31m", "\\x9B31m"},
        {"truncated sequence", "\xe2\x82", "\\xE2\\x82"},
        {"overlong slash", "\xc0\xaf", "\\xC0\\xAF"},
        {"surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EscapeControlText(c.in), c.out) << c.name;
}

} // namespace
