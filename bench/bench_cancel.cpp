// SPDX-License-Identifier: MIT
// bench_cancel: how long a stop takes to end a wait for a UPS that does not answer; goal
// 100 ms on either link.
//   (a) korvan-cli, from the stop signal to its exit, with the sample firmware:
//       - in the handshake (the UPS answers nothing): one SIGTERM, sent once the first
//         attempt waits for its answer (over USB as soon as its read has begun, over RS232
//         in the read that follows the 1.5 s pause);
//       - in the transfer (the answer to frame 3 is lost): a first SIGTERM asks for the
//         cancel and lets the pending answer come; the time runs from the second one.
//       USB is --simulate-ups (the simulated HID bus inside korvan-cli), RS232 a simulated
//       UPS on a pseudo-terminal in this process.
//   (b) the hidraw layer alone: a read on a node that stays silent (a FIFO standing in for
//       /dev/hidraw1 of the recorded sysfs tree) and is interrupted from another thread
//       200 ms after it began, from the interrupt to the read's return.
// Each figure is the median and the largest of --runs runs (default 5 for (a), 20 for (b)).
//
// Usage: bench_cancel [--runs N] [--cli PATH]
// Exit status 0 when every run ended as a cancel, whatever the figures; 1 otherwise.

#include "ChildProcess.h"
#include "HidRaw.h"
#include "PtyUpsServer.h"
#include "WaitInterrupt.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef KORVAN_CLI_PATH
#define KORVAN_CLI_PATH "korvan-cli"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;
namespace fs = std::filesystem;

const fs::path kSamples = fs::path(KORVAN_SOURCE_DIR) / "samples";
const fs::path kSysfs = fs::path(KORVAN_SOURCE_DIR) / "tests/fixtures/hidraw/sys/class/hidraw";
constexpr int kExitCancelled = 5;

struct Case {
    const char* name;
    bool usb;
    bool inTransfer;
    const char* waitingLine;        // the tool has begun to wait ...
    std::chrono::milliseconds into; // ... and this long after it, it surely waits for the answer
};

const Case kCases[] = {
    {"USB handshake, first SIGTERM", true, false, "Waiting for the UPS (attempt 1 of 3)",
     std::chrono::milliseconds(300)},
    {"RS232 handshake, first SIGTERM", false, false, "Waiting for the UPS (attempt 1 of 3)",
     std::chrono::milliseconds(1800)},
    {"USB transfer, second SIGTERM", true, true, "3 Wr", std::chrono::milliseconds(300)},
    {"RS232 transfer, second SIGTERM", false, true, "3 Wr", std::chrono::milliseconds(300)},
};

struct Figures {
    std::vector<double> ms;
    std::string problem;
    void Print(const char* name) const
    {
        if (!problem.empty() || ms.empty()) {
            std::printf("| %s | failed: %s | |\n", name, problem.c_str());
            return;
        }
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        std::printf("| %s | %.1f | %.1f |\n", name, sorted[sorted.size() / 2], sorted.back());
        std::fflush(stdout);
    }
};

