// SPDX-License-Identifier: MIT
#pragma once
// What korvan-cli shows of a fleet: on a terminal a table of the units redrawn in place,
// with the fleet's own lines above it; otherwise every unit's lines prefixed with its name;
// with --json every unit's events with its name added. The --log file gets the fleet's lines
// and every unit's, whatever standard output is; both get the outcome table at the end.

#include "CliOptions.h"
#include "FleetSupervisor.h"
#include "LogFile.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class CFleetView : public IFleetView {
public:
    CFleetView(OutputMode mode, std::optional<CLogFile> log) : m_mode(mode), m_log(std::move(log)) {}

    void Say(const std::string& line, LogLevel level) override;
    void UnitPrinted(const CFleetUnitWatch& unit, const std::string& line, const Json* event,
                     const std::vector<std::string>& shown) override;
    void UnitEnded(const CFleetUnitWatch& unit, const std::string& line) override;
    void Started(const std::vector<const CFleetUnitWatch*>& units) override;
    std::optional<std::chrono::milliseconds> DrawWithin() const override;
    void Idle() override { Draw(false); }
    void Stopped() override { Draw(true); }
    void Finished(const std::vector<UnitOutcome>& outcomes) override;

private:
    void Print(const std::string& text);
    void UnitSays(const CFleetUnitWatch& unit, const std::string& line);
    void Draw(bool force);

    OutputMode m_mode;
    std::optional<CLogFile> m_log;
    std::vector<const CFleetUnitWatch*> m_units;
    int m_drawn = 0;
    bool m_dirty = false;
    std::chrono::steady_clock::time_point m_lastDraw{};
};

// One line per unit under a heading, columns aligned.
std::vector<std::string> OutcomeTable(const std::vector<UnitOutcome>& outcomes);
