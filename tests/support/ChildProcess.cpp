// SPDX-License-Identifier: MIT
#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <stdexcept>
#include <cstdlib>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts programs with posix_spawn, leads their output to a pipe, a pseudo-terminal or a file, and
// turns their end into a single number. The constructor prepares everything and spawns; ReadLine
// and ReadAll then take the output from m_out, with m_pending holding what was read but not yet
// handed out. A negative m_status means that the child has not been reaped, and signals are sent
// only in that state. Wait reads the output to its end before it reaps, and the helpers at the
// bottom build on that to run a whole command.
extern char** environ;

namespace {

// A folder of this test process's own, removed when it ends: the update history of the
// programs it starts goes there unless the test names another, so that no test reads what an
// earlier or a parallel one recorded of a pseudo-terminal with the same number, and none
// writes to the machine's own history.
class ChildrenStateFolder {
public:
    ChildrenStateFolder()
    {
        // A writable array, because mkdtemp replaces the X characters in place. If it fails,
        // m_path stays empty and the destructor removes nothing.
        char pattern[] = "/tmp/korvan-test-state-XXXXXX";
        if (::mkdtemp(pattern))
            m_path = pattern;
    }
    ~ChildrenStateFolder()
    {
        std::error_code ignored;
        // The overload with an error code does not throw for file system errors, which would
        // otherwise end the process from within a destructor.
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    // A copy would remove the folder while the original still uses it.
    ChildrenStateFolder(const ChildrenStateFolder&) = delete;
    ChildrenStateFolder& operator=(const ChildrenStateFolder&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Compares the equals sign as well, so PATH matches "PATH=/bin" but not "PATHEXT=x".
bool Names(const std::string& entry, const std::string& name) { return entry.compare(0, name.size() + 1, name + "=") == 0; }

// Builds the child's environment from this process's own and the added entries, where an added
// entry wins over an inherited one of the same name. The state folder is supplied only if neither
// of them names one; being static, it is created at first need, shared by later children and
// removed at exit.
std::vector<std::string> EnvironmentWith(std::vector<std::string> added)
{
    const std::string state = "KORVAN_STATE_DIR";
    bool stateNamed = std::getenv(state.c_str()) != nullptr;
    for (const std::string& a : added)
        stateNamed = stateNamed || Names(a, state);
    if (!stateNamed) {
        static const ChildrenStateFolder folder;
        added.push_back(state + "=" + folder.Path());
    }
    std::vector<std::string> all;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& a : added)
            replaced = replaced || Names(a, name);
        // An inherited entry that is also added gets dropped rather than left in front, since a
        // lookup by name usually returns the first match.
        if (!replaced)
            all.push_back(entry);
    }
    all.insert(all.end(), added.begin(), added.end());
    return all;
}

// The pointers lead into the caller's strings, which must stay alive and unchanged while they are
// in use. The null pointer at the end is how the spawn finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The spawn's file actions and attributes, released however the spawn ends.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

// Follows the shell's convention: an exit code as it is, a signal as 128 plus its number, so
// SIGKILL (9) gives 137.
int ExitStatus(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 255;
}

} // namespace

ChildProcess::ChildProcess(const ChildSpec& spec)
{
    if (spec.argv.empty())
        throw std::runtime_error("no program to start");
    SpawnSetup setup;
    // With output inherited or sent to a file both stay -1, and reading then reports the end at
    // once.
    int pipeFds[2] = {-1, -1};
    std::string terminal;
    if (spec.output == ChildSpec::Output::Pipe) {
        // Close-on-exec keeps both ends out of the started program; the copy that dup2 makes as
        // its standard output does not have the flag and stays open.
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        posix_spawn_file_actions_adddup2(&setup.actions, pipeFds[1], STDOUT_FILENO);
    } else if (spec.output == ChildSpec::Output::Terminal) {
        pipeFds[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (pipeFds[0] < 0 || ::grantpt(pipeFds[0]) != 0 || ::unlockpt(pipeFds[0]) != 0) {
            if (pipeFds[0] >= 0)
                ::close(pipeFds[0]);
            throw std::runtime_error(std::string("pseudo-terminal: ") + std::strerror(errno));
        }
        // Opened by the new session's leader, the terminal becomes its controlling one.
        terminal = ::ptsname(pipeFds[0]);
        // File actions run in the order they were added, after the new session has been made. The
        // terminal is opened as standard input and copied to standard output from there.
        posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, terminal.c_str(), O_RDWR, 0);
        posix_spawn_file_actions_adddup2(&setup.actions, STDIN_FILENO, STDOUT_FILENO);
    } else if (spec.output == ChildSpec::Output::File) {
        // Not closed on exec: a closed standard output is taken by the program's next open(),
        // and a daemon's later redirection of its standard files to /dev/null would put
        // /dev/null in place of, say, the serial port it opened.
        posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, spec.outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    // Has to follow the output's action, because dup2 copies whatever standard output is at that
    // moment.
    if (spec.errors == ChildSpec::Errors::WithOutput && spec.output != ChildSpec::Output::Inherit)
        posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);
    else if (spec.errors == ChildSpec::Errors::Discard)
        posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Added last, so it also replaces a terminal on standard input; the output's copy of the
    // terminal is made by then and stays.
    if (spec.inputFromNull)
        posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    // Ignored signals and the signal mask survive an exec. Resetting both gives the child the same
    // start whatever the test process or its parent had set.
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&setup.attributes, &all);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (spec.output == ChildSpec::Output::Terminal)
        flags |= POSIX_SPAWN_SETSID;
    // Group 0 means a new group whose number is the child's own process id.
    if (spec.ownProcessGroup) {
        posix_spawnattr_setpgroup(&setup.attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    if (spec.realTime) {
        sched_param priority{};
        priority.sched_priority = 1;
        posix_spawnattr_setschedpolicy(&setup.attributes, SCHED_FIFO);
        posix_spawnattr_setschedparam(&setup.attributes, &priority);
        flags |= POSIX_SPAWN_SETSCHEDULER;
    }
    // An attribute set above takes effect only if its flag is given here.
    posix_spawnattr_setflags(&setup.attributes, flags);

    // The spawn wants writable strings, so these copies are made, and they have to live until it
    // returns.
    std::vector<std::string> args = spec.argv;
    std::vector<std::string> env = EnvironmentWith(spec.environment);
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);
    const auto spawn = spec.searchPath ? ::posix_spawnp : ::posix_spawn;
    const int error = spawn(&m_pid, argv[0], &setup.actions, &setup.attributes, argv.data(), envp.data());
    // The parent must give up its writing end: as long as one is open, reading would not report
    // the end of the output.
    if (pipeFds[1] >= 0)
        ::close(pipeFds[1]);
    // Stored before the error check so that CloseOutput can release it. The destructor does not
    // run for a constructor that throws.
    m_out = pipeFds[0];
    if (error != 0) {
        CloseOutput();
        m_pid = -1;
        throw std::runtime_error("cannot start " + spec.argv[0] + ": " + std::strerror(error));
    }
}

// A child that was not waited for is killed and then reaped, so no zombie remains. Its output is
// closed unread, as SIGKILL ends it even in the middle of a write.
ChildProcess::~ChildProcess()
{
    if (m_pid > 0 && m_status < 0) {
        ::kill(m_pid, SIGKILL);
        CloseOutput();
        Reap();
    }
    CloseOutput();
}

// Once the child is reaped, the system may give its process id to another program, so nothing is
// sent any more.
void ChildProcess::Signal(int signal) const
{
    if (m_pid > 0 && m_status < 0)
        ::kill(m_pid, signal);
}

// Returns lines without their "\n" and records each in m_lines. For "ab\ncd" followed by the end
// it gives "ab", then "cd", then false. Only "\n" is cut off; a "\r" that a terminal puts before
// it stays. A read error other than an interruption counts as the end.
bool ChildProcess::ReadLine(std::string& line)
{
    for (;;) {
        const std::size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            m_lines.push_back(line);
            return true;
        }
        char buffer[4096];
        const ssize_t n = m_out >= 0 ? ::read(m_out, buffer, sizeof buffer) : 0;
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (m_pending.empty())
                return false;
            line = std::move(m_pending);
            m_pending.clear();
            m_lines.push_back(line);
            return true;
        }
        m_pending.append(buffer, static_cast<std::size_t>(n));
    }
}

