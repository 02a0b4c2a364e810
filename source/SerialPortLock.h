// SPDX-License-Identifier: MIT
#pragma once
// One owner per serial port, whoever the other program is and whatever its rights. An
// exclusive tty (TIOCEXCL) does not bind root, so the port is also taken with an
// exclusive flock on the open device, and with the UUCP lock file of the Linux
// convention (/var/lock/LCK..ttyS0 holding the owner's PID as "%10d\n") that other
// serial programs honour. A lock file whose process is gone is stale and removed.
//
// The lock folder is writable by others: a lock file is read without following links and
// never written through; ours is made under a name of our own and linked into place.

#include <filesystem>
#include <string>

class CSerialPortLock {
public:
    static constexpr const char* kDefaultFolder = "/var/lock";

    explicit CSerialPortLock(std::filesystem::path folder = kDefaultFolder) : m_folder(std::move(folder)) {}
    ~CSerialPortLock() { Release(); }
    CSerialPortLock(const CSerialPortLock&) = delete;
    CSerialPortLock& operator=(const CSerialPortLock&) = delete;

    void SetFolder(std::filesystem::path folder) { m_folder = std::move(folder); }

    // Takes both locks for the device `path`, open as `fd`. Where the lock folder is not
    // writable only the flock is taken. False when another process holds either; then
    // Holder() names it when it can be found.
    bool Acquire(int fd, const std::string& path);
    // Gives both up; the lock file goes only while it still names this process.
    void Release();

    // The process that holds the port, 0 when unknown.
    int Holder() const { return m_holder; }
    // Whether the last Acquire took the place of a lock file whose process had gone: that
    // process may have left the tty's exclusive flag behind as well.
    bool TookOverStaleLock() const { return m_tookOverStale; }
    // The lock file that named that process, when it was a lock file; empty otherwise.
    const std::filesystem::path& HolderLockFile() const { return m_holderLockFile; }
    // The lock file's name for a device: LCK.. and the device's name under /dev, with
    // '/' as '_' (/dev/ttyS0 gives LCK..ttyS0, /dev/pts/3 gives LCK..pts_3).
    static std::string LockFileName(const std::string& devicePath);
    // Who holds a device that could not be had: the live owner named by its lock file, or
    // a process holding a flock on it; 0 when neither is found.
    int FindHolder(const std::string& devicePath);

private:
    enum class FileLock { Taken, Held, NotMade };
    FileLock TakeLockFile(const std::filesystem::path& lockFile);
    // The live process a lock file names; 0 when the file is missing, unreadable or stale.
    static int LiveOwner(const std::filesystem::path& lockFile);

    std::filesystem::path m_folder;
    std::filesystem::path m_lockFile; // made by us; empty when none
    int m_fd = -1;                    // flocked by us
    int m_holder = 0;
    std::filesystem::path m_holderLockFile;
    bool m_tookOverStale = false;
};

// The PID of a process holding a flock on the file with this device and inode number, 0
// when none does (read from /proc/locks).
int FlockHolder(unsigned long long device, unsigned long long inode);
