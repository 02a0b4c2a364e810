// SPDX-License-Identifier: MIT
// bench_update: korvan-cli updates a simulated UPS over a pseudo-terminal that takes ten
// bit times per byte at 9600 baud, once with a 16 KiB and once with a 64 KiB image, and
// the run is set against two limits:
//   (a) the transfer's wall time over the time its bytes need on the wire: every data
//       frame, every 2-byte answer and the end frame at 10 bits a byte. Both ends of the
//       interval are the simulator's own clock readings: the first data frame's first
//       byte on the wire (its last byte's arrival less its wire time) and the end frame's
//       last byte.
//   (b) korvan-cli's processor time (all threads, user and system) over its wall time,
//       over the transfer (the process's CPU clock read when the first data frame and the
//       end frame arrive) and over the whole run (wait4), which includes the start-up and
//       the idle handshake wait and so reads lower.
// The simulator runs in this process (CPtyUpsServer), korvan-cli as a child. To tell the
// tool's share of the time from the rig's own, the 16 KiB image is then sent once more by
// a direct client in this process (DirectClient.cpp); the figures and their table are in
// UpdateFigures.cpp.
//
// Usage: bench_update [--realtime] [--realtime-tool] [--keep] [--cli PATH]
//   --realtime       serve the pseudo-terminal at SCHED_FIFO priority
//   --realtime-tool  run korvan-cli and the direct client at SCHED_FIFO priority too: not
//                    how an operator runs it, but it takes a busy machine's other work
//                    out of the figures and leaves what the tool itself does
//   --keep           leave the working folders (firmware, configuration, korvan-cli's output)
//   --cli PATH       another korvan-cli
// Exit status 0 when both updates ran and were verified, whatever the figures; 1 when
// something broke (the update failed, the flash differs, a protocol error).

#include "ChildProcess.h"
#include "DirectClient.h"
#include "PtyUpsServer.h"
#include "SignatureSigning.h"
#include "UpdateFigures.h"
#include "XferSrec.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#ifndef KORVAN_CLI_PATH
#define KORVAN_CLI_PATH "korvan-cli"
#endif