// Begins with what ReadLine had left over. Text taken here is not recorded in m_lines.
std::string ChildProcess::ReadAll()
{
    std::string text = std::move(m_pending);
    m_pending.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = m_out >= 0 ? ::read(m_out, buffer, sizeof buffer) : 0;
        if (n > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        else if (!(n < 0 && errno == EINTR))
            return text; // a terminal says EIO once the child and its copies are gone
    }
}

void ChildProcess::CloseOutput()
{
    if (m_out >= 0)
        ::close(m_out);
    m_out = -1;
}

// An interrupted wait is repeated. Any other failure, for instance when WaitForEveryChild has
// already collected this child, sets 255 so that the child still counts as ended.
void ChildProcess::Reap()
{
    int status = 0;
    while (::wait4(m_pid, &status, 0, &m_usage) < 0)
        if (errno != EINTR) {
            m_status = 255;
            return;
        }
    m_status = ExitStatus(status);
}

// Reading comes first because a child facing a full pipe would block and not exit. Later calls
// return the stored status.
int ChildProcess::Wait()
{
    if (m_status < 0) {
        std::string line;
        while (ReadLine(line)) {}
        Reap();
    }
    return m_status;
}

// Watches for the end without reaping, so Wait can still collect the status. A process descriptor
// becomes readable when the process ends. The time left is worked out anew after an interruption;
// with less than a millisecond left the answer is false without polling.
bool ChildProcess::EndsBy(Clock::time_point deadline) const
{
    if (m_status >= 0)
        return true;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0));
    if (pidfd < 0)
        return false;
    int ready = 0;
    do {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd fd{pidfd, POLLIN, 0};
        ready = left.count() > 0 ? ::poll(&fd, 1, static_cast<int>(left.count())) : 0;
    } while (ready < 0 && errno == EINTR);
    ::close(pidfd);
    return ready > 0;
}

