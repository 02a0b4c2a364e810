// SPDX-License-Identifier: MIT
// bench_fleet: korvan-cli updates 1, 4 and 8 simulated UPSes at once, each on a
// pseudo-terminal that takes ten bit times per byte at 9600 baud, with a 16 KiB image, and
// the runs are set against two limits:
//   (a) the wall time of the run with 8 units over the run with 1: at most 1.15, since the
//       units share nothing but the machine.
//   (b) korvan-cli's processor time (the parent and every unit's process, user and system,
//       from wait4, which counts the children it waited for) per unit over the wall time:
//       at most 0.02.
// Every run goes through the same path (--report, so one unit is a fleet of one too). The
// simulators run in this process, korvan-cli as a child.
//
// Usage: bench_fleet [--keep] [--cli PATH]
//   --keep      leave the working folders (firmware, configuration, reports, output)
//   --cli PATH  another korvan-cli
// Exit status 0 when every update ran and was verified, whatever the figures; 1 when
// something broke.

#include "ChildProcess.h"
#include "PtyUpsServer.h"
#include "SignatureSigning.h"
#include "XferSrec.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>


namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBaud = 9600;
constexpr int kRecordSize = 16;
constexpr std::uint32_t kRomHead = 0x8000;
constexpr std::size_t kDataBytes = 0x4000;

struct Run {
    int units = 0;
    double wallSeconds = 0;
    double cpuSeconds = 0; // korvan-cli and its units, all of them
    bool ok = false;
    std::string problem;
};

void WriteFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string Config()
{
    return "[DEVICELIST]\nDEVICECOUNT=1\n\n[DEVICE0]\nVID=0x0665\nPID=0x5161\nCOMMUNICATBDRATE=" +
           std::to_string(kBaud) + "\nPROGRAMBDRATE=" + std::to_string(kBaud) +
           "\nRAWDATASIZE=" + std::to_string(kRecordSize) +
           "\nHEADLINE=0\nROMHEAD=0x8000\nROMTAIL=0xFFFF\nINTSTART=0xFF80\nINTEND=0xFFFF\nPAGESIZE=0x200\n"
           "IAPSTART=0x1000\nIAPEND=0x7FFF\nIAPMARK=0xBE00\nFLASHCMD=IAP#\nIAPCODEPROTECT=\n";
}

Run RunFleet(int units, const std::filesystem::path& folder, const std::string& cli,
             const std::vector<std::uint8_t>& expected)
{
    Run run;
    run.units = units;
    std::vector<std::unique_ptr<CPtyUpsServer>> servers;
    for (int i = 0; i < units; ++i) {
        PtyUpsOptions options;
        options.device.recordSize = kRecordSize;
        options.paceBaud = kBaud;
        servers.push_back(std::make_unique<CPtyUpsServer>(options));
        servers.back()->Start();
    }
    const std::filesystem::path reports = folder / ("reports-" + std::to_string(units));
    std::vector<std::string> args{cli,         "--workdir", folder.string(), "--file", (folder / "fw.S19").string(),
                                  "--report", reports.string()};
    for (const auto& server : servers)
        args.insert(args.end(), {"--port", server->SlavePath()});
    const std::string out = (folder / ("korvan-cli-" + std::to_string(units) + ".out")).string();
    ChildSpec spec;
    spec.argv = args;
    spec.output = ChildSpec::Output::File;
    spec.outputFile = out;
    spec.inputFromNull = true;
    const auto start = Clock::now();
    int status = 0;
    rusage usage{};
    try {
        ChildProcess tool(spec);
        status = tool.Wait();
        usage = tool.Usage();
    } catch (const std::runtime_error& e) {
        run.problem = e.what();
        return run;
    }
    run.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    if (status != 0) {
        run.problem = "korvan-cli ended with status " + std::to_string(status) + " (see " + out + ")";
        return run;
    }
    for (const auto& server : servers) {
        server->WaitForEnd(std::chrono::seconds(5));
        if (server->Flash().Dump(kRomHead, static_cast<std::uint32_t>(kRomHead + kDataBytes)) != expected) {
            run.problem = "the flash of " + server->SlavePath() + " differs from the firmware";
            return run;
        }
    }
    run.ok = true;
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    bool keep = false;
    std::string cli = KORVAN_CLI_PATH;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--keep")
            keep = true;
        else if (a == "--cli" && i + 1 < argc)
            cli = argv[++i];
        else {
            std::fprintf(stderr, "usage: bench_fleet [--keep] [--cli PATH]\n");
            return 2;
        }
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "bench-fleet-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path folder = pattern;

    // The flash image first, its records written from it: what each UPS must end up holding.
    std::vector<std::uint8_t> expected(kDataBytes);
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
    std::string text = xfersrec::Record("S0", 0, xfersrec::Bytes({'F', 'L', 'E', 'E', 'T'})) + "\r\n";
    for (std::size_t at = 0; at < expected.size(); at += kRecordSize) {
        const std::vector<std::uint8_t> record(expected.begin() + static_cast<std::ptrdiff_t>(at),
                                               expected.begin() + static_cast<std::ptrdiff_t>(at + kRecordSize));
        text += xfersrec::Record("S1", static_cast<std::uint32_t>(kRomHead + at), record) + "\r\n";
    }
    text += xfersrec::Record("S9", 0, {}) + "\r\n";
    const SigningKeyPair key = GenerateSigningKeyPair(2048);
    WriteFile(folder / "fw.S19", text);
    WriteFile(folder / "fw.pub", key.publicKeyPem);
    WriteFile(folder / "fw.sig", SignFirmwareFile((folder / "fw.S19").string(), key.privateKeyPem));
    WriteFile(folder / "IAPConfigFile.ini", Config());

    std::printf("| units | wall s | wall / 1 unit (a) | korvan-cli CPU s | CPU per unit / wall (b) |\n");
    std::printf("|---|---|---|---|---|\n");
    double single = 0;
    bool ok = true;
    for (int units : {1, 4, 8}) {
        const Run run = RunFleet(units, folder, cli, expected);
        if (!run.ok) {
            std::printf("| %d | failed: %s | | | |\n", units, run.problem.c_str());
            ok = false;
            continue;
        }
        if (units == 1)
            single = run.wallSeconds;
        std::printf("| %d | %.2f | %.3f | %.3f | %.4f |\n", units, run.wallSeconds,
                    single > 0 ? run.wallSeconds / single : 0.0, run.cpuSeconds,
                    run.cpuSeconds / units / run.wallSeconds);
        std::fflush(stdout);
    }
    std::printf("goals: (a) <= 1.15 for 8 units, (b) <= 0.02\n");
    if (!keep) {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    } else {
        std::printf("kept: %s\n", folder.c_str());
    }
    return ok ? 0 : 1;
}