namespace {

using namespace benchupdate;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// S1 records, 16 bytes a record, the mark block inside the image and not last. The
// 16-bit space holds 64 KiB less the 16 bytes below the lowest ROMHEAD (0x10) the
// configuration allows.
struct BenchCase {
    const char* name;
    std::uint32_t romHead;
    std::size_t dataBytes;
    std::uint32_t iapMark;
};
const BenchCase kCases[] = {
    {"16 KiB", 0x8000, 0x4000, 0xBE00},
    {"64 KiB", 0x0010, 0x10000 - 0x10, 0xFE00},
};
constexpr std::uint32_t kRomTail = 0xFFFF;
constexpr std::uint32_t kPageSize = 0x200;

struct Options {
    bool realTime = false;
    bool realTimeTool = false;
    bool keep = false;
    std::string cli = KORVAN_CLI_PATH;
};

struct Sample {
    Clock::time_point wall;
    std::chrono::nanoseconds cpu{0};
};

std::chrono::nanoseconds ToNs(const timespec& t)
{
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

double ToSeconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

std::filesystem::path MakeWorkFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "korvan-bench-update-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    return pattern;
}

void WriteFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string Hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

std::string ConfigFor(const BenchCase& c, const std::string& slave)
{
    return "[DEVICELIST]\nDEVICECOUNT=1\n\n[DEVICE0]\nVID=0x0665\nPID=0x5161\n"
           "COMMUNICATBDRATE=" +
           std::to_string(kBaud) + "\nPROGRAMBDRATE=" + std::to_string(kBaud) +
           "\nRAWDATASIZE=" + std::to_string(kRecordSize) + "\nHEADLINE=0\nROMHEAD=" + Hex(c.romHead) +
           "\nROMTAIL=" + Hex(kRomTail) + "\nINTSTART=0xFF80\nINTEND=0xFFFF\nPAGESIZE=" + Hex(kPageSize) +
           "\nIAPSTART=0x1000\nIAPEND=0x7FFF\nIAPMARK=" + Hex(c.iapMark) +
           "\nFLASHCMD=IAP#\nIAPCODEPROTECT=\n\n[PORTS]\nCOM1=" + slave + "\n";
}

// The data bytes of the S1 records, in file order: for a file without gaps, the flash
// from its first address on.
std::vector<std::uint8_t> DataOf(const std::string& text)
{
    std::vector<std::uint8_t> data;
    std::size_t at = 0;
    while ((at = text.find("S1", at)) != std::string::npos) {
        auto byte = [&](std::size_t i) {
            return static_cast<std::uint8_t>(std::stoul(text.substr(at + 2 + 2 * i, 2), nullptr, 16));
        };
        const int count = byte(0);
        for (int i = 3; i < count; ++i) // after count and address, before the checksum
            data.push_back(byte(static_cast<std::size_t>(i)));
        at += 2;
    }
    return data;
}

Figures RunCase(const BenchCase& c, const SigningKeyPair& key, const Options& options)
{
    Figures f;
    f.name = c.name;
    const std::filesystem::path folder = MakeWorkFolder();

    xfersrec::FirmwareSpec spec;
    spec.start = c.romHead;
    spec.dataBytes = c.dataBytes;
    spec.gapEvery = 0;
    spec.seed = static_cast<unsigned>(c.dataBytes);
    const xfersrec::Firmware firmware = xfersrec::MakeFirmware(spec);
    const std::filesystem::path firmwarePath = folder / "fw.S19";
    WriteFile(firmwarePath, firmware.text);
    WriteFile(folder / "fw.pub", key.publicKeyPem);
    WriteFile(folder / "fw.sig", SignFirmwareFile(firmwarePath.string(), key.privateKeyPem));

    PtyUpsOptions serverOptions;
    serverOptions.device.recordSize = kRecordSize;
    serverOptions.paceBaud = kBaud;
    serverOptions.realTime = options.realTime;
    CPtyUpsServer server(serverOptions);

    // The child's CPU clock, read on the serving thread as the first data frame and the
    // end frame arrive.
    std::mutex sampleMutex;
    std::optional<clockid_t> childClock;
    std::optional<Sample> atFirstFrame, atEndFrame;
    auto sample = [&]() -> std::optional<Sample> {
        timespec t{};
        if (!childClock || ::clock_gettime(*childClock, &t) != 0)
            return std::nullopt;
        return Sample{Clock::now(), ToNs(t)};
    };
    server.SetObserver([&](const UpsMessage& m) {
        std::lock_guard lock(sampleMutex);
        if (m.kind == UpsMessage::Kind::DataFrame && !atFirstFrame)
            atFirstFrame = sample();
        else if (m.kind == UpsMessage::Kind::EndFrame)
            atEndFrame = sample();
    });
    server.Start();
    f.realTimeGranted = server.RealTime();
    WriteFile(folder / "IAPConfigFile.ini", ConfigFor(c, server.SlavePath()));

    const std::string logPath = (folder / "korvan-cli.out").string();
    ChildSpec toolSpec;
    toolSpec.argv = {options.cli, "--workdir", folder.string(), "--interface", "COM1", "--file", firmwarePath.string()};
    toolSpec.output = ChildSpec::Output::File;
    toolSpec.outputFile = logPath;
    toolSpec.inputFromNull = true;
    toolSpec.realTime = options.realTimeTool;

    const Clock::time_point started = Clock::now();
    ChildProcess tool(toolSpec);
    {
        clockid_t id{};
        std::lock_guard lock(sampleMutex);
        if (::clock_getcpuclockid(tool.Pid(), &id) == 0)
            childClock = id;
    }

    // Far beyond what the update takes on the wire; only a hung tool gets there.
    const auto expected = Seconds(static_cast<double>(c.dataBytes) / kRecordSize * (kRecordSize + 7) * kByteSeconds);
    const auto deadline = started + std::chrono::duration_cast<Clock::duration>(expected * 2) +
                          std::chrono::seconds(60);
    const bool ended = tool.EndsBy(deadline);
    const Clock::time_point endedAt = Clock::now();
    // The tool may end before the paced line has handed the simulator the end frame, whose
    // arrival reads the tool's processor clock: the child stays unreaped until then.
    server.WaitForEnd(std::chrono::seconds(2));
    if (!ended)
        tool.Signal(SIGKILL);
    const int status = tool.Wait();
    server.Stop();

    if (!ended) {
        f.problems.push_back("korvan-cli did not finish in time and was killed (see " + logPath + ")");
    } else {
        if (status != 0)
            f.problems.push_back("korvan-cli did not report success (see " + logPath + ")");
        const rusage& usage = tool.Usage();
        f.cpuRunSeconds = ToSeconds(usage.ru_utime) + ToSeconds(usage.ru_stime);
        f.wallRunSeconds = Seconds(endedAt - started).count();
        f.contextSwitches = usage.ru_nvcsw + usage.ru_nivcsw;
    }

    if (!MeasureTransfer(server.Results(), f))
        return f;

    {
        std::lock_guard lock(sampleMutex);
        if (atFirstFrame && atEndFrame) {
            f.cpuTransferSeconds = Seconds(atEndFrame->cpu - atFirstFrame->cpu).count();
            f.wallTransferSeconds = Seconds(atEndFrame->wall - atFirstFrame->wall).count();
        } else {
            f.problems.push_back("korvan-cli's processor clock could not be read");
        }
    }

    // What was sent must be the image, whole and in place.
    const std::vector<std::uint8_t> image = xfersrec::ReadBinary((folder / "tmp.bin").string());
    f.records = static_cast<int>(image.size() / (kRecordSize + 5));
    f.image = image;
    if (f.dataFrames != f.records)
        f.problems.push_back(std::to_string(f.dataFrames) + " data frames for " + std::to_string(f.records) +
                             " records in tmp.bin");
    const std::vector<std::uint8_t> flash = server.Flash().Dump(c.romHead,
                                                                static_cast<std::uint32_t>(c.romHead + c.dataBytes));
    if (flash != DataOf(firmware.text))
        f.problems.push_back("the simulated flash does not hold the firmware");

    if (options.keep)
        std::printf("%s: working folder kept: %s\n", c.name, folder.c_str());
    else
        std::filesystem::remove_all(folder);
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    CLI::App app{"korvan-cli updating a simulated UPS paced at 9600 baud, against the wire-time and processor "
                 "goals"};
    app.add_flag("--realtime", options.realTime, "serve the pseudo-terminal at SCHED_FIFO priority");
    app.add_flag("--realtime-tool", options.realTimeTool,
                 "run korvan-cli and the direct client at SCHED_FIFO priority too (implies --realtime)");
    app.add_flag("--keep", options.keep, "leave the working folders (firmware, configuration, korvan-cli's output)");
    app.add_option("--cli", options.cli, "another korvan-cli");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    options.realTime = options.realTime || options.realTimeTool;

    std::printf("korvan-cli -> ups-sim over a pseudo-terminal paced at %d baud (10 bits a byte), S1, %d-byte "
                "records; simulator %s, korvan-cli %s\n",
                kBaud, kRecordSize, options.realTime ? "at SCHED_FIFO" : "at normal priority",
                options.realTimeTool ? "at SCHED_FIFO" : "at normal priority");
    double load[3] = {};
    if (::getloadavg(load, 3) == 3)
        std::printf("load average at the start: %.2f (%ld processors)\n", load[0], ::sysconf(_SC_NPROCESSORS_ONLN));
    std::fflush(stdout);

    std::vector<Figures> all;
    try {
        const SigningKeyPair key = GenerateSigningKeyPair(2048);
        for (const BenchCase& c : kCases) {
            all.push_back(RunCase(c, key, options));
            std::printf("%s done\n", c.name);
            std::fflush(stdout);
        }
        if (!all.front().image.empty()) {
            all.push_back(RunDirect(all.front().name + "*", all.front().image, options.realTime, options.realTimeTool));
            std::printf("%s again by the direct client done\n", all.front().name.c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_update: %s\n", e.what());
        return 1;
    }
    return PrintFigures(all, options.realTime) ? 0 : 1;
}
