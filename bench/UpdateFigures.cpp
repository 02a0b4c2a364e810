// SPDX-License-Identifier: MIT
#include "UpdateFigures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace benchupdate {

namespace {

using Seconds = std::chrono::duration<double>;
using Clock = std::chrono::steady_clock;

// Takes the values by copy, so sorting leaves the caller's order alone. The index is p times the
// count, rounded down: of 200 values, p 0.99 gives index 198 and p 0.5 gives index 100, the upper
// of the two middle ones.
double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // With p 1.0 the product equals the count, one past the end; the clamp turns it into the last
    // index, so p 1.0 yields the largest value.
    const std::size_t at = std::min(values.size() - 1,
                                    static_cast<std::size_t>(p * static_cast<double>(values.size())));
    return values[at];
}

} // namespace

// Adds to the counters, problems and turnarounds already in `f`, so each update needs a fresh one.
// When it returns false, only `problems` has changed.
bool MeasureTransfer(const UpsResults& results, Figures& f)
{
    for (const std::string& e : results.protocolErrors)
        f.problems.push_back("simulator: " + e);
    if (results.framesRefused > 0)
        f.problems.push_back("simulator refused " + std::to_string(results.framesRefused) + " frame(s)");
    // From the first data frame of the (only) update to its end frame.
    const std::vector<UpsMessage>& m = results.messages;
    auto first = std::find_if(m.begin(), m.end(),
                              [](const UpsMessage& x) { return x.kind == UpsMessage::Kind::DataFrame; });
    // The search starts at `first`, so an end frame before the data is ignored; without a data
    // frame the range is empty and `end` is m.end() too.
    auto end = std::find_if(first, m.end(), [](const UpsMessage& x) { return x.kind == UpsMessage::Kind::EndFrame; });
    if (first == m.end() || end == m.end()) {
        f.problems.push_back("the simulator saw no complete transfer");
        return false;
    }
    const auto wire = [](std::size_t bytes) { return Seconds(static_cast<double>(bytes) * kByteSeconds); };
    // A message's arrival marks its last byte, so its own wire time is taken off to reach its
    // first byte: 48 bytes at 9600 baud take 50 ms.
    const Clock::time_point transferStart = first->arrival -
                                            std::chrono::duration_cast<Clock::duration>(wire(first->bytes.size()));
    // The range includes the end frame; `end + 1` is valid because `end` was found above.
    for (auto it = first; it != end + 1; ++it) {
        if (it->kind != UpsMessage::Kind::DataFrame && it->kind != UpsMessage::Kind::EndFrame) {
            f.problems.push_back("an unexpected message inside the transfer");
            continue;
        }
        // Both directions count, since frames and answers take turns on the line.
        f.wireBytes += static_cast<long long>(it->bytes.size() + it->answer.size());
        if (it->kind == UpsMessage::Kind::DataFrame) {
            ++f.dataFrames;
            // The answer is handed over when its last byte would be off the wire; the
            // next frame's first byte goes on the wire when the simulator reads it.
            const auto next = it + 1;
            // `next` always exists here, as the end frame follows every data frame in the range.
            // Example: a 24-byte answer to a frame that arrived at 0 ms is done at 25 ms; if the
            // next 48 bytes arrive at 80 ms, they began at 30 ms, a turnaround of 5000 us.
            const auto answerDone = it->arrival + std::chrono::duration_cast<Clock::duration>(wire(it->answer.size()));
            const auto nextStart = next->arrival -
                                   std::chrono::duration_cast<Clock::duration>(wire(next->bytes.size()));
            f.turnaroundsUs.push_back(std::chrono::duration<double, std::micro>(nextStart - answerDone).count());
        }
    }
    f.boundSeconds = static_cast<double>(f.wireBytes) * kByteSeconds;
    f.wallSeconds = Seconds(end->arrival - transferStart).count();
    return true;
}

bool PrintFigures(const std::vector<Figures>& all, bool realTimeAsked)
{
    std::printf("\n%-8s %7s %10s %8s %8s %9s | %11s %11s %9s %9s | %9s %9s %9s\n", "image", "frames", "wire bytes",
                "bound s", "wall s", "(a) ratio", "cpu xfer s", "(b) xfer", "(b) run", "csw/frame", "turn p50",
                "turn p99", "turn max");
    bool broken = false;
    double worstWire = 0, worstProcessor = 0;
    for (const Figures& f : all) {
        // Fills the processor columns of a direct run, at the same widths as the format below.
        char processor[80] = "          -           -         -         -";
        // The floor of 1 avoids dividing by zero when no data frame was counted.
        if (!f.direct)
            std::snprintf(processor, sizeof processor, "%11.3f %11.4f %9.4f %9.1f", f.cpuTransferSeconds,
                          f.ProcessorTransfer(), f.ProcessorRun(),
                          static_cast<double>(f.contextSwitches) / std::max(1, f.dataFrames));
        std::printf("%-8s %7d %10lld %8.2f %8.2f %9.4f | %s | %7.0fus %7.0fus %7.0fus\n", f.name.c_str(), f.dataFrames,
                    f.wireBytes, f.boundSeconds, f.wallSeconds, f.WireRatio(), processor,
                    Percentile(f.turnaroundsUs, 0.5), Percentile(f.turnaroundsUs, 0.99),
                    Percentile(f.turnaroundsUs, 1.0));
        // Only a note: it does not make the result false.
        if (realTimeAsked && !f.realTimeGranted)
            std::printf("  %s: SCHED_FIFO was not granted to the simulator\n", f.name.c_str());
        for (const std::string& p : f.problems)
            std::printf("  %s: PROBLEM: %s\n", f.name.c_str(), p.c_str());
        broken = broken || !f.problems.empty();
        // Direct runs are left out of the worst figures, but their problems still count in
        // `broken`.
        if (f.direct)
            continue;
        worstWire = std::max(worstWire, f.WireRatio());
        worstProcessor = std::max(worstProcessor, f.ProcessorTransfer());
    }
    double load[3] = {};
    // Only the first of the three averages, the one-minute load, is printed.
    if (::getloadavg(load, 3) == 3)
        std::printf("load average at the end: %.2f\n", load[0]);
    std::printf("\n(a) transfer wall time / wire-time bound    worst %.4f  goal <= %.2f  %s\n", worstWire, kGoalWire,
                worstWire <= kGoalWire ? "PASS" : "FAIL");
    std::printf("(b) korvan-cli processor / wall (transfer)  worst %.4f  goal <= %.2f  %s\n", worstProcessor,
                kGoalProcessor, worstProcessor <= kGoalProcessor ? "PASS" : "FAIL");
    std::printf("turn: from an answer's last byte off the wire to the next frame's first byte on it (the tool's "
                "and the simulator's reaction time)\n"
                "*: the same image sent by a direct client in this process that only writes frames and reads "
                "answers: the floor the rig itself allows\n"
                "csw/frame: korvan-cli's context switches over the whole run per data frame\n");
    // A missed goal prints FAIL without changing the result; only recorded problems do.
    return !broken;
}

} // namespace benchupdate
