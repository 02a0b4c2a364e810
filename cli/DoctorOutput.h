// SPDX-License-Identifier: MIT
#pragma once
// korvan-cli --doctor's lines: one per check, the fix after the finding.

#include "DoctorChecks.h"

#include <string>
#include <vector>

// "OK    …", "WARN  … -> fix", "FAIL  … -> fix"
std::string FormatCheck(const DoctorCheck& check);
// Every check on standard output; false when one failed.
bool PrintChecks(const std::vector<DoctorCheck>& checks);
