// SPDX-License-Identifier: MIT
// Who has a port open, by its node or by any link to it.

#include "DeviceAdvice.h"
#include "PortHolders.h"
#include "SerialPtyPair.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;

namespace {

TEST(PortHolders, FindsTheProcessesThatHoldTheDevice)
{
    SerialPtyPair pty;
    TempFolder folder;
    const auto link = folder.Path() / "by-id-link";
    std::filesystem::create_symlink(pty.Path(), link);
    EXPECT_THAT(FindPortHolders(pty.Path()), IsEmpty());

    // A child holds the port open and waits; this process's own descriptors do not count.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(pty.Path().c_str(), O_RDWR | O_NOCTTY);
        (void)!::write(ready[1], fd >= 0 ? "y" : "n", 1);
        ::pause();
        ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');

    const auto holders = FindPortHolders(link);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_THAT(holders, ElementsAre(Field(&PortHolder::pid, child)));
    EXPECT_THAT(FindPortHolders(folder.Path() / "missing"), IsEmpty());
    EXPECT_THAT(FindPortHolders(link.parent_path()), IsEmpty()); // a folder is no device
}

} // namespace

// Stopping NUT is advised for NUT's own programs only: a name that merely contains "ups"
// is not one of them.
TEST(PortHolders, AdviceForAHolderStopsNutOnlyForNutsOwnPrograms)
{
    const struct {
        const char* name;
        bool nut;
    } cases[] = {{"upsd", true},       {"upsmon", true},    {"usbhid-ups", true},    {"nutdrv_qx", true},
                 {"blazer_ser", true}, {"dummy-ups", true}, {"ups-sim", false},      {"backups", false},
                 {"cupsd", false},     {"upsd2", false},    {"ModemManager", false}, {"-ups", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(IsNutProgram(c.name), c.nut) << c.name;
        EXPECT_EQ(AdviceForHolder(c.name).find("nut-server") != std::string::npos, c.nut) << c.name;
    }
}

// A port that is no terminal is named as such: whoever else has /dev/null open (every shell
// does) is no one to end.
TEST(PortHolders, OnlyATerminalIsASerialPort)
{
    SerialPtyPair pty;
    TempFolder folder;
    folder.Write("plain", "x");
    const struct {
        std::string path;
        bool terminal;
    } cases[] = {{pty.Path(), true},
                 {"/dev/null", false},
                 {(folder.Path() / "plain").string(), false},
                 {(folder.Path() / "missing").string(), false}};
    for (const auto& c : cases)
        EXPECT_EQ(IsTerminalDevice(c.path), c.terminal) << c.path;

    const std::string why = DiagnoseSerialDevice("/dev/null");
    EXPECT_EQ(why.rfind("/dev/null is not a serial port: ", 0), 0u) << why;
    EXPECT_EQ(DiagnoseSerialDevice(pty.Path()), "");
}

// Root's group hands out far more than a port: never advised, whatever owns the device.
TEST(PortHolders, GroupAdviceNeverNamesRootsGroup)
{
    EXPECT_THAT(JoinGroupAdvice("dialout"), ::testing::HasSubstr("usermod -aG dialout"));
    for (const char* group : {"root", ""}) {
        const std::string advice = JoinGroupAdvice(group);
        EXPECT_THAT(advice, ::testing::HasSubstr("uaccess")) << group;
        EXPECT_THAT(advice, ::testing::Not(::testing::HasSubstr("usermod"))) << group;
    }
}
