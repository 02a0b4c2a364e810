// SPDX-License-Identifier: MIT
#include "UpdateOutcome.h"

#include <regex>

int ExitCodeOf(UpdateStatus status)
{
    switch (status) {
    case UpdateStatus::Success: return 0;
    case UpdateStatus::Failed: return 1;
    case UpdateStatus::Refused: return 3;
    case UpdateStatus::NoLink: return 4;
    case UpdateStatus::Cancelled: return 5;
    }
    // The switch has no default, so a compiler that checks enum switches can flag a status added
    // without a code; a value outside the enumerators ends here as 1.
    return 1;
}

const char* StatusName(UpdateStatus status)
{
    switch (status) {
    case UpdateStatus::Success: return "success";
    case UpdateStatus::Refused: return "refused";
    case UpdateStatus::Cancelled: return "cancelled";
    case UpdateStatus::Failed:
    case UpdateStatus::NoLink: break;
    }
    return "failed";
}

void CUpdateOutcome::Line(const std::string& line)
{
    static const std::regex serialOpened("Com[0-9]+ Is Finded");
    // Being refused a port counts as trying the link just as opening one does. The regex must
    // match the whole line, so "Com3 Is Finded" counts and the same words with more text after
    // them do not.
    if (line == "Open The HID Interface!" || line.rfind("Can Not Open Com", 0) == 0 ||
        line == "Can Not Open Ihis Interface,Don't Support!" || std::regex_match(line, serialOpened))
        m_linkTried = true;
    else if (line == "Please modify the FLASHCMD in config file first!")
        m_flashCommandRefused = true;
    else if (line == "UPS ready for firmware update")
        m_updateMode = true;
    else if (line == "***User cancel firmware update!!!")
        m_cancelled = true;
    else if (line == "UPS firmware update successful!")
        m_succeeded = true;
}

// Flags are only ever set, so the order of the tests settles a run that set several. Success comes
// first, so a signal after it changes nothing; a cancel after "UPS ready for firmware update"
// gives Cancelled, not Failed.
UpdateStatus CUpdateOutcome::Status(bool stoppedBySignal) const
{
    if (m_succeeded)
        return UpdateStatus::Success;
    if (m_cancelled || stoppedBySignal)
        return UpdateStatus::Cancelled;
    if (m_updateMode)
        return UpdateStatus::Failed;
    // The command is checked after the link is opened, before anything is written to it.
    if (m_flashCommandRefused)
        return UpdateStatus::Refused;
    return m_linkTried ? UpdateStatus::NoLink : UpdateStatus::Refused;
}
