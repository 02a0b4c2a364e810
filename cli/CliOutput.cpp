// SPDX-License-Identifier: MIT
#include "CliOutput.h"

#include <sys/stat.h>
#include <unistd.h>

#include "ControlText.h"
#include "KorvanVersion.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

// Passes each transcript event to the one writer that fits the output mode; the constructor
// creates at most one, and without any, plain lines are printed. Progress and update events go to
// that writer alone, apart from hints, while log lines and boxes go to the log file first. Take
// and Finish share one lock, and all writers print through WriteStdout.
CCliOutput::CCliOutput(OutputMode mode, std::optional<CLogFile> log, const std::optional<DeviceIdentity>& device,
                       bool verbose)
    : m_log(std::move(log)), m_logOnly(mode == OutputMode::LogOnly)
{
    // The writers get a callback that holds `this`, so the object must stay at its address; the
    // mutex member already rules out copying and moving.
    auto write = [this](const std::string& text) { return WriteStdout(text); };
    if (mode == OutputMode::Terminal)
        m_terminal = std::make_unique<CTerminalProgress>(write);
    if (mode == OutputMode::Json) {
        m_json = std::make_unique<CJsonEvents>(write);
        m_json->KeepFrameLines(verbose);
        m_json->Start(KORVAN_VERSION, device);
    }
    if (mode == OutputMode::Quiet)
        m_quiet = std::make_unique<CQuietOutput>(write);
}

bool CCliOutput::WriteStdout(const std::string& text)
{
    if (m_stdoutBroken)
        return false;
    // Flushing each time makes a closed pipe or full disk show up now; fputs alone could succeed
    // by filling the buffer.
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0 || std::ferror(stdout))
        m_stdoutBroken = true;
    return !m_stdoutBroken;
}

namespace {

bool StandardStreamsShared()
{
    struct stat out {
    }, err{};
    // Equal device and inode numbers mean the same open target. If a stream is closed, fstat fails
    // and the answer is false, so hints are still sent to standard error.
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 && out.st_dev == err.st_dev &&
           out.st_ino == err.st_ino;
}

} // namespace

void CCliOutput::Take(const TranscriptEvent& event)
{
    // The mutex is not recursive: WriteStdout runs with it held and must not lock it again.
    std::lock_guard lock(m_mutex);
    if (event.kind == TranscriptEvent::Kind::Progress) {
        if (m_terminal)
            m_terminal->Percent(event.value);
        if (m_json)
            m_json->Percent(event.value);
        return;
    }
    if (event.kind == TranscriptEvent::Kind::Update) {
        // Hints are for the operator even when standard output goes to a file or a parser; where
        // both go to the same place (a terminal, "2>&1") the line on standard output is enough,
        // unless --quiet leaves it out there.
        if (event.update.kind == UpdateEvent::Kind::Hint && (m_quiet || !StandardStreamsShared()))
            std::fprintf(stderr, "Hint: %s\n", EscapeControlText(event.update.text).c_str());
        if (m_terminal)
            m_terminal->Event(event.update);
        if (m_json)
            m_json->Event(event.update);
        if (m_quiet)
            m_quiet->Event(event.update);
        return;
    }
    std::string line;
    if (event.kind == TranscriptEvent::Kind::Log)
        line = event.text;
    else if (event.kind == TranscriptEvent::Kind::Box)
        line = "[" + event.caption + "] " + event.text;
    else
        return;

    // Comes before the m_logOnly return, so the file gets the lines in that mode too. The flag
    // limits the complaint to one.
    if (m_log && !m_logBroken && !m_log->WriteLine(line)) {
        m_logBroken = true;
        std::fprintf(stderr, "korvan-cli: the log file can no longer be written: %s\n", std::strerror(errno));
    }
    if (m_logOnly)
        return;
    if (m_terminal && event.kind == TranscriptEvent::Kind::Log)
        m_terminal->Line(line);
    else if (m_terminal)
        m_terminal->Say(line);
    else if (m_quiet && event.kind == TranscriptEvent::Kind::Log)
        m_quiet->Line(line, event.level);
    else if (m_quiet)
        m_quiet->Box(line);
    else if (!m_json)
        WriteStdout(line + "\n");
    else if (event.kind == TranscriptEvent::Kind::Log)
        m_json->Log(line, event.level);
    else
        m_json->Box(event.caption, event.text, event.icon);
}

void CCliOutput::Finish(const JsonResult& result)
{
    std::lock_guard lock(m_mutex);
    if (m_terminal)
        m_terminal->Finish();
    if (m_json)
        m_json->Result(result);
    if (m_quiet)
        m_quiet->Finish(result);
}
