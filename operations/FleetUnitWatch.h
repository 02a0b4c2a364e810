// SPDX-License-Identifier: MIT
#pragma once
// One unit of a fleet as its korvan-cli tells it: the events of its --json output, line by
// line, then how its process ended. The unit's outcome is its "result" and its exit status
// together; what it said on the way gives the reason of a failure.

#include "FleetChild.h"
#include "FleetReport.h"
#include "JsonText.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

enum class UnitPhase { Starting, Handshake, Transfer, Ended };

class CFleetUnitWatch {
public:
    using Clock = std::chrono::steady_clock;

    // What one line of the unit's output was.
    struct Line {
        std::optional<Json> event;      // the event, when the line was one
        std::vector<std::string> shown; // what of it is worth a line of its own
    };

    explicit CFleetUnitWatch(FleetUnit unit) { m_outcome.unit = std::move(unit); }

    // Starts the unit's korvan-cli; false, with the outcome set, when it could not start.
    bool Start(const std::vector<std::string>& arguments, const std::string& now);
    Line Take(const std::string& line);
    // The unit has ended with `waitStatus` (its output closed, its process waited for):
    // judged from what it said and how it ended. `checkedSha256` is the firmware every unit
    // was to be sent. The line that says how it ended.
    std::string Ended(int waitStatus, const std::string& checkedSha256, const std::string& now);
    // The operator's stop, passed on.
    void Stop();

    CFleetChild& Child() { return m_child; }
    const UnitOutcome& Outcome() const { return m_outcome; }
    const FleetUnit& Unit() const { return m_outcome.unit; }
    UnitPhase Phase() const { return m_phase; }
    int Percent() const { return m_percent; }
    int Frame() const { return m_frame; }
    int Frames() const { return m_frames; }

private:
    void TakeEvent(const Json& event, std::vector<std::string>& shown);
    // The procedure's own cause first: the lines after it are help for the operator.
    std::string Reason() const { return !m_cause.empty() ? m_cause : m_lastBox.empty() ? m_lastLine : m_lastBox; }
    UpsState StateAtEnd(bool sureUnstarted) const;

    UnitOutcome m_outcome;
    CFleetChild m_child;
    Clock::time_point m_started;
    bool m_result = false;
    std::string m_said; // the status and exit code of its "result"
    int m_saidExitCode = -1;
    int m_percent = 0;
    int m_frame = 0;
    int m_frames = 0;
    UnitPhase m_phase = UnitPhase::Starting;
    std::string m_lastBox;  // the last message box, with the line before it
    std::string m_lastLine; // the last line worth showing
    std::string m_cause;    // the first cause the procedure gave with its outcome
    bool m_updateMode = false;
    bool m_signalled = false;
};
