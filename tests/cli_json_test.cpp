// SPDX-License-Identifier: MIT
// JSON Lines for scripts: every byte of a log line kept, every line valid JSON.

#include "JsonLine.h"

#include <gtest/gtest.h>

namespace {

TEST(JsonLine, StringsStayValidJsonWhateverTheUpsSent)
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
        {"Grüße €", "\"Grüße €\""},
        // Not UTF-8: a lone continuation byte, a cut sequence, an overlong '/', a surrogate.
        {"\x80", R"("\u0080")"},
        {"\xe2\x82", R"("\u00e2\u0082")"},
        {"\xc0\xaf", R"("\u00c0\u00af")"},
        {"\xed\xa0\x80", R"("\u00ed\u00a0\u0080")"},
        {"\xf4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JsonString(c.text), c.json) << c.json;
}

TEST(JsonLine, FieldsInOrder)
{
    EXPECT_EQ(CJsonLine().Text(), "{}");
    EXPECT_EQ(CJsonLine()
                  .Add("event", "progress")
                  .Add("percent", 42)
                  .Add("bytes", 6928LL)
                  .Add("elapsed_s", 11.2)
                  .AddNull("eta_s")
                  .Text(),
              R"({"event":"progress","percent":42,"bytes":6928,"elapsed_s":11.200,"eta_s":null})");
}

} // namespace
