// SPDX-License-Identifier: MIT
#pragma once
// One unit's update, or its rehearsal (--check), through the dialog on in-memory controls:
// the arguments press the buttons, signals cancel, and every log line, box and event goes to
// the output as it comes.

#include "CliOptions.h"
#include "CliOutput.h"
#include "KorvanDlg.h"

#include <string>
#include <vector>

struct UnitRun {
    UpdateStatus status = UpdateStatus::Refused;
    CKorvanDlg::VerifiedIdentity verified;
    UpdatePlan plan; // with --check: what the update would do, as far as the rehearsal got
    // What NUT said before the flash command, when it was asked.
    std::optional<NutProofFacts> nutBefore;
    // The last message box: what stopped the work, in the procedure's words.
    std::string lastBox;
    std::vector<std::string> hints;
};

UnitRun RunUnit(const CliOptions& options, CCliOutput& output);
// The result the output ends with, for a run that took `seconds`.
JsonResult ResultOf(const UnitRun& run, double seconds);
