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
// a direct client in this process that does nothing but write each frame and read each
// answer: its ratio is the floor that the pseudo-terminal and the simulator allow.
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

#include "PtyUpsServer.h"
#include "ReflashFrame.h"
#include "SignatureSigning.h"
#include "XferSrec.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#ifndef KORVAN_CLI_PATH
#define KORVAN_CLI_PATH "korvan-cli"
#endif

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr int kBaud = 9600;
constexpr double kByteSeconds = 10.0 / kBaud;
constexpr int kRecordSize = 16;
constexpr double kGoalWire = 1.03;
constexpr double kGoalProcessor = 0.02;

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

// The child's status and resource use, or nothing when it outlived the deadline (it is
// then killed and reaped).
std::optional<std::pair<int, rusage>> WaitForChild(pid_t pid, Clock::time_point deadline)
{
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd fd{pidfd, POLLIN, 0};
            const int ready = left.count() > 0 ? ::poll(&fd, 1, static_cast<int>(left.count())) : 0;
            if (ready > 0)
                break;
            if (ready == 0 || errno != EINTR) {
                ::kill(pid, SIGKILL);
                break;
            }
        }
        ::close(pidfd);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR)
            throw std::runtime_error("wait4: " + std::string(std::strerror(errno)));
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        return std::nullopt;
    return std::make_pair(status, usage);
}