// The deadline decides only whether SIGKILL follows. Either way Wait collects the remaining output
// and the status, which is 143 for a child ended by SIGTERM (15).
int ChildProcess::Stop(std::chrono::milliseconds grace)
{
    Signal(SIGTERM);
    if (!EndsBy(Clock::now() + grace))
        Signal(SIGKILL);
    return Wait();
}

std::string ProgramRun::Text() const
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The lines are taken after Wait, which is what reads them.
ProgramRun RunToEnd(const ChildSpec& spec)
{
    ChildProcess child(spec);
    ProgramRun run;
    run.exitCode = child.Wait();
    run.lines = child.Lines();
    return run;
}

ProgramRun RunShell(const std::string& command, ChildSpec::Errors errors)
{
    ChildSpec spec;
    spec.argv = {"/bin/sh", "-c", command};
    spec.errors = errors;
    return RunToEnd(spec);
}

// Collects any child of this process, including those that a ChildProcess object still stands for,
// and stops when waitpid has none left to report.
std::vector<int> WaitForEveryChild()
{
    std::vector<int> statuses;
    int status = 0;
    while (::waitpid(-1, &status, 0) > 0)
        statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return statuses;
}

// Blocks until a line begins with the prefix or the output ends. The lines passed over are
// consumed, but remain recorded in the child.
bool ReadUntilLine(ChildProcess& tool, const std::string& prefix)
{
    std::string line;
    while (tool.ReadLine(line))
        if (line.rfind(prefix, 0) == 0)
            return true;
    return false;
}
