// SPDX-License-Identifier: MIT
#pragma once
// korvan-cli --doctor's output: one line per check, the fix after the finding; with --json,
// JSON Lines (docs/doctor.schema.json) of the same.

#include "DoctorChecks.h"
#include "JsonText.h"

#include <string>
#include <vector>

// "OK    …", "WARN  … -> fix", "FAIL  … -> fix"
std::string FormatCheck(const DoctorCheck& check);
// {"record":"check","level":"fail","finding":…,"fix":…}
Json CheckRecord(const DoctorCheck& check);

// Prints what the doctor says as it goes, then its checks, on standard output.
class CDoctorOutput {
public:
    explicit CDoctorOutput(bool json, const std::string& version);
    // A line said before a wait, so that a slow server does not look like a hang.
    void Note(const std::string& line);
    // Every check; false when one failed.
    bool Checks(const std::vector<DoctorCheck>& checks);

private:
    void Print(const std::string& line);
    bool m_json;
};
