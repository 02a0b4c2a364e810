// SPDX-License-Identifier: MIT
#include "SerialPortLock.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// A lock file holds ten digits and a newline; anything much longer is not one.
constexpr std::size_t kLockFileLimit = 64;

// Signal 0 delivers nothing and only asks whether the process exists. The test for a positive pid
// comes first because kill() takes 0 and negative numbers as process groups.
bool ProcessAlive(int pid)
{
    // EPERM: it exists, we may not signal it.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// Falls back to the path as given when it cannot be resolved, for example when the device is gone.
std::string Canonical(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(path, error);
    return error ? path : resolved.string();
}

} // namespace

// Links are resolved first, so two names for one device lead to the same lock file. /dev/ttyUSB0
// gives LCK..ttyUSB0 and /dev/pts/3 gives LCK..pts_3; outside /dev only the last path component
// counts.
std::string CSerialPortLock::LockFileName(const std::string& devicePath)
{
    const std::string device = Canonical(devicePath);
    constexpr std::string_view dev = "/dev/";
    std::string name = device.compare(0, dev.size(), dev) == 0 ? device.substr(dev.size())
                                                               : std::filesystem::path(device).filename().string();
    for (char& c : name)
        if (c == '/')
            c = '_';
    return "LCK.." + name;
}

int CSerialPortLock::LiveOwner(const std::filesystem::path& lockFile)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO of that name, and O_NOFOLLOW refuses a
    // symbolic link.
    const int fd = ::open(lockFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return 0;
    struct stat st {};
    // One byte more than is ever read, so the text is zero-terminated for strtol.
    char text[kLockFileLimit + 1] = {};
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        n = ::read(fd, text, kLockFileLimit);
    ::close(fd);
    if (n <= 0)
        return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    if (end == text || pid <= 0 || pid > 0x7FFFFFFF)
        return 0;
    return ProcessAlive(static_cast<int>(pid)) ? static_cast<int>(pid) : 0;
}

// NotMade means only that no lock file could be placed; Acquire then goes on with the flock alone.
// Held leaves the owner in m_holder.
CSerialPortLock::FileLock CSerialPortLock::TakeLockFile(const std::filesystem::path& lockFile)
{
    // Made complete under a name of our own, then linked into place in one step: nobody
    // ever sees a half-written lock, and an existing name is never overwritten.
    std::string temp = (m_folder / ("." + lockFile.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return FileLock::NotMade;
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
    // mkostemp creates the file readable by its owner only; other users' programs must be able to
    // read the pid. A short write counts as a failure, so an incomplete pid is never linked.
    const bool written = ::fchmod(fd, 0644) == 0 && ::write(fd, text, length) == length;
    ::close(fd);
    FileLock result = FileLock::NotMade;
    // The second try is for the name just freed from a stale file. If someone else takes it in
    // between, the result is Held or NotMade.
    for (int tries = 0; written && tries < 2; ++tries) {
        if (::link(temp.c_str(), lockFile.c_str()) == 0) {
            result = FileLock::Taken;
            break;
        }
        if (errno != EEXIST)
            break;
        if (const int owner = LiveOwner(lockFile)) {
            m_holder = owner;
            m_holderLockFile = lockFile;
            result = FileLock::Held;
            break;
        }
        // Stale: its process is gone (or it is not a lock file at all).
        ::unlink(lockFile.c_str());
        m_tookOverStale = true;
    }
    ::unlink(temp.c_str());
    return result;
}

// The descriptor is borrowed: it must stay open while the lock is held, and Release must run
// before the caller closes it.
bool CSerialPortLock::Acquire(int fd, const std::string& path)
{
    Release();
    m_holder = 0;
    m_holderLockFile.clear();
    m_tookOverStale = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        struct stat st {};
        if (::fstat(fd, &st) == 0)
            m_holder = FlockHolder(st.st_dev, st.st_ino);
        // m_holderLockFile is set only when the lock file, not the kernel's lock table, named the
        // holder.
        if (!m_holder && (m_holder = LiveOwner(m_folder / LockFileName(path))))
            m_holderLockFile = m_folder / LockFileName(path);
        return false;
    }
    m_fd = fd;
    if (::access(m_folder.c_str(), W_OK) != 0)
        return true; // no lock folder of ours to use: the flock alone
    const std::filesystem::path lockFile = m_folder / LockFileName(path);
    switch (TakeLockFile(lockFile)) {
    case FileLock::Taken: m_lockFile = lockFile; return true;
    // m_lockFile stays empty, so Release has no file to remove.
    case FileLock::NotMade: return true;
    case FileLock::Held: break;
    }
    ::flock(m_fd, LOCK_UN);
    m_fd = -1;
    return false;
}

// m_holder and its lock file stay as they are, so a caller can still ask who had the port after a
// failed Acquire.
void CSerialPortLock::Release()
{
    if (!m_lockFile.empty()) {
        // Removed only while it still names this process; another program may have replaced it.
        if (LiveOwner(m_lockFile) == ::getpid())
            ::unlink(m_lockFile.c_str());
        m_lockFile.clear();
    }
    if (m_fd >= 0)
        ::flock(m_fd, LOCK_UN);
    m_fd = -1;
}

// For a port that could not even be opened: with no descriptor to try flock on, the lock file is
// asked first, then the kernel's table by path.
int CSerialPortLock::FindHolder(const std::string& devicePath)
{
    m_holderLockFile.clear();
    if (const int owner = LiveOwner(m_folder / LockFileName(devicePath))) {
        m_holderLockFile = m_folder / LockFileName(devicePath);
        return owner;
    }
    struct stat st {};
    if (::stat(devicePath.c_str(), &st) != 0)
        return 0;
    return FlockHolder(st.st_dev, st.st_ino);
}

int FlockHolder(unsigned long long device, unsigned long long inode)
{
    // "1: FLOCK  ADVISORY  WRITE 1234 00:05:87 0 EOF"; waiting requests carry "->".
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        if (line.find("FLOCK") == std::string::npos || line.find("->") != std::string::npos)
            continue;
        std::istringstream fields(line);
        std::string id, kind, mode, access, where;
        int pid = 0;
        if (!(fields >> id >> kind >> mode >> access >> pid >> where))
            continue;
        unsigned major = 0, minor = 0;
        unsigned long long ino = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &ino) != 3)
            continue;
        if (ino == inode && ::makedev(major, minor) == device)
            return pid;
    }
    return 0;
}
