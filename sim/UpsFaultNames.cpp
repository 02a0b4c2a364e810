// SPDX-License-Identifier: MIT
#include "UpsFaultNames.h"

#include <array>
#include <cctype>
#include <charconv>

namespace {

// Maps fault names to the fields of UpsFaults and sets them from text. Each table row carries a
// name, the label of its value (null for a switch), a help text and a setter that writes one
// field. SetUpsFault looks up the row, checks and parses the value, then calls the setter.
// Unescape works on its own and turns backslash escapes into bytes. The constant table is the only
// shared data.
const std::array<UpsFaultName, 12> kFaults{{
    {"silent", nullptr, "never answer anything", [](UpsFaults& f, int) { f.silent = true; }},
    {"silent-from", "K", "answer nothing from frame K on", [](UpsFaults& f, int v) { f.silentFromFrame = v; }},
    {"no-handshake", nullptr, "answer the flash command with \"#FH?\\r\"",
     [](UpsFaults& f, int) { f.noHandshake = true; }},
    {"refuse", "K", "refuse frame K (answer \"N\\r\")", [](UpsFaults& f, int v) { f.refuseFrame = v; }},
    {"refuse-times", "N", "how many sends of that frame to refuse (default 1)",
     [](UpsFaults& f, int v) { f.refuseTimes = v; }},
    {"garbage", "K", "answer frames from K on with the garbage answer",
     [](UpsFaults& f, int v) { f.garbageFromFrame = v; }},
    {"hang-up", "K", "close the line when frame K arrives", [](UpsFaults& f, int v) { f.hangUpAtFrame = v; }},
    {"lose-answer", "K", "program frame K but lose its first answer", [](UpsFaults& f, int v) { f.loseAnswerTo = v; }},
    {"garble-answer", "K", "program frame K but garble its first answer",
     [](UpsFaults& f, int v) { f.garbleAnswerTo = v; }},
    {"delay", "MS", "wait MS milliseconds before every answer",
     [](UpsFaults& f, int v) { f.answerDelay = std::chrono::milliseconds(v); }},
    {"baud-unanswered", nullptr, "leave the HID baud rate command unanswered",
     [](UpsFaults& f, int) { f.baudCommandUnanswered = true; }},
    {"no-start", nullptr, "take a whole update, then stay in the bootloader: the new firmware does not start",
     [](UpsFaults& f, int) { f.newFirmwareDoesNotStart = true; }},
}};

// Accepts the text only if all of it is a number from 0 up to the largest int. Empty text, "12x",
// "+5", "-1" and an overflowing number are refused.
bool ToNumber(const std::string& text, int& value)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= 0;
}

} // namespace

// The span refers to the constant table, so it stays valid while the program runs.
std::span<const UpsFaultName> UpsFaultNames() { return kFaults; }

// The match is exact, including case; null means there is no such fault.
const UpsFaultName* FindUpsFault(std::string_view name)
{
    for (const UpsFaultName& f : kFaults)
        if (name == f.name)
            return &f;
    return nullptr;
}

bool SetUpsFault(UpsFaults& faults, std::string_view name, const std::string* value)
{
    const UpsFaultName* fault = FindUpsFault(name);
    // A switch must come without a value and the others with one: "silent" with a value fails, and
    // so does "refuse" without one.
    if (!fault || fault->IsSwitch() != (value == nullptr))
        return false;
    int number = 0;
    if (value && !ToNumber(*value, number))
        return false;
    // The only place that writes to faults, so a failed call leaves them as they were. Switches
    // receive 0 and ignore it.
    fault->set(faults, number);
    return true;
}

std::string Unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        switch (c) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        // Adds a real zero byte, so the result must be used with its size, not as a C string.
        case '0': out += '\0'; break;
        case 'x':
            // Needs exactly two hex digits: \x412 gives 'A' followed by '2'.
            if (i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
                out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
                break;
            }
            // Without two digits the \x stays as typed, and the characters after it are handled by
            // the next rounds.
            out += "\\x";
            break;
        // Drops the backslash and keeps the character, which is also how a doubled backslash
        // becomes one.
        default: out += c; break;
        }
    }
    return out;
}
