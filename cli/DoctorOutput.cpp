// SPDX-License-Identifier: MIT
#include "DoctorOutput.h"

#include <cstdio>

namespace {
// Raised with every change of the records' fields.
constexpr int kDoctorSchema = 1;

// The word used in the JSON records. A level that is neither Ok nor Warn reads as "fail".
const char* LevelName(CheckLevel level)
{
    return level == CheckLevel::Ok ? "ok" : level == CheckLevel::Warn ? "warn" : "fail";
}
} // namespace

// The level is padded to four characters so that the findings start in the same column. An empty
// fix drops the arrow too.
std::string FormatCheck(const DoctorCheck& check)
{
    const char* level = check.level == CheckLevel::Ok ? "OK  " : check.level == CheckLevel::Warn ? "WARN" : "FAIL";
    std::string line = std::string(level) + "  " + check.finding;
    if (!check.fix.empty())
        line += " -> " + check.fix;
    return line;
}

Json CheckRecord(const DoctorCheck& check)
{
    return {{"record", "check"},
            {"level", LevelName(check.level)},
            {"finding", JsonText(check.finding)},
            {"fix", check.fix.empty() ? Json(nullptr) : JsonText(check.fix)}};
}

CDoctorOutput::CDoctorOutput(bool json, const std::string& version) : m_json(json)
{
    // Printed from the constructor, so that this record comes before each note and check.
    if (m_json)
        Print(JsonLineText({{"record", "doctor"}, {"schema", kDoctorSchema}, {"version", JsonText(version)}}));
}

void CDoctorOutput::Print(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    // Flushed line by line, since a pipe would otherwise hold a note back until after the wait it
    // announces.
    std::fflush(stdout);
}

void CDoctorOutput::Note(const std::string& line)
{
    Print(m_json ? JsonLineText({{"record", "note"}, {"text", JsonText(line)}}) : line);
}

bool CDoctorOutput::Checks(const std::vector<DoctorCheck>& checks)
{
    bool passed = true;
    for (const DoctorCheck& check : checks) {
        Print(m_json ? JsonLineText(CheckRecord(check)) : FormatCheck(check));
        // A warning alone still passes: only Fail makes the result false and the exit_code 1.
        passed = passed && check.level != CheckLevel::Fail;
    }
    if (m_json)
        Print(JsonLineText({{"record", "result"}, {"passed", passed}, {"exit_code", passed ? 0 : 1}}));
    return passed;
}
