// SPDX-License-Identifier: MIT
// bench_nut_handoff: what working with NUT costs an update. The same update of ups-sim (in
// its application with firmware 2.0, on a pseudo-terminal) runs twice: with NUT's nutdrv_qx
// (started by upsdrvctl, polling at its default of every 2 s) and upsd watching the UPS and
// --nut --expect-version, so that korvan-cli asks NUT, stops the driver, flashes, starts
// the driver again and waits until NUT shows the new version; and without NUT. The figure is
// the difference of their wall times; the goal is at most 10 s.
//
// Usage: bench_nut_handoff [--runs N]   (N pairs of runs, default 3; the median is shown)
// Exit status 0 when every update ended with status 0, whatever the figures; 1 otherwise.

#include "ChildProcess.h"
#include "FirmwareFactory.h"
#include "NutServer.h"
#include "TestSupport.h"
#include "UpsSimProcess.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kGoalSeconds = 10.0;

struct Timed {
    double seconds = 0;
    int status = -1;
};

// One update of a fresh UPS; with NUT watching it when `withNut`.
Timed UpdateOnce(const Firmware& firmware, const TempFolder& work, bool withNut)
{
    TempFolder power;
    power.Write("status", "OL\n");
    UpsSimProcess sim({"--firmware", KORVAN_SOURCE_DIR "/samples/ups-fw-2.0.S19", "--rom-head", "0x8000", "--rom-tail",
                       "0xFFFF", "--model", "KV-1000", "--status-file", (power.Path() / "status").string()});
    if (sim.Slave().empty())
        throw std::runtime_error("ups-sim did not start");
    std::unique_ptr<NutServer> server;
    if (withNut)
        server = NutServer::NewWatchingMegatecUps(sim.Slave(), "rack1");

    ChildSpec spec;
    spec.argv = {KORVAN_BINARY_DIR "/cli/korvan-cli", "--workdir", work.Path().string(), "--interface", "COM1",
                 "--port", sim.Slave(), "--file", firmware.path.string()};
    if (server) {
        spec.argv.insert(spec.argv.end(), {"--nut", server->Address("rack1"), "--expect-version", "3.1"});
        spec.environment = server->Environment();
    }
    spec.inputFromNull = true;
    Timed timed;
    const auto start = Clock::now();
    ChildProcess cli(spec);
    timed.status = cli.Wait();
    timed.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (timed.status != 0) {
        for (const std::string& line : cli.Lines())
            std::fprintf(stderr, "  %s\n", line.c_str());
    }
    if (server)
        server->StopDriver();
    sim.Signal(SIGTERM);
    sim.Wait();
    return timed;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: bench_nut_handoff [--runs N]\n");
            return 2;
        }
    }
    try {
        TempFolder work;
        FirmwareLayout layout = FirmwareLayout::Short(16);
        layout.version = "3.1";
        const Firmware firmware = MakeSignedFirmware(work.Path(), "fw", layout);
        work.Write("IAPConfigFile.ini", ConfigText({layout.Device()}));

        std::vector<double> with, without;
        bool ok = true;
        for (int run = 0; run < runs; ++run) {
            const Timed plain = UpdateOnce(firmware, work, false);
            const Timed nut = UpdateOnce(firmware, work, true);
            ok = ok && plain.status == 0 && nut.status == 0;
            without.push_back(plain.seconds);
            with.push_back(nut.seconds);
            std::printf("run %d: without NUT %.2f s (status %d), with the hand-off and the proof %.2f s (status %d)\n",
                        run + 1, plain.seconds, plain.status, nut.seconds, nut.status);
        }
        const double cost = Median(with) - Median(without);
        std::printf("the hand-off and the proof cost %.2f s (median of %d; goal at most %.0f s): %s\n", cost, runs,
                    kGoalSeconds, cost <= kGoalSeconds ? "met" : "NOT met");
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_nut_handoff: %s\n", e.what());
        return 1;
    }
}
