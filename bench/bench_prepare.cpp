// SPDX-License-Identifier: MIT
// bench_prepare: the whole image preparation (read, build, arrange, write tmp.txt and
// tmp.bin) against `srec_cat FILE -motorola -o OUT -binary` on the same generated files,
// in the same run. Prints times, their ratio and the peak memory per data byte.
//
// Usage: bench_prepare [--runs N]   (N runs a file, four times as many below 1 MiB; default 5)
// Each preparation and each srec_cat runs in a process of its own, so that both times
// include starting a process and both peaks are measured the same way (ru_maxrss from
// wait4, less the process's idle size).

#include "ChildProcess.h"
#include "DeviceConfig.h"
#include "XferS19.h"
#include "XferSrec.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct BenchCase {
    const char* name;
    bool longForm;
    std::size_t dataBytes;
    int bytesPerLine;
};

const BenchCase kCases[] = {
    {"S1 48 KiB, 16/line", false, 48 * 1024, 16},     {"S1 48 KiB, 32/line", false, 48 * 1024, 32},
    {"S2 256 KiB, 16/line", true, 256 * 1024, 16},    {"S2 256 KiB, 32/line", true, 256 * 1024, 32},
    {"S2 4 MiB, 16/line", true, 4 * 1024 * 1024, 16}, {"S2 4 MiB, 32/line", true, 4 * 1024 * 1024, 32},
};

CIapParams Device(bool longForm, int rawDataSize, std::uint32_t lastAddress)
{
    CIapParams p;
    p.PROGRAMBDRATE = 9600;
    p.COMMUNICATBDRATE = 2400;
    p.ROMHEAD = longForm ? 0x10000 : 0x1000;
    p.ROMTAIL = longForm ? 0xFFFFFF : 0xFFFF;
    p.PAGESIZE = longForm ? 0x1000 : 0x200;
    p.IAPMARK = static_cast<int>((static_cast<std::uint32_t>(p.ROMHEAD) + lastAddress) / 2) & 0xFFFFF0;
    p.IAPSTART = p.IAPEND = p.INTSTART = p.INTEND = 0x10;
    p.RAWDATASIZE = static_cast<std::uint8_t>(rawDataSize);
    return p;
}

// --child WORKDIR FILE LONGFORM R LASTADDRESS: one preparation.
int RunChild(char** argv)
{
    const std::filesystem::path workdir = argv[2];
    const std::string file = argv[3];
    g_IapParams = Device(std::atoi(argv[4]) != 0, std::atoi(argv[5]),
                         static_cast<std::uint32_t>(std::strtoul(argv[6], nullptr, 10)));
    CXferS19 xfer;
    xfer.SetWorkingFolder(workdir);
    bool failed = false;
    xfer.SetMessageBox([&](const std::string& text) {
        std::fprintf(stderr, "box: %s\n", text.c_str());
        failed = true;
    });
    const bool ok = xfer.BuildS19BlockList(file) && xfer.BuildRawBlockList() && xfer.ArrangeRawBlockList() &&
                    xfer.WriteTxtFile() && xfer.WriteBinFile("tmp.bin");
    return ok && !failed ? 0 : 1;
}

struct ProcessRun {
    double seconds = 0;
    long maxRssKiB = 0;
    std::string output;
    bool ok = false;
};

