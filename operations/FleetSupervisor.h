// SPDX-License-Identifier: MIT
#pragma once
// Several units at once (or one with --report): the inputs are checked once, then each unit
// is updated by a child korvan-cli of its own, watched here until every one has ended, and
// reported. What is shown of it, and how, is the view's.

#include "FleetUnitWatch.h"
#include "LogLevel.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct FleetRequest {
    std::string firmware; // the operator's file
    std::filesystem::path workdir;
    std::optional<std::filesystem::path> config;
    std::string interface = "USB";    // the COMn the serial units are given (COM1 unless a COM item is named)
    std::vector<std::string> ports;   // one unit each, in order
    std::vector<std::string> hidraws; // one unit each, after the ports
    std::optional<std::filesystem::path> reportFolder;
    // The units' names at the NUT server: none, one for every unit, or one per unit in the
    // order of the ports, then the HID devices.
    std::vector<std::string> nuts;
    // Passed on to every unit.
    std::optional<std::string> expectVersion;
    int proofTimeoutSeconds = 120;
    int nutTimeoutSeconds = 10;
    int minCharge = 50;
    bool force = false;
    // The preflight's other overrides, each for its own risk, and NUT's driver left alone.
    bool acceptAlarm = false;
    bool acceptPowerLoss = false;
    bool recover = false;
    bool noHandoff = false;
    // The firmware manifest: checked once, copied beside the units' firmware.
    std::optional<std::filesystem::path> manifest;
    bool requireManifest = false;
    bool allowDowngrade = false;
    // A run again of units that failed: the firmware must still be the bytes they were sent.
    std::optional<std::string> firmwareSha256;
};

class IFleetView {
public:
    virtual ~IFleetView() = default;
    // A line of the fleet's own, with its level.
    virtual void Say(const std::string& line, LogLevel level) = 0;
    // Everything a unit printed, one line at a time: its event, or null for a line that was
    // none; and what of it is worth a line of its own.
    virtual void UnitPrinted(const CFleetUnitWatch& unit, const std::string& line, const Json* event,
                             const std::vector<std::string>& shown) = 0;
    // How a unit ended, in a line.
    virtual void UnitEnded(const CFleetUnitWatch& unit, const std::string& line) = 0;
    // The units have started; they stay where they are until Finished.
    virtual void Started(const std::vector<const CFleetUnitWatch*>& units) = 0;
    // How long the units may be waited for before the view wants to be drawn again; nothing
    // for as long as it takes.
    virtual std::optional<std::chrono::milliseconds> DrawWithin() const = 0;
    // After each round of the units' output.
    virtual void Idle() = 0;
    // Every unit has ended; the reports are written next.
    virtual void Stopped() = 0;
    // The whole run is over.
    virtual void Finished(const std::vector<UnitOutcome>& outcomes) = 0;
};

// The exit status: 0 when every unit succeeded, 6 when any did not (or a report could not be
// written), 3 when nothing was started, 2 for a device named twice, 5 for a stop before the
// units started.
int SuperviseFleet(const FleetRequest& request, IFleetView& view);