void CopyFile(const fs::path& from, const fs::path& to)
{
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

void WriteConfig(const fs::path& folder, const std::string& comPath)
{
    std::ifstream in(kSamples / "IAPConfigFile.ini", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!comPath.empty())
        text += "\n[PORTS]\nCOM1=" + comPath + "\n";
    std::ofstream out(folder / "IAPConfigFile.ini", std::ios::binary);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write the configuration");
}

bool ReadUntil(ChildProcess& tool, const std::string& wanted)
{
    std::string line;
    while (tool.ReadLine(line))
        if (line == wanted)
            return true;
    return false;
}

// One korvan-cli run: the time from the last stop signal to the exit, in ms; negative
// (and `problem` set) when the run went otherwise.
double RunOnce(const Case& c, const fs::path& folder, const std::string& cli, std::string& problem)
{
    std::unique_ptr<CPtyUpsServer> ups;
    std::vector<std::string> args{cli, "--workdir", folder.string(), "--file", (folder / "ups-fw.S19").string()};
    if (c.usb) {
        args.insert(args.end(),
                    {"--interface", "USB", c.inTransfer ? "--simulate-ups=lose-answer=3" : "--simulate-ups=silent"});
        WriteConfig(folder, "");
    } else {
        PtyUpsOptions options;
        options.device.recordSize = 16;
        if (c.inTransfer)
            options.device.faults.loseAnswerTo = 3;
        else
            options.device.faults.silent = true;
        ups = std::make_unique<CPtyUpsServer>(options);
        ups->Start();
        args.insert(args.end(), {"--interface", "COM1"});
        WriteConfig(folder, ups->SlavePath());
    }
    ChildSpec spec;
    spec.argv = args;
    spec.inputFromNull = true;
    ChildProcess tool(spec);
    if (!ReadUntil(tool, c.waitingLine)) {
        problem = std::string("no \"") + c.waitingLine + "\" line";
        return -1;
    }
    std::this_thread::sleep_for(c.into);
    if (c.inTransfer) {
        tool.Signal(SIGTERM);
        if (!ReadUntil(tool, "SIGTERM received: Cancel Update")) {
            problem = "the first SIGTERM was not served";
            return -1;
        }
    }
    const auto stop = Clock::now();
    tool.Signal(SIGTERM);
    const int status = tool.Wait();
    const double ms = Ms(Clock::now() - stop).count();
    if (status != kExitCancelled) {
        problem = "korvan-cli ended with status " + std::to_string(status);
        return -1;
    }
    return ms;
}

Figures RunCase(const Case& c, const fs::path& folder, const std::string& cli, int runs)
{
    Figures f;
    for (int i = 0; i < runs; ++i) {
        const double ms = RunOnce(c, folder, cli, f.problem);
        if (ms < 0)
            break;
        f.ms.push_back(ms);
    }
    return f;
}

Figures RunHidRaw(const fs::path& folder, int runs)
{
    Figures f;
    const fs::path dev = folder / "dev";
    fs::create_directories(dev);
    const fs::path node = dev / "hidraw1";
    if (::mkfifo(node.c_str(), 0600) != 0) {
        f.problem = "mkfifo failed";
        return f;
    }
    // The kernel's side: held open so that the node reads as silent, not as hung up.
    const int peer = ::open(node.c_str(), O_RDWR | O_NONBLOCK);
    CHidRawBus bus(kSysfs, dev);
    for (int i = 0; i < runs && f.problem.empty(); ++i) {
        auto device = bus.Open(node.string());
        if (!device) {
            f.problem = "cannot open the node: " + bus.OpenError();
            break;
        }
        CWaitInterrupt interrupt;
        device->SetInterrupt(interrupt);
        Clock::time_point returned;
        int result = 0;
        std::thread reader([&] {
            std::array<std::uint8_t, 65> in{};
            result = device->ReadReport(in.data(), in.size(), std::chrono::seconds(3));
            returned = Clock::now();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto raised = Clock::now();
        interrupt.Raise();
        reader.join();
        if (result != -1 || device->LastError() != ECANCELED)
            f.problem = "the read was not interrupted";
        else
            f.ms.push_back(Ms(returned - raised).count());
    }
    if (peer >= 0)
        ::close(peer);
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    std::string cli = KORVAN_CLI_PATH;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--cli" && i + 1 < argc)
            cli = argv[++i];
        else {
            std::fprintf(stderr, "usage: bench_cancel [--runs N] [--cli PATH]\n");
            return 2;
        }
    }
    std::string pattern = (fs::temp_directory_path() / "bench-cancel-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path folder = pattern;
    bool ok = true;
    try {
        for (const char* name : {"ups-fw.S19", "ups-fw.pub", "ups-fw.sig"})
            CopyFile(kSamples / name, folder / name);
        std::printf("| stop | median ms | largest ms |\n|---|---|---|\n");
        for (const Case& c : kCases) {
            const Figures f = RunCase(c, folder, cli, runs);
            f.Print(c.name);
            ok = ok && f.problem.empty();
        }
        const Figures raw = RunHidRaw(folder, runs * 4);
        raw.Print("hidraw read, interrupt to return");
        ok = ok && raw.problem.empty();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_cancel: %s\n", e.what());
        ok = false;
    }
    std::printf("goal: <= 100 ms\n");
    std::error_code error;
    fs::remove_all(folder, error);
    return ok ? 0 : 1;
}
