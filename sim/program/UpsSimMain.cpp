// SPDX-License-Identifier: MIT
// ups-sim: the simulated UPS on a pseudo-terminal, for ./run, the benchmarks and anyone
// who wants a peer for korvan-cli. See --help.

#include "FirmwareFile.h"
#include "PowerStatusFile.h"
#include "UpsSimOptions.h"
#include "StandardDescriptors.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <thread>

namespace {

// The switch has no default, so a compiler can warn when a kind is added without a name here.
const char* KindName(UpsMessage::Kind kind)
{
    switch (kind) {
    case UpsMessage::Kind::FlashCommand: return "flash command";
    case UpsMessage::Kind::BaudCommand: return "baud rate command";
    case UpsMessage::Kind::DataFrame: return "data frame";
    case UpsMessage::Kind::EndFrame: return "end frame";
    case UpsMessage::Kind::Query: return "query";
    }
    return "message";
}

// Makes an answer fit on one trace line: a line feed comes out as \x0A. A backslash passes
// unchanged, so the result is for reading and cannot be converted back without doubt.
std::string Printable(const std::string& text)
{
    std::string out;
    // The loop variable is unsigned so that bytes from 0x80 up print as two digits; a negative
    // char would be widened to an int with leading F digits.
    for (unsigned char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c >= 0x20 && c < 0x7F)
            out += static_cast<char>(c);
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// Handed to the server as its observer under --trace. It writes to standard error because standard
// output carries the slave's path for scripts to read.
void Trace(const UpsMessage& m)
{
    std::fprintf(stderr, "ups-sim: %s", KindName(m.kind));
    if (m.kind == UpsMessage::Kind::DataFrame)
        std::fprintf(stderr, " %d at 0x%06X", m.record, m.address);
    std::fprintf(stderr, " (%zu bytes)", m.bytes.size());
    if (!m.answer.empty())
        std::fprintf(stderr, " -> \"%s\"", Printable(m.answer).c_str());
    if (!m.problem.empty())
        std::fprintf(stderr, " [%s]", m.problem.c_str());
    std::fprintf(stderr, "\n");
}

bool MakeLink(const std::string& link, const std::string& target)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // symlink_status looks at the link itself and not at its target, so a dangling link left by an
    // earlier run is found and replaced, while a regular file or a directory is refused.
    const fs::file_status status = fs::symlink_status(link, error);
    if (fs::exists(status) && !fs::is_symlink(status)) {
        std::fprintf(stderr, "ups-sim: %s exists and is not a symbolic link\n", link.c_str());
        return false;
    }
    fs::remove(link, error);
    // This overwrites any error from the removal. Nothing is lost by that, as creating the link
    // fails too when the old one is still in place.
    fs::create_symlink(target, link, error);
    if (error) {
        std::fprintf(stderr, "ups-sim: cannot link %s: %s\n", link.c_str(), error.message().c_str());
        return false;
    }
    return true;
}

// Removes the link only while it still points at this run's slave, since another instance given
// the same path may have replaced it in the meantime.
void RemoveLink(const std::string& link, const std::string& target)
{
    std::error_code error;
    if (std::filesystem::is_symlink(link, error) && std::filesystem::read_symlink(link, error) == target)
        std::filesystem::remove(link, error);
}

// A binary dump takes the range asked for, else the written span. With neither, the file is still
// created, but empty. S-records ignore the range.
bool WriteDump(const UpsSimOptions& options, const CUpsFlash& flash)
{
    std::string bytes;
    if (options.dumpAsSRecords) {
        bytes = flash.WrittenAsSRecords();
    } else {
        auto range = options.dumpRange ? options.dumpRange : flash.WrittenSpan();
        if (range) {
            const std::vector<std::uint8_t> data = flash.Dump(range->first, range->second);
            bytes.assign(data.begin(), data.end());
        }
    }
    std::ofstream out(options.dumpPath, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Tested after close, which flushes, so that an error showing only then, such as a full disk,
    // is still reported.
    if (!out) {
        std::fprintf(stderr, "ups-sim: cannot write %s\n", options.dumpPath.c_str());
        return false;
    }
    return true;
}

void Summary(const UpsResults& r, int undelivered)
{
    std::fprintf(stderr,
                 "ups-sim: %d flash command(s), %d baud rate command(s), %d frame(s) programmed, %d refused, "
                 "end frame %s%s\n",
                 r.flashCommands, r.baudCommands, r.framesAccepted, r.framesRefused,
                 r.endFrameSeen ? "seen" : "not seen", r.hungUp ? ", hung up" : "");
    std::fprintf(stderr, "ups-sim: application started %d time(s), last with firmware version \"%s\"\n",
                 r.applicationStarts, r.version.c_str());
    if (r.bytesGarbledIn > 0 || r.bytesGarbledOut > 0)
        std::fprintf(stderr, "ups-sim: %d byte(s) came and %d went at the wrong speed\n", r.bytesGarbledIn,
                     r.bytesGarbledOut);
    for (const std::string& error : r.protocolErrors)
        std::fprintf(stderr, "ups-sim: protocol error: %s\n", error.c_str());
    if (undelivered > 0)
        std::fprintf(stderr, "ups-sim: %d answer(s) could not be delivered\n", undelivered);
}

} // namespace

// Firmware and power source go into the settings before the server is built from them. The main
// thread then only waits: the server ends by itself or the signal thread asks it to. After that
// the order is stop, remove the link, print the summary and write the dump, so results and flash
// are read once the server has been stopped.
int main(int argc, char** argv)
{
    if (!OpenClosedStandardDescriptors())
        return 1;
    UpsSimOptions options;
    if (auto exitCode = ParseUpsSimOptions(argc, argv, options))
        return *exitCode;

    // The signals go to one waiting thread, which asks the server to stop; every thread
    // started from here on inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    sigaddset(&stopSignals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    UpsSettings& device = options.server.device;
    if (!options.firmwarePath.empty()) {
        std::string error;
        if (!LoadFirmwareFile(options.firmwarePath, device.firmware, error)) {
            std::fprintf(stderr, "ups-sim: %s\n", error.c_str());
            return 1;
        }
    }
    // The lambda holds its own copy of the path and reads the file anew at each call, so an edit
    // takes effect without a restart.
    if (!options.statusPath.empty())
        device.power = [path = options.statusPath] { return ReadPowerStatusFile(path); };

    CPtyUpsServer server(options.server);
    server.SetExitAfterUpdate(options.exitAfterUpdate);
    if (options.trace)
        server.SetObserver(Trace);
    try {
        server.Start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ups-sim: %s\n", e.what());
        return 1;
    }
    // Being refused real-time priority is only a warning; the server runs on without it.
    if (options.server.realTime && !server.RealTime())
        std::fprintf(stderr, "ups-sim: no real-time priority granted; paced answers may come late on a busy machine\n");
    // The link is made before the path is printed, so a script that waits for the first line of
    // output can use either name at once.
    if (!options.linkPath.empty() && !MakeLink(options.linkPath, server.SlavePath()))
        return 1;
    std::printf("%s\n", server.SlavePath().c_str());
    // Standard output to a pipe is fully buffered; without the flush, a reader waiting for the
    // path would get nothing until the program ends.
    std::fflush(stdout);

    // sigwait needs these signals blocked, as they are by now. It takes them in an ordinary
    // thread, so RequestStop is not called from a signal handler.
    std::thread signalWaiter([&server, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server.RequestStop();
    });

    server.WaitUntilFinished();
    // SIGUSR1 only ends the waiter when the server finished by itself.
    pthread_kill(signalWaiter.native_handle(), SIGUSR1);
    // The waiter holds a reference to the server, so it must be gone before main returns and the
    // server is destroyed. When a stop signal had already released it, the extra SIGUSR1 does no
    // harm because it is blocked.
    signalWaiter.join();
    server.Stop();
    if (!options.linkPath.empty())
        RemoveLink(options.linkPath, server.SlavePath());
    Summary(server.Results(), server.UndeliveredAnswers());
    // A dump that cannot be written turns an otherwise good run into exit status 1, after the
    // summary is out.
    if (!options.dumpPath.empty() && !WriteDump(options, server.Flash()))
        return 1;
    return 0;
}
