// SPDX-License-Identifier: MIT
#pragma once
// After a whole transfer: does NUT show the UPS back on line power, running the firmware it
// was sent? Judged from fresh readings only. upsd keeps serving what a driver read until the
// driver goes, and a driver reads ups.firmware once, when it starts: a version is taken as
// the UPS's new one only from a driver seen disconnected since the flash, or one that Korvan
// itself restarted after it.

#include "NutStatus.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

// Whether Korvan started NUT's driver again after the flash, and when: filled by whoever
// hands the port back to NUT. By default the driver was not restarted by Korvan.
struct NutDriverRestart {
    bool byKorvan = false;
    std::chrono::steady_clock::time_point at{};
};

constexpr std::chrono::seconds kDefaultProofTimeout{120};

struct NutProofVerdict {
    bool proven = false;
    bool cancelled = false;
    std::optional<std::string> versionAfter; // ups.firmware as last seen, fresh or not
    std::string reason;                      // why it is or is not proven, one line
};

// Takes the readings one by one, in the order they were taken.
class CNutProof {
public:
    using Clock = std::chrono::steady_clock;
    explicit CNutProof(std::optional<std::string> expectedVersion) : m_expected(std::move(expectedVersion)) {}

    // A verdict as soon as one is reached; nothing while the wait is to go on.
    std::optional<NutProofVerdict> Take(const NutReading& reading, Clock::time_point takenAt,
                                        const NutDriverRestart& restart);
    // The wait ended first (its time ran out, or it was cancelled): not proven, for the
    // reason last seen.
    NutProofVerdict GiveUp(bool cancelled) const;
    // What the readings so far show, for the log; changes when what NUT says changes.
    const std::string& Seen() const { return m_seen; }

private:
    std::optional<std::string> m_expected;
    bool m_sawDriverGone = false; // DRIVER-NOT-CONNECTED: the next driver reads everything afresh
    bool m_sawStale = false;      // DATA-STALE: the driver lost the UPS, its status is read afresh
    std::optional<std::string> m_lastVersion;
    std::string m_seen = "NUT has not answered yet";
};

struct NutProofRequest {
    std::string ups; // NAME@HOST[:PORT]
    std::optional<std::string> expectedVersion;
    std::chrono::milliseconds timeout = kDefaultProofTimeout;
    // Between readings; NUT's drivers poll their UPS every few seconds.
    std::chrono::milliseconds interval{1000};
    std::chrono::milliseconds readingTimeout = kDefaultNutTimeout; // one reading at most
};

// Asks NUT until a verdict is reached, `timeout` has passed, or `cancelFd` becomes readable.
// `restart` is asked before each reading; `seen` gets each new thing NUT shows.
NutProofVerdict WaitForNutProof(const NutProofRequest& request, const std::function<NutDriverRestart()>& restart,
                                int cancelFd, const std::function<void(const std::string&)>& seen);
