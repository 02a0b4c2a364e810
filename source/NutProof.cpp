// SPDX-License-Identifier: MIT
#include "NutProof.h"

#include "ControlText.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>

namespace {

std::string Quoted(const std::string& text) { return "\"" + EscapeControlText(text) + "\""; }

} // namespace

// Readings must come in order, because what an earlier one showed decides how far a later one is
// believed. Each path that returns nothing first sets m_seen, which the log and GiveUp use.
std::optional<NutProofVerdict> CNutProof::Take(const NutReading& r, Clock::time_point takenAt,
                                               const NutDriverRestart& restart)
{
    if (r.problem != NutReading::Problem::None) {
        if (r.DriverDisconnected()) {
            // Never reset: one such reading is enough for every later one to count as coming from
            // a new driver.
            m_sawDriverGone = true;
            m_seen = "NUT's driver for the UPS is not connected";
        } else if (r.problem == NutReading::Problem::Failed && r.error == "DATA-STALE") {
            m_sawStale = true;
            m_seen = "NUT's driver does not reach the UPS (DATA-STALE)";
        } else {
            m_seen = "NUT could not be asked: " + EscapeControlText(r.error.empty() ? "no answer" : r.error) + " (" +
                     EscapeControlText(r.Server()) + ")";
        }
        return std::nullopt;
    }
    // `takenAt` is the time before the question was sent, so a reading begun before the restart
    // does not count, even if its answer came after.
    const bool restartedSince = restart.byKorvan && takenAt >= restart.at;
    const bool versionFresh = m_sawDriverGone || restartedSince;
    const bool statusFresh = versionFresh || m_sawStale;
    const std::string status = r.status.value_or("");
    // Kept before any test of freshness, so GiveUp can name a version even if no reading was
    // believed. A later reading without one leaves it in place.
    if (r.firmware)
        m_lastVersion = r.firmware;
    // Without this, an "OL" still served from before the flash would pass as proof in the first
    // reading.
    if (!statusFresh) {
        m_seen = "NUT has not shown the UPS going away since the update (ups.status " + Quoted(status) +
                 "): what it reports may be from before";
        return std::nullopt;
    }
    if (!HasStatusFlag(status, "OL") || HasStatusFlag(status, "OB")) {
        m_seen = "the UPS is not on line power (ups.status " + Quoted(status) + ")";
        return std::nullopt;
    }
    // Keeps waiting even when no version was expected, so a UPS that never reports one ends in
    // GiveUp.
    if (!r.firmware) {
        m_seen = "the UPS is on line power, NUT reports no ups.firmware";
        return std::nullopt;
    }
    const std::string version = Quoted(*r.firmware);
    if (m_expected) {
        // After DATA-STALE alone the status is fresh but the version may be the old one. Judging
        // it now could report a mismatch for an update that worked.
        if (!versionFresh) {
            m_seen = "the UPS is on line power; its ups.firmware " + version +
                     " was read by a driver that was not seen restarting since the update";
            return std::nullopt;
        }
        // Compared as exact text. The version is fresh here, so a different one ends the wait at
        // once as not proven.
        if (*r.firmware == *m_expected)
            return NutProofVerdict{true, false, r.firmware,
                                   "the UPS is on line power running firmware " + version + ", as expected"};
        return NutProofVerdict{false, false, r.firmware,
                               "the UPS runs firmware " + version + ", not the " + Quoted(*m_expected) + " expected"};
    }
    if (versionFresh)
        return NutProofVerdict{true, false, r.firmware,
                               "the UPS is on line power running firmware " + version + " (no version was expected)"};
    return NutProofVerdict{true, false, r.firmware,
                           "the UPS is back on line power; NUT's ups.firmware " + version +
                               " may still be the one read before the update: its driver was not restarted"};
}

NutProofVerdict CNutProof::GiveUp(bool cancelled) const
{
    NutProofVerdict verdict;
    verdict.cancelled = cancelled;
    verdict.versionAfter = m_lastVersion;
    verdict.reason = (cancelled ? "the wait for NUT was cancelled: " : "not seen in time: ") + m_seen;
    return verdict;
}

NutProofVerdict WaitForNutProof(const NutProofRequest& request, const std::function<NutDriverRestart()>& restart,
                                int cancelFd, const std::function<void(const std::string&)>& seen)
{
    using Clock = CNutProof::Clock;
    CNutProof proof(request.expectedVersion);
    // Fixed once for the whole wait, so readings and pauses share the same time.
    const Clock::time_point deadline = Clock::now() + request.timeout;
    std::string told;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return proof.GiveUp(false);
        // Asked before the clock is read, and the clock before NUT: a restart that happens during
        // the reading is then not credited to it.
        const NutDriverRestart restartNow = restart ? restart() : NutDriverRestart{};
        const Clock::time_point takenAt = Clock::now();
        // One reading may not outlast the wait: with 2 s left, a longer readingTimeout is cut to 2
        // s.
        const NutReading reading = ReadNutStatus(request.ups, std::min(left, request.readingTimeout), cancelFd);
        if (reading.problem == NutReading::Problem::Cancelled)
            return proof.GiveUp(true);
        if (auto verdict = proof.Take(reading, takenAt, restartNow))
            return *verdict;
        if (proof.Seen() != told && seen) {
            told = proof.Seen();
            seen(told);
        }
        const auto pause = std::min(request.interval,
                                    std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
        // Time is up; the test at the top of the loop then gives up.
        if (pause.count() <= 0)
            continue;
        pollfd fd{cancelFd, POLLIN, 0};
        // With a negative `cancelFd` no descriptor is watched and the call is just the pause.
        const int ready = ::poll(&fd, cancelFd >= 0 ? 1 : 0, static_cast<int>(pause.count()));
        if (ready > 0)
            return proof.GiveUp(true);
        // A signal merely cuts the pause short and the next reading comes early. Any other error
        // ends the wait, as looping on it would ask NUT without a pause.
        if (ready < 0 && errno != EINTR)
            return proof.GiveUp(false);
    }
}
