// SPDX-License-Identifier: MIT
#pragma once
// The simulated UPS's faults by name, one table for every place that names them: ups-sim's
// options (--refuse K), korvan-cli's --simulate-ups list (refuse=K) and the tests.

#include "UpsDevice.h"

#include <span>
#include <string>
#include <string_view>

struct UpsFaultName {
    const char* name;
    // What the fault takes: nullptr for a switch, else "K" (a frame, counted from 1), "N"
    // (a count) or "MS" (milliseconds, 0 allowed).
    const char* value;
    const char* help;
    void (*set)(UpsFaults& faults, int value); // a switch ignores the value

    bool IsSwitch() const { return value == nullptr; }
    // The least value ups-sim takes (korvan-cli takes 0 for "off" everywhere).
    int Least() const { return value && std::string_view(value) == "MS" ? 0 : 1; }
};

std::span<const UpsFaultName> UpsFaultNames();
const UpsFaultName* FindUpsFault(std::string_view name);

// One item of a "name" or "name=value" list: false, `faults` untouched, for an unknown
// name, a switch given a value, or a number that is missing, negative or not a number.
bool SetUpsFault(UpsFaults& faults, std::string_view name, const std::string* value);

// "\r", "\n", "\t", "\0", "\\" and "\xHH" in a command-line text (the garbage answer).
std::string Unescape(const std::string& text);
