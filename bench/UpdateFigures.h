// SPDX-License-Identifier: MIT
#pragma once
// What bench_update measures of one update, read from the simulator's record of the
// wire, and how the figures are printed against the goals.

#include "UpsDevice.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace benchupdate {

constexpr int kBaud = 9600;
constexpr double kByteSeconds = 10.0 / kBaud;
constexpr int kRecordSize = 16;
constexpr double kGoalWire = 1.03;
constexpr double kGoalProcessor = 0.02;

struct Figures {
    std::string name;
    int records = 0;    // in tmp.bin
    int dataFrames = 0; // sent, re-sends included
    long long wireBytes = 0;
    double boundSeconds = 0;
    double wallSeconds = 0;
    double cpuTransferSeconds = 0;
    double wallTransferSeconds = 0; // between the two CPU clock readings
    double cpuRunSeconds = 0;
    double wallRunSeconds = 0;
    long contextSwitches = 0;          // the whole run, voluntary and forced
    std::vector<double> turnaroundsUs; // answer fully on the wire -> next frame's first byte
    bool realTimeGranted = false;
    bool direct = false;             // the direct client, not korvan-cli
    std::vector<std::uint8_t> image; // tmp.bin
    std::vector<std::string> problems;

    double WireRatio() const { return wallSeconds / boundSeconds; }
    double ProcessorTransfer() const { return cpuTransferSeconds / wallTransferSeconds; }
    double ProcessorRun() const { return cpuRunSeconds / wallRunSeconds; }
};

// The wire figures of the simulator's record: bytes from the first data frame to the end
// frame, the time between them, and each turnaround. False when there was no transfer.
bool MeasureTransfer(const UpsResults& results, Figures& f);

// The table, the goals and the legend; false when a run had a problem.
bool PrintFigures(const std::vector<Figures>& all, bool realTimeAsked);

} // namespace benchupdate
