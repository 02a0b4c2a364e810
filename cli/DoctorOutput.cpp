// SPDX-License-Identifier: MIT
#include "DoctorOutput.h"

#include <cstdio>

std::string FormatCheck(const DoctorCheck& check)
{
    const char* level = check.level == CheckLevel::Ok ? "OK  " : check.level == CheckLevel::Warn ? "WARN" : "FAIL";
    std::string line = std::string(level) + "  " + check.finding;
    if (!check.fix.empty())
        line += " -> " + check.fix;
    return line;
}

bool PrintChecks(const std::vector<DoctorCheck>& checks)
{
    bool passed = true;
    for (const DoctorCheck& check : checks) {
        std::printf("%s\n", FormatCheck(check).c_str());
        passed = passed && check.level != CheckLevel::Fail;
    }
    return passed;
}
