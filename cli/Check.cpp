// SPDX-License-Identifier: MIT
#include "Check.h"

#include "CheckPlan.h"
#include "DeviceInventory.h"
#include "FleetUnits.h"
#include "KorvanVersion.h"
#include "UpdateOutcome.h"

#include <chrono>
#include <cstdio>

namespace {

// The units as the fleet names them, each with the arguments of an update of it alone.
std::vector<std::pair<CheckedUnit, CliOptions>> UnitsOf(const CliOptions& options)
{
    std::vector<std::pair<CheckedUnit, CliOptions>> units;
    if (options.ports.empty() && options.hidraws.empty()) {
        // The configuration names the device, or the HID link finds it.
        units.push_back({CheckedUnit{options.interface, {}, {}}, options});
        return units;
    }
    const std::vector<FleetUnit> fleet = FleetUnitsFor(options.ports, options.hidraws, TakeDeviceInventory());
    for (std::size_t i = 0; i < fleet.size(); ++i) {
        const FleetUnit& unit = fleet[i];
        const std::optional<std::string> device = unit.device;
        CliOptions one = options;
        one.ports.clear();
        one.hidraws.clear();
        one.port = unit.hid ? std::nullopt : device;
        one.hidraw = unit.hid ? device : std::nullopt;
        one.interface = unit.hid ? "USB" : options.interface.rfind("COM", 0) == 0 ? options.interface : "COM1";
        // One NUT name for all units, or one each, paired by position.
        if (!options.nuts.empty())
            one.nut = options.nuts.size() == fleet.size() ? options.nuts[i] : options.nuts.front();
        units.push_back({CheckedUnit{fleet[i].name, fleet[i].device, {}}, std::move(one)});
    }
    return units;
}

bool Print(const std::string& line) { return std::printf("%s\n", line.c_str()) >= 0; }

} // namespace

int RunCheck(const CliOptions& options)
{
    std::vector<CheckedUnit> checked;
    for (auto& [unit, unitOptions] : UnitsOf(options)) {
        std::string logError;
        std::optional<CLogFile> log = options.logFile ? CLogFile::Open(*options.logFile, logError) : std::nullopt;
        if (options.logFile && !log) {
            std::fprintf(stderr, "korvan-cli: %s\n", logError.c_str());
            return kExitBadArguments;
        }
        CCliOutput output(OutputModeFor(options), std::move(log), std::nullopt, options.verbose);
        const auto started = std::chrono::steady_clock::now();
        unit.run = RunUnit(unitOptions, output);
        // Whatever the output still holds (and with --quiet, the unit's result line) before its plan.
        output.Finish(
            ResultOf(unit.run, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()));
        if (options.json) {
            Print(JsonLineText(PlanRecord(unit)));
        } else {
            for (const std::string& line : PlanLines(unit))
                Print(line);
        }
        std::fflush(stdout);
        checked.push_back(std::move(unit));
        // A cancel ends the whole check: the units after it are not rehearsed.
        if (checked.back().run.status == UpdateStatus::Cancelled)
            break;
    }
    if (options.json)
        Print(JsonLineText(SummaryRecord(checked, KORVAN_VERSION)));
    else
        Print(SummaryLine(checked));
    return std::fflush(stdout) == 0 ? CheckExitCode(checked) : 1;
}
