// SPDX-License-Identifier: MIT
#pragma once
// What an update would do, found by a dry run that stops short of the flash command, and how
// long its frames would take on the link.

#include "LinkKind.h"

#include <optional>
#include <string>

struct UpdatePlan {
    LinkKind link = LinkKind::None;
    std::string device;      // the serial device, or the hidraw node once opened; empty when not known
    bool linkOpened = false; // the device was opened (a serial port's lock taken) and closed again
    int frames = 0;          // data frames: the image's records
    int recordSize = 0;      // data bytes per frame (RAWDATASIZE)
    int frameBytes = 0;      // one data frame's bytes
    int endFrameBytes = 0;
    int lineBaud = 0;    // serial: the speed of the transfer
    int reportBytes = 0; // HID: the output report's length, report ID included; 0 when not known
    // The frames' time on the link (WireSeconds); none when it cannot be told.
    std::optional<double> wireSeconds;
    // With NUT: the UPS asked, what it runs now, and what it should run afterwards.
    std::optional<std::string> nut;
    std::optional<std::string> versionBefore;
    std::optional<std::string> expectedVersion;
    // What would be done to NUT's driver: "stop", "start_after", "leave_running", "none" (no driver
    // of that UPS runs or is configured here) or "off" (--no-handoff, HANDOFF=0); empty without NUT.
    std::string handoff;
    std::string handoffText; // the same, said for the operator
    std::string nutDriver;
    int nutDriverPid = 0;
    std::string nutController; // "systemctl" or "upsdrvctl", when it would act
};

// The time the frames of `plan` take on its link, or none when the link's figures are not
// known. Serial: every byte 10 bit times (8N1) at lineBaud, each data frame with the UPS's two
// answer bytes, then the end frame. HID: each frame cut into output reports of reportBytes - 1
// data bytes, one USB frame (1 ms) per report and per answer, with the pauses the link keeps
// between a frame's reports. The UPS's own time to program a frame comes on top.
std::optional<double> WireSeconds(const UpdatePlan& plan, int programBaud);
