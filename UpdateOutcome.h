// SPDX-License-Identifier: MIT
#pragma once
#include <string>

// How far an update got, read from the procedure's own log lines as they come, and the exit
// status that tells a script what to do next: run it again, fix the input, check the cable.
enum class UpdateStatus {
    Success,   // 0: "UPS firmware update successful!"
    Failed,    // 1: the UPS was in update mode when it went wrong: run the update again
    Refused,   // 3: nothing was sent to the UPS (configuration, firmware, signature, binding, preflight)
    NoLink,    // 4: the link could not be opened, or the UPS did not answer the flash command
    Cancelled, // 5: by the operator (Cancel Update, Ctrl-C, SIGTERM)
};

int ExitCodeOf(UpdateStatus status);
// "success", "failed", "refused", "cancelled"; NoLink is a failure too.
const char* StatusName(UpdateStatus status);

class CUpdateOutcome {
public:
    void Line(const std::string& line);
    // A signal that cancelled or ended the work counts as the operator's cancel.
    UpdateStatus Status(bool stoppedBySignal) const;

private:
    bool m_linkTried = false;
    bool m_updateMode = false;
    bool m_flashCommandRefused = false;
    bool m_cancelled = false;
    bool m_succeeded = false;
};