// stderr of srec_cat (its warnings) goes to /dev/null; the preparation's stays.
ProcessRun Spawn(const std::vector<std::string>& args, bool quiet = false)
{
    ChildSpec spec;
    spec.argv = args;
    spec.searchPath = true;
    spec.errors = quiet ? ChildSpec::Errors::Discard : ChildSpec::Errors::Inherit;
    ProcessRun run;
    const auto start = Clock::now();
    try {
        ChildProcess child(spec);
        run.output = child.ReadAll();
        run.ok = child.Wait() == 0;
        run.maxRssKiB = child.Usage().ru_maxrss;
    } catch (const std::runtime_error&) {
        return run;
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return run;
}

// --measure COMMAND...: runs the command and prints its peak size (KiB) and wall time.
// A process started from a large one reports that one's peak as its own (Linux keeps
// the larger ru_maxrss across exec), so the commands are started from this small one.
int RunMeasured(int argc, char** argv)
{
    const ProcessRun run = Spawn(std::vector<std::string>(argv + 2, argv + argc), true);
    std::printf("%ld %.6f\n", run.maxRssKiB, run.seconds);
    return run.ok ? 0 : 1;
}

ProcessRun Measure(const std::string& self, const std::vector<std::string>& command)
{
    std::vector<std::string> args = {self, "--measure"};
    args.insert(args.end(), command.begin(), command.end());
    ProcessRun run = Spawn(args);
    if (std::sscanf(run.output.c_str(), "%ld %lf", &run.maxRssKiB, &run.seconds) != 2)
        run.ok = false;
    return run;
}

// The run least disturbed by whatever else the machine is doing.
double Best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

std::string Self()
{
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("bench_prepare") : p.string();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 7 && std::strcmp(argv[1], "--child") == 0)
        return RunChild(argv);
    if (argc > 2 && std::strcmp(argv[1], "--measure") == 0)
        return RunMeasured(argc, argv);
    int runs = 5;
    if (argc == 3 && std::strcmp(argv[1], "--runs") == 0)
        runs = std::max(1, std::atoi(argv[2]));
    else if (argc != 1) {
        std::fprintf(stderr, "usage: %s [--runs N]\n", argv[0]);
        return 2;
    }

    char pattern[] = "/tmp/korvan-bench-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = pattern;
    const std::filesystem::path work = dir / "work";
    std::filesystem::create_directories(work);
    const std::string self = Self();
    const std::string out = (dir / "out.bin").string();
    auto prepare = [&](const std::string& file, bool longForm, int R, std::uint32_t lastAddress) {
        return Measure(self, {self, "--child", work.string(), file, longForm ? "1" : "0", std::to_string(R),
                              std::to_string(lastAddress)});
    };
    auto srecCat = [&](const std::string& file) {
        return Measure(self, {"srec_cat", file, "-motorola", "-o", out, "-binary"});
    };

    std::printf("Best of %d runs (%d for files under 1 MiB), each in a process of its own. Memory: peak RSS\n"
                "less the peak for a one-record file, per data byte of the image.\n\n",
                runs, 4 * runs);
    std::printf("%-20s %8s %11s %12s %6s %9s %9s %11s\n", "file", "data", "prepare ms", "srec_cat ms", "ratio",
                "prep B/B", "srec B/B", "in-proc ms");
    bool allOk = true;
    for (const BenchCase& c : kCases) {
        xfersrec::FirmwareSpec spec;
        spec.longForm = c.longForm;
        spec.start = static_cast<std::uint32_t>(Device(c.longForm, 16, 0).ROMHEAD);
        spec.dataBytes = c.dataBytes;
        spec.bytesPerLine = c.bytesPerLine;
        spec.gapEvery = 64;
        spec.longestGap = 128;
        const xfersrec::Firmware fw = xfersrec::MakeFirmware(spec);
        const std::string file = (dir / "fw.S19").string();
        std::ofstream(file, std::ios::binary) << fw.text;
        const std::string tiny = (dir / "tiny.S19").string();
        std::ofstream(tiny, std::ios::binary)
            << xfersrec::Record(c.longForm ? "S2" : "S1", spec.start, {1, 2, 3}) << "\r\n";
        const int R = c.bytesPerLine;

        const ProcessRun prepIdle = prepare(tiny, c.longForm, R, spec.start + 2);
        const ProcessRun srecIdle = srecCat(tiny);
        std::vector<double> prepTimes, srecTimes, inProcTimes;
        long prepPeak = 0, srecPeak = 0;
        // Small files take little longer than starting a process: more runs even out the noise.
        const int caseRuns = c.dataBytes < 1024 * 1024 ? 4 * runs : runs;
        for (int i = 0; i < caseRuns; ++i) {
            const ProcessRun prep = prepare(file, c.longForm, R, fw.lastAddress);
            const ProcessRun srec = srecCat(file);
            allOk = allOk && prepIdle.ok && srecIdle.ok && prep.ok && srec.ok;
            prepTimes.push_back(prep.seconds);
            srecTimes.push_back(srec.seconds);
            prepPeak = std::max(prepPeak, prep.maxRssKiB);
            srecPeak = std::max(srecPeak, srec.maxRssKiB);

            // The same work without a process around it.
            g_IapParams = Device(c.longForm, R, fw.lastAddress);
            CXferS19 xfer;
            xfer.SetWorkingFolder(work);
            xfer.SetMessageBox([&](const std::string& text) {
                std::fprintf(stderr, "box: %s\n", text.c_str());
                allOk = false;
            });
            const auto start = Clock::now();
            allOk = allOk && xfer.BuildS19BlockList(file) && xfer.BuildRawBlockList() && xfer.ArrangeRawBlockList() &&
                    xfer.WriteTxtFile() && xfer.WriteBinFile("tmp.bin");
            inProcTimes.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
        const double prepMs = 1000 * Best(prepTimes);
        const double srecMs = 1000 * Best(srecTimes);
        const double bytes = static_cast<double>(fw.dataBytes);
        std::printf("%-20s %8zu %11.1f %12.1f %6.2f %9.2f %9.2f %11.1f\n", c.name, fw.dataBytes, prepMs, srecMs,
                    prepMs / srecMs, 1024.0 * static_cast<double>(prepPeak - prepIdle.maxRssKiB) / bytes,
                    1024.0 * static_cast<double>(srecPeak - srecIdle.maxRssKiB) / bytes, 1000 * Best(inProcTimes));
        std::fflush(stdout);
    }
    std::filesystem::remove_all(dir);
    if (!allOk) {
        std::fprintf(stderr, "a preparation or a srec_cat run failed\n");
        return 1;
    }
    return 0;
}
