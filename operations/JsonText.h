// SPDX-License-Identifier: MIT
#pragma once
// Every JSON korvan writes (the events of --json, a fleet's lines, the reports) goes through
// here: objects keep their fields in the order they were set, and text from outside keeps
// every byte.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

using Json = nlohmann::ordered_json;

// Text as a JSON string. Log lines carry the UPS's answers and paths carry the operator's
// bytes, neither need be UTF-8: a byte that is not part of valid UTF-8 stands for the
// character of the same number (U+0080..U+00FF), so that no byte is lost and the document
// stays valid.
Json JsonText(std::string_view text);
// Seconds to the millisecond; JSON has no NaN or infinity, so those are 0.
Json JsonSeconds(double seconds);

// One object on one line, without the line's end. Only printable ASCII: every control
// character and everything beyond ASCII is escaped, so that a line can neither be broken
// nor act on the terminal that shows it.
std::string JsonLineText(const Json& value);
// A document for a file: indented, with a final newline; escaped as a line is.
std::string JsonDocumentText(const Json& value);
