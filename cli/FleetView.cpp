// SPDX-License-Identifier: MIT
#include "FleetView.h"

#include "UpdateOutcome.h"

#include <algorithm>
#include <cstdio>

namespace {

// Sends what happens in a fleet to standard output in one of three forms, and to the log file if
// there is one. Calls about units write their lines and mark the table as changed, and drawing
// happens later, at most once per this interval unless it is forced. The number of lines last
// drawn is the shared state that lets the next drawing move the cursor up and overwrite them. The
// table exists only in terminal mode, and only once the units have been handed over.
constexpr auto kRedraw = std::chrono::milliseconds(200);

std::string Now() { return FormatLogTimestamp(std::chrono::system_clock::now()); }

// A unit that has ended shows its final status in place of a phase. Its outcome is read only in
// that case.
std::string PhaseText(const CFleetUnitWatch& unit)
{
    switch (unit.Phase()) {
    case UnitPhase::Starting: return "starting";
    case UnitPhase::Handshake: return "handshake";
    case UnitPhase::Transfer: return "transfer";
    case UnitPhase::Ended: break;
    }
    return StatusName(unit.Outcome().status);
}

} // namespace

void CFleetView::Print(const std::string& text)
{
    // A reader that went away must not stop the units: what fails to print is dropped.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        std::clearerr(stdout);
}

// A line of the fleet's own, on standard output and in the --log file.
void CFleetView::Say(const std::string& line, LogLevel level)
{
    // Written before the mode is looked at, so the log file has the line in plain text even when
    // standard output carries JSON.
    if (m_log)
        m_log->WriteLine(line);
    if (m_mode == OutputMode::Json) {
        Json event;
        event["event"] = "log";
        event["level"] = LogLevelName(level);
        event["text"] = JsonText(line);
        event["t"] = Now();
        Print(JsonLineText(event) + "\n");
        return;
    }
    // On a terminal the view is taken away, the line printed, and the view drawn again below it.
    if (m_mode == OutputMode::Terminal && m_drawn > 0)
        Print("\033[" + std::to_string(m_drawn) + "A\r\033[J");
    // The old table is gone, so the next drawing must start at the cursor. A count left over would
    // move it up over the line just printed.
    m_drawn = 0;
    Print(line + "\n");
    if (!m_units.empty())
        Draw(true);
}

// On a terminal the table stands for the units' lines, and with JSON the caller writes the event,
// so only plain line mode prints here. The log gets the line in each mode.
void CFleetView::UnitSays(const CFleetUnitWatch& unit, const std::string& text)
{
    const std::string line = unit.Unit().name + ": " + text;
    if (m_log)
        m_log->WriteLine(line);
    if (m_mode == OutputMode::Lines)
        Print(line + "\n");
}

void CFleetView::UnitPrinted(const CFleetUnitWatch& unit, const std::string& line, const Json* event,
                             const std::vector<std::string>& shown)
{
    for (const std::string& text : shown)
        UnitSays(unit, text);
    // Only an event can change the figures in the table. A line without one leaves it as it is.
    m_dirty = m_dirty || event;
    if (m_mode != OutputMode::Json)
        return;
    Json named;
    if (event) {
        named = *event;
    } else {
        // Not an event: what the unit's korvan-cli said on standard error.
        named["event"] = "log";
        named["level"] = LogLevelName(LogLevel::Error);
        named["text"] = JsonText(line);
        named["t"] = Now();
    }
    // Added to a copy, so the caller's event stays unchanged.
    named["unit"] = JsonText(unit.Unit().name);
    Print(JsonLineText(named) + "\n");
}

void CFleetView::UnitEnded(const CFleetUnitWatch& unit, const std::string& line)
{
    UnitSays(unit, line);
    m_dirty = true;
}

// Keeps the pointers, not copies, so the units must stay alive for as long as the table may be
// drawn.
void CFleetView::Started(const std::vector<const CFleetUnitWatch*>& units)
{
    m_units = units;
    Draw(true);
}

// Gives a wait only while a change is still undrawn on a terminal. Otherwise there is no drawing
// to wake up for.
std::optional<std::chrono::milliseconds> CFleetView::DrawWithin() const
{
    if (m_dirty && m_mode == OutputMode::Terminal)
        return kRedraw;
    return std::nullopt;
}

void CFleetView::Draw(bool force)
{
    if (m_mode != OutputMode::Terminal || (!m_dirty && !force))
        return;
    const auto now = std::chrono::steady_clock::now();
    // Too soon after the last drawing: the changed mark stays set, so a later call still draws
    // this change.
    if (!force && now - m_lastDraw < kRedraw)
        return;
    m_lastDraw = now;
    m_dirty = false;
    std::string text;
    // Back to the table's first line, so that the new rows overwrite the old ones.
    if (m_drawn > 0)
        text += "\033[" + std::to_string(m_drawn) + "A";
    std::size_t width = 0;
    for (const CFleetUnitWatch* unit : m_units)
        width = std::max(width, unit->Unit().device.size());
    for (const CFleetUnitWatch* unit : m_units) {
        char line[512];
        // Each row is cleared before it is written, or the end of a longer phase text would remain
        // behind a shorter one.
        std::snprintf(line, sizeof line, "\r\033[K%-*s %3d %%  frame %d of %d  %s\n", static_cast<int>(width),
                      unit->Unit().device.c_str(), unit->Percent(), unit->Frame(), unit->Frames(),
                      PhaseText(*unit).c_str());
        text += line;
    }
    m_drawn = static_cast<int>(m_units.size());
    Print(text);
}

// With JSON the table is kept off standard output, which must hold JSON Lines only, but it still
// goes to the log.
void CFleetView::Finished(const std::vector<UnitOutcome>& outcomes)
{
    const std::vector<std::string> table = OutcomeTable(outcomes);
    if (m_mode != OutputMode::Json) {
        std::string text = "\n";
        for (const std::string& line : table)
            text += line + "\n";
        Print(text);
    }
    if (m_log)
        for (const std::string& line : table)
            m_log->WriteLine(line);
}

std::vector<std::string> OutcomeTable(const std::vector<UnitOutcome>& outcomes)
{
    std::vector<std::vector<std::string>> rows{
        {"unit", "status", "exit", "frames", "resends", "seconds", "proven", "reason"}};
    int proven = 0;
    for (const UnitOutcome& o : outcomes) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", o.durationSeconds);
        // A successful update alone is not proof: the unit must also have been verified.
        const bool unitProven = o.status == UpdateStatus::Success && o.verified;
        proven += unitProven;
        // A unit without a NUT name shows "-", as there was nothing to ask. One with a name shows
        // "no" when it failed or was not verified.
        rows.push_back({o.unit.name, StatusName(o.status), std::to_string(ExitCodeOf(o.status)),
                        std::to_string(o.framesSent), std::to_string(o.resends), seconds,
                        o.nut.nut.empty() ? "-"
                        : unitProven      ? "yes"
                                          : "no",
                        o.reason});
    }
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size())
                line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        lines.push_back(line);
    }
    lines.push_back(std::to_string(proven) + " of " + std::to_string(outcomes.size()) +
                    " units proven running the new firmware through NUT");
    return lines;
}
