// SPDX-License-Identifier: MIT
// JSON for scripts: every byte of a log line kept, every line valid JSON of printable ASCII.

#include "JsonText.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(JsonText, StringsStayValidJsonWhateverTheUpsSent)
{
    const struct {
        std::string text;
        const char* json;
    } cases[] = {
        {"Map bin file OK", R"("Map bin file OK")"},
        {"A\r", R"("A\r")"},
        {"say \"hi\" \\ bye\n\tx", R"("say \"hi\" \\ bye\n\tx")"},
        {std::string("\x01\x1f\x7f", 3), R"("\u0001\u001f\u007f")"},
        {std::string("nul\0!", 5), R"("nul\u0000!")"},
        // Beyond ASCII the line is escaped too, so that no terminal acts on it.
        {"Grüße €", R"("Gr\u00fc\u00dfe \u20ac")"},
        {"\xf0\x9f\x94\x8b", R"("\ud83d\udd0b")"},
        // Not UTF-8: a lone continuation byte, a cut sequence, an overlong '/', a surrogate,
        // above U+10FFFF. Each byte is kept as the character of its number.
        {"\x80", R"("\u0080")"},
        {"\xe2\x82", R"("\u00e2\u0082")"},
        {"\xc0\xaf", R"("\u00c0\u00af")"},
        {"\xed\xa0\x80", R"("\u00ed\u00a0\u0080")"},
        {"\xf4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JsonLineText(JsonText(c.text)), c.json) << c.json;
}

TEST(JsonText, FieldsInTheOrderSetAndSecondsToTheMillisecond)
{
    EXPECT_EQ(JsonLineText(Json::object()), "{}");
    EXPECT_EQ(JsonLineText({{"event", "progress"},
                            {"percent", 42},
                            {"bytes", 6928LL},
                            {"elapsed_s", JsonSeconds(11.2004)},
                            {"eta_s", nullptr}}),
              R"({"event":"progress","percent":42,"bytes":6928,"elapsed_s":11.2,"eta_s":null})");
    EXPECT_EQ(JsonLineText(JsonSeconds(std::nan(""))), "0.0");
    EXPECT_EQ(JsonLineText(JsonSeconds(1.0 / 0.0)), "0.0");
    // A document for a file: indented, ending its last line.
    EXPECT_EQ(JsonDocumentText({{"port", JsonText("/dev/tty\xff")}}), "{\n  \"port\": \"/dev/tty\\u00ff\"\n}\n");
}

} // namespace
