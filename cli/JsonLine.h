// SPDX-License-Identifier: MIT
#pragma once
#include <string>
#include <string_view>

// "text" as a JSON string. Log lines carry the UPS's answers, which need not be UTF-8: a
// byte that is not part of valid UTF-8 is written as the character of the same number
// (\u00XX), so every line stays valid JSON and no byte is lost.
std::string JsonString(std::string_view text);

// One JSON object on one line, fields in the order they are added.
class CJsonLine {
public:
    CJsonLine& Add(std::string_view name, std::string_view text);
    CJsonLine& Add(std::string_view name, const char* text) { return Add(name, std::string_view(text)); }
    CJsonLine& Add(std::string_view name, long long number);
    CJsonLine& Add(std::string_view name, int number) { return Add(name, static_cast<long long>(number)); }
    CJsonLine& Add(std::string_view name, bool value);
    // With three decimals: seconds to the millisecond.
    CJsonLine& Add(std::string_view name, double number);
    CJsonLine& AddNull(std::string_view name);
    std::string Text() const { return m_text + "}"; }

private:
    CJsonLine& Name(std::string_view name);
    std::string m_text = "{";
};
