// SPDX-License-Identifier: MIT
#pragma once
// How far an update got, from what the procedure reported as it went, and the exit status
// that tells a script what to do next: run it again, fix the input, check the cable.

#include "UpdateEvent.h"

#include <optional>
#include <span>
#include <string>

// The one table of outcomes: each status's exit code, its name in JSON and reports, and its
// line in --help.
struct UpdateStatusRow {
    UpdateStatus status;
    int exitCode;
    const char* name;
    const char* help;
};
std::span<const UpdateStatusRow> UpdateStatusTable();

int ExitCodeOf(UpdateStatus status);
// "success", "failed", "refused", "cancelled", "checked", "unverified"; NoLink is a failure too.
const char* StatusName(UpdateStatus status);

// The status a "result" names with its exit code; nothing when the two do not make a row.
std::optional<UpdateStatus> StatusOfResult(const std::string& name, int exitCode);

// korvan-cli's exit codes that are no update's outcome.
constexpr int kExitBadArguments = 2;
constexpr int kExitSomeUnitFailed = 6;
// Every exit code with what it means, one per line, for --help.
std::string ExitStatusHelp();

class CUpdateOutcome {
public:
    void Take(const UpdateEvent& event);
    // A signal that cancelled or ended the work counts as the operator's cancel.
    UpdateStatus Status(bool stoppedBySignal) const;

private:
    bool m_linkTried = false;
    bool m_updateMode = false;
    bool m_reported = false;
    UpdateStatus m_reportedStatus = UpdateStatus::Failed;
    int m_frames = 0;
    int m_lastAccepted = 0;
    bool m_endFrameSent = false;
    bool m_nutAsked = false; // NUT was asked before the flash: a success needs its proof after
    bool m_proven = false;
};
