// SPDX-License-Identifier: MIT
// One owner per serial port: the flock and the UUCP lock file that CSerialPort takes
// besides its exclusive tty, on a real pseudo-terminal, with a lock folder of the test's
// own so that parallel tests never meet.

#include "SerialPort.h"
#include "SerialPtyPair.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/wait.h>

namespace {

std::string Read(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string LockText(int pid)
{
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", pid);
    return text;
}

// A PID that no process has any more.
int DeadPid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// A child process that lives until killed; with a path, it first takes a flock on it.
struct Holder {
    explicit Holder(const std::string& flockPath = {})
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            if (!flockPath.empty()) {
                const int fd = ::open(flockPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
                    ::_exit(1);
            }
            const char byte = 1;
            if (::write(ready[1], &byte, 1) != 1)
                ::_exit(1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        if (::read(ready[0], &byte, 1) != 1)
            pid = -1;
        ::close(ready[0]);
    }
    ~Holder()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid = -1;
};

struct PortLock : ::testing::Test {
    SerialPtyPair line;
    TempFolder locks;
    CComPortMap map;
    std::filesystem::path lockFile = locks.Path() / CSerialPortLock::LockFileName(line.Path());

    void SetUp() override { map.Set(1, line.Path()); }
    void Prepare(CSerialPort& port) const
    {
        port.SetPortMap(&map);
        port.SetLockFolder(locks.Path());
    }
};

} // namespace

TEST(PortLockName, FollowsTheUucpConvention)
{
    EXPECT_EQ(CSerialPortLock::LockFileName("/dev/ttyS0"), "LCK..ttyS0");
    EXPECT_EQ(CSerialPortLock::LockFileName("/dev/ttyUSB1"), "LCK..ttyUSB1");
    SerialPtyPair pty; // /dev/pts/N
    const std::string n = pty.Path().substr(std::strlen("/dev/pts/"));
    EXPECT_EQ(CSerialPortLock::LockFileName(pty.Path()), "LCK..pts_" + n);
    // A link names the device it leads to: both names are one lock.
    TempFolder folder;
    std::filesystem::create_symlink(pty.Path(), folder.Path() / "ttyUPS");
    EXPECT_EQ(CSerialPortLock::LockFileName((folder.Path() / "ttyUPS").string()), "LCK..pts_" + n);
}

TEST_F(PortLock, OwnLockFileWhileOpenGoneAfterClose)
{
    CSerialPort port;
    Prepare(port);
    ASSERT_TRUE(port.Open(1, 9600)) << port.OpenError();
    EXPECT_EQ(Read(lockFile), LockText(::getpid()));
    EXPECT_EQ(std::filesystem::status(lockFile).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    port.Close();
    EXPECT_FALSE(std::filesystem::exists(lockFile));
    // Nothing else is left in the folder either.
    EXPECT_TRUE(std::filesystem::is_empty(locks.Path()));
}

// Another opening of the same line, in this process or any other, root or not, is
// refused before it touches the line, and learns who has it.
TEST_F(PortLock, SecondOpeningIsRefusedWithoutTouchingTheLine)
{
    CSerialPort first;
    Prepare(first);
    ASSERT_TRUE(first.Open(1, 9600));
    const termios owned = line.Settings();

    CSerialPort second;
    Prepare(second);
    EXPECT_FALSE(second.Open(1, 2400));
    EXPECT_EQ(second.BusyHolder(), ::getpid());
    EXPECT_NE(second.OpenError().find("in use"), std::string::npos) << second.OpenError();
    const termios after = line.Settings();
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&owned));
    EXPECT_TRUE(line.Exclusive());
    EXPECT_EQ(Read(lockFile), LockText(::getpid()));

    first.Close();
    EXPECT_TRUE(second.Open(1, 2400));
}

TEST_F(PortLock, StaleLockOfAProcessThatIsGoneIsTakenOver)
{
    std::ofstream(lockFile) << LockText(DeadPid());
    CSerialPort port;
    Prepare(port);
    ASSERT_TRUE(port.Open(1, 9600)) << port.OpenError();
    EXPECT_EQ(Read(lockFile), LockText(::getpid()));
}

TEST_F(PortLock, LockFileOfALiveProcessIsHonoured)
{
    Holder other;
    ASSERT_GT(other.pid, 0);
    std::ofstream(lockFile) << LockText(other.pid);
    const termios untouched = line.Settings();
    CSerialPort port;
    Prepare(port);
    EXPECT_FALSE(port.Open(1, 9600));
    EXPECT_EQ(port.BusyHolder(), other.pid);
    EXPECT_EQ(Read(lockFile), LockText(other.pid));
    const termios after = line.Settings();
    EXPECT_EQ(std::memcmp(&after, &untouched, sizeof untouched), 0);
    EXPECT_FALSE(line.Exclusive());
}

TEST_F(PortLock, FlockOfAnotherProcessIsFoundWithoutALockFile)
{
    Holder other(line.Path());
    ASSERT_GT(other.pid, 0);
    CSerialPort port;
    Prepare(port);
    EXPECT_FALSE(port.Open(1, 9600));
    EXPECT_EQ(port.BusyHolder(), other.pid);
    EXPECT_FALSE(std::filesystem::exists(lockFile));
}

// The lock folder is writable by everyone: a link planted under the lock's name is not
// written through, and whatever it points at stays as it was.
TEST_F(PortLock, PlantedLinkIsReplacedNotFollowed)
{
    const std::filesystem::path victim = locks.Path() / "victim";
    std::ofstream(victim) << "keep me\n";
    std::filesystem::create_symlink(victim, lockFile);
    CSerialPort port;
    Prepare(port);
    ASSERT_TRUE(port.Open(1, 9600)) << port.OpenError();
    EXPECT_FALSE(std::filesystem::is_symlink(lockFile));
    EXPECT_EQ(Read(lockFile), LockText(::getpid()));
    EXPECT_EQ(Read(victim), "keep me\n");
    port.Close();
    EXPECT_EQ(Read(victim), "keep me\n");
}

// Without a lock folder to write in, the flock alone keeps the port to one owner.
TEST_F(PortLock, WithoutALockFolderTheFlockStillHolds)
{
    CSerialPort first;
    first.SetPortMap(&map);
    first.SetLockFolder(locks.Path() / "missing");
    ASSERT_TRUE(first.Open(1, 9600)) << first.OpenError();
    CSerialPort second;
    second.SetPortMap(&map);
    second.SetLockFolder(locks.Path() / "missing");
    EXPECT_FALSE(second.Open(1, 9600));
    EXPECT_EQ(second.BusyHolder(), ::getpid());
}
