// SPDX-License-Identifier: MIT
#pragma once
// The record of updates that a face may give the dialog: the dialog asks it, before an
// update, whether the last update of that UPS was cut short, tells it when the flash command
// is about to go, and hands it every event, so that the end of each update is recorded
// however it came (success, failure, cancel, a signal).

#include "DeviceIdentity.h"
#include "UpdateEvent.h"

#include <optional>
#include <string>

// What is known of an update when its flash command is about to be sent.
struct UpdateStartFacts {
    DeviceIdentity device; // the link's device, as opened
    std::string nut;       // NAME@HOST:PORT asked before the update; empty without NUT
    // This update stopped NUT's driver for the flash; unset without NUT.
    std::optional<bool> nutDriverStopped;
    std::string firmwareSha256; // as the signature check accepted it
    std::string keyFingerprint;
    std::string configSha256; // the configuration's device description
    std::optional<std::string> expectedVersion;
    std::optional<std::string> versionBefore; // the preflight's reading
    int frames = 0;                           // data frames the image makes
};

// An update that was recorded as started and never as ended.
struct CutShortUpdate {
    std::string time; // when it started, as recorded
    long pid = 0;     // the process that ran it
    int frames = 0;   // data frames it was to send
    bool running = false; // that process still runs a korvan program: it may not be cut at all
};

class IUpdateJournal {
public:
    virtual ~IUpdateJournal() = default;
    // The last update recorded for the UPS `ups` names, when it started and never ended.
    // `problem`: why the record could not be read (the update goes on).
    virtual std::optional<CutShortUpdate> CutShort(const DeviceIdentity& ups, std::string& problem) = 0;
    // Right before the flash command; on the disk when it returns. Empty, or why it is not.
    virtual std::string Started(const UpdateStartFacts& facts) = 0;
    // Every event the dialog reports, from whichever thread reports it; the outcome of an
    // update that was started ends its record. Empty, or why the end could not be recorded.
    virtual std::string Take(const UpdateEvent& event) = 0;
};