// The wire figures of the simulator's record: bytes from the first data frame to the end
// frame, the time between them, and each turnaround. False when there was no transfer.
bool MeasureTransfer(const UpsResults& results, Figures& f)
{
    // From the first data frame of the (only) update to its end frame.
    for (const std::string& e : results.protocolErrors)
        f.problems.push_back("simulator: " + e);
    if (results.framesRefused > 0)
        f.problems.push_back("simulator refused " + std::to_string(results.framesRefused) + " frame(s)");
    const std::vector<UpsMessage>& m = results.messages;
    auto first = std::find_if(m.begin(), m.end(),
                              [](const UpsMessage& x) { return x.kind == UpsMessage::Kind::DataFrame; });
    auto end = std::find_if(first, m.end(), [](const UpsMessage& x) { return x.kind == UpsMessage::Kind::EndFrame; });
    if (first == m.end() || end == m.end()) {
        f.problems.push_back("the simulator saw no complete transfer");
        return false;
    }
    const auto wire = [](std::size_t bytes) { return Seconds(static_cast<double>(bytes) * kByteSeconds); };
    const Clock::time_point transferStart = first->arrival -
                                            std::chrono::duration_cast<Clock::duration>(wire(first->bytes.size()));
    for (auto it = first; it != end + 1; ++it) {
        if (it->kind != UpsMessage::Kind::DataFrame && it->kind != UpsMessage::Kind::EndFrame) {
            f.problems.push_back("an unexpected message inside the transfer");
            continue;
        }
        f.wireBytes += static_cast<long long>(it->bytes.size() + it->answer.size());
        if (it->kind == UpsMessage::Kind::DataFrame) {
            ++f.dataFrames;
            // The answer is handed over when its last byte would be off the wire; the
            // next frame's first byte goes on the wire when the simulator reads it.
            const auto next = it + 1;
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
    std::vector<std::string> args = {options.cli, "--workdir", folder.string(),      "--interface",
                                     "COM1",      "--file",    firmwarePath.string()};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.realTimeTool) {
        sched_param priority{};
        priority.sched_priority = 1;
        posix_spawnattr_setschedpolicy(&attributes, SCHED_FIFO);
        posix_spawnattr_setschedparam(&attributes, &priority);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSCHEDULER);
    }

    const Clock::time_point started = Clock::now();
    pid_t pid = 0;
    const int spawnError = ::posix_spawn(&pid, options.cli.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawnError != 0)
        throw std::runtime_error("cannot start " + options.cli + ": " + std::strerror(spawnError));
    {
        clockid_t id{};
        std::lock_guard lock(sampleMutex);
        if (::clock_getcpuclockid(pid, &id) == 0)
            childClock = id;
    }

    // Far beyond what the update takes on the wire; only a hung tool gets there.
    const auto expected = Seconds(static_cast<double>(c.dataBytes) / kRecordSize * (kRecordSize + 7) * kByteSeconds);
    const auto deadline = started + std::chrono::duration_cast<Clock::duration>(expected * 2) +
                          std::chrono::seconds(60);
    const auto child = WaitForChild(pid, deadline);
    const Clock::time_point ended = Clock::now();
    server.Stop();

    if (!child) {
        f.problems.push_back("korvan-cli did not finish in time and was killed (see " + logPath + ")");
    } else {
        const auto& [status, usage] = *child;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            f.problems.push_back("korvan-cli did not report success (see " + logPath + ")");
        f.cpuRunSeconds = ToSeconds(usage.ru_utime) + ToSeconds(usage.ru_stime);
        f.wallRunSeconds = Seconds(ended - started).count();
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

// The protocol and nothing else, on the tool's side of the line: the flash command, then
// each record of `image` as a data frame written whole and its 2-byte answer read, then
// the end frame. Empty on success, else what went wrong.
class DirectClient {
public:
    explicit DirectClient(const std::string& slave)
        : m_fd(::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
        termios tio{};
        bool ready = m_fd >= 0 && ::tcgetattr(m_fd, &tio) == 0;
        if (ready) {
            ::cfmakeraw(&tio);
            ::cfsetspeed(&tio, B9600);
            ready = ::tcsetattr(m_fd, TCSANOW, &tio) == 0;
        }
        if (!ready) {
            if (m_fd >= 0)
                ::close(m_fd);
            throw std::runtime_error("direct client: cannot open " + slave + " as a raw tty");
        }
    }
    ~DirectClient() { ::close(m_fd); }
    DirectClient(const DirectClient&) = delete;
    DirectClient& operator=(const DirectClient&) = delete;

    std::string Update(const std::vector<std::uint8_t>& image)
    {
        if (!Write({'I', 'A', 'P', '\r'}) || Read(4) != "#FH\r")
            return "no handshake";
        for (std::size_t at = 0; at + kRecordSize + 5 <= image.size(); at += kRecordSize + 5) {
            if (!Write(BuildDataFrame(kRecordSize, false, image.data() + at)))
                return "a frame could not be written";
            if (!AnswerAccepted(Read(2).c_str()))
                return "a frame was not accepted";
        }
        return Write(EndFrame(false)) ? "" : "the end frame could not be written";
    }

private:
    bool Wait(short events)
    {
        pollfd fd{m_fd, events, 0};
        return ::poll(&fd, 1, 8000) > 0 && (fd.revents & events);
    }
    bool Write(const std::vector<std::uint8_t>& bytes)
    {
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::write(m_fd, bytes.data() + sent, bytes.size() - sent);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else if (!(n < 0 && (errno == EAGAIN || errno == EINTR)) || !Wait(POLLOUT))
                return false;
        }
        return true;
    }
    std::string Read(std::size_t count)
    {
        std::string text;
        char buffer[8];
        while (text.size() < count) {
            const ssize_t n = ::read(m_fd, buffer, std::min(sizeof buffer, count - text.size()));
            if (n > 0)
                text.append(buffer, static_cast<std::size_t>(n));
            else if (!Wait(POLLIN))
                break;
        }
        return text;
    }

    int m_fd;
};

Figures RunDirect(const std::string& name, const std::vector<std::uint8_t>& image, const Options& options)
{
    Figures f;
    f.name = name;
    f.direct = true;
    f.records = static_cast<int>(image.size() / (kRecordSize + 5));
    PtyUpsOptions serverOptions;
    serverOptions.device.recordSize = kRecordSize;
    serverOptions.paceBaud = kBaud;
    serverOptions.realTime = options.realTime;
    CPtyUpsServer server(serverOptions);
    server.Start();
    f.realTimeGranted = server.RealTime();
    std::string problem;
    {
        int policy = 0;
        sched_param normal{};
        ::pthread_getschedparam(::pthread_self(), &policy, &normal);
        if (options.realTimeTool) {
            sched_param priority{};
            priority.sched_priority = 1;
            ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority);
        }
        DirectClient client(server.SlavePath());
        problem = client.Update(image);
        ::pthread_setschedparam(::pthread_self(), policy, &normal);
    }
    if (!problem.empty())
        f.problems.push_back("direct client: " + problem);
    else if (!server.WaitForEnd(std::chrono::seconds(5)))
        f.problems.push_back("direct client: the simulator did not see the end frame");
    server.Stop();
    if (MeasureTransfer(server.Results(), f) && f.dataFrames != f.records)
        f.problems.push_back("direct client: " + std::to_string(f.dataFrames) + " frames for " +
                             std::to_string(f.records) + " records");
    return f;
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1,
                                    static_cast<std::size_t>(p * static_cast<double>(values.size())));
    return values[at];
}

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--realtime")
            options.realTime = true;
        else if (a == "--realtime-tool")
            options.realTime = options.realTimeTool = true;
        else if (a == "--keep")
            options.keep = true;
        else if (a == "--cli" && i + 1 < argc)
            options.cli = argv[++i];
        else
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--realtime] [--realtime-tool] [--keep] [--cli PATH]\n", argv[0]);
        return 2;
    }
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
            all.push_back(RunDirect(all.front().name + "*", all.front().image, options));
            std::printf("%s again by the direct client done\n", all.front().name.c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_update: %s\n", e.what());
        return 1;
    }

    std::printf("\n%-8s %7s %10s %8s %8s %9s | %11s %11s %9s %9s | %9s %9s %9s\n", "image", "frames", "wire bytes",
                "bound s", "wall s", "(a) ratio", "cpu xfer s", "(b) xfer", "(b) run", "csw/frame", "turn p50",
                "turn p99", "turn max");
    bool broken = false;
    double worstWire = 0, worstProcessor = 0;
    for (const Figures& f : all) {
        char processor[80] = "          -           -         -         -";
        if (!f.direct)
            std::snprintf(processor, sizeof processor, "%11.3f %11.4f %9.4f %9.1f", f.cpuTransferSeconds,
                          f.ProcessorTransfer(), f.ProcessorRun(),
                          static_cast<double>(f.contextSwitches) / std::max(1, f.dataFrames));
        std::printf("%-8s %7d %10lld %8.2f %8.2f %9.4f | %s | %7.0fus %7.0fus %7.0fus\n", f.name.c_str(), f.dataFrames,
                    f.wireBytes, f.boundSeconds, f.wallSeconds, f.WireRatio(), processor,
                    Percentile(f.turnaroundsUs, 0.5), Percentile(f.turnaroundsUs, 0.99),
                    Percentile(f.turnaroundsUs, 1.0));
        if (options.realTime && !f.realTimeGranted)
            std::printf("  %s: SCHED_FIFO was not granted to the simulator\n", f.name.c_str());
        for (const std::string& p : f.problems)
            std::printf("  %s: PROBLEM: %s\n", f.name.c_str(), p.c_str());
        broken = broken || !f.problems.empty();
        if (f.direct)
            continue;
        worstWire = std::max(worstWire, f.WireRatio());
        worstProcessor = std::max(worstProcessor, f.ProcessorTransfer());
    }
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
    return broken ? 1 : 0;
}
