// SPDX-License-Identifier: MIT
#pragma once
#include "ConfigSearch.h"
#include "DeviceInventory.h"
#include "HidUpsRule.h"
#include "NutStatus.h"
#include "PortHolders.h"

#include <optional>
#include <string>
#include <vector>

// What korvan-cli --doctor found out about this machine, gathered first so that the
// judgement below is a plain function of it.
struct DoctorFacts {
    ConfigSearch config;
    // The dialog's own checks of the configuration: empty when it is usable.
    std::vector<std::string> configProblems;
    std::optional<std::uint16_t> vid, pid;

    bool usb = false;       // --interface USB
    std::string port;       // COMn, or the --port path
    std::string devicePath; // what COMn names
    bool deviceExists = false;
    bool terminal = true; // a serial port, not /dev/null or a file
    std::string access;      // why this user may not open it; empty when it may
    std::string deviceGroup; // the group that owns the device node
    bool inDeviceGroup = false;
    bool root = false;
    std::vector<PortHolder> holders;
    std::optional<SerialPortEntry> serialPort;  // udev's view of it, when udev knows it
    std::vector<HidEntry> hidDevices;           // every hidraw device
    std::vector<HidUpsCandidate> upsCandidates; // those with the UPS's VID and PID, judged as the link does
    std::vector<std::string> udevRulesForUps;   // installed rule files that give this user the UPS's node
    std::vector<std::string> grabbers;          // running programs known to take USB-serial adapters
    std::optional<NutReading> nut;              // when a NUT UPS is named (--nut or [NUT] UPS=)
    int minCharge = 50;                         // --min-charge
};

enum class CheckLevel { Ok, Warn, Fail };

struct DoctorCheck {
    CheckLevel level;
    std::string finding;
    std::string fix; // one line, empty for OK
};

std::vector<DoctorCheck> JudgeFacts(const DoctorFacts& facts);
