// SPDX-License-Identifier: MIT
#include "DeviceAdvice.h"

#include "ControlText.h"
#include "PortHolders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <grp.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Turns what the system reports about a device at this moment into one line of advice.
// DiagnoseSerialDevice runs its checks in a fixed order (the path exists, this user may read and
// write it, it is a terminal, no other program holds it), and the first one that fails decides the
// text. A permission failure goes through AccessAdvice, which compares the device's group with the
// caller's groups, and a holder's name goes through AdviceForHolder. Nothing is remembered between
// calls, so a repeated call sees the new state.
bool MemberOfGroup(unsigned gid)
{
    if (::getegid() == gid)
        return true;
    // A size of 0 asks for the count alone. A failure (-1) is clamped to an empty list, so the
    // answer is then no.
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(count, 0)));
    if (count > 0 && ::getgroups(count, groups.data()) < 0)
        return false;
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

bool IsNutProgram(const std::string& name)
{
    // NUT's daemons and the drivers that take a UPS's port: by name, since a name merely
    // containing "ups" (ups-sim, a user's backups script) says nothing.
    static const char* const kPrograms[] = {"upsd",       "upsmon",     "upsdrvctl",  "upssched",   "usbhid-ups",
                                            "blazer_ser", "blazer_usb", "genericups", "apcsmart",   "bcmxcp",
                                            "bcmxcp_usb", "powercom",   "riello_ser", "riello_usb", "tripplite_usb",
                                            "mge-shut",   "mge-utalk",  "solis",      "bestups",    "belkinunv"};
    for (const char* program : kPrograms)
        if (name == program)
            return true;
    // The name must be longer than the tail, so the subtraction cannot wrap: for "snmp-ups", 8 > 4
    // and the comparison starts at position 4.
    const auto endsWith = [&](const std::string& tail) {
        return name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    return name.rfind("nutdrv", 0) == 0 || endsWith("-ups");
}

std::string AdviceForHolder(const std::string& name)
{
    if (name == "ModemManager")
        return "stop it for the update (sudo systemctl stop ModemManager) or keep it off the adapter with "
               "ENV{ID_MM_DEVICE_IGNORE}=\"1\" in a udev rule";
    if (name == "brltty")
        return "remove it when no braille display is used (sudo apt remove brltty)";
    if (IsNutProgram(name))
        return "stop the UPS monitoring for the update (sudo systemctl stop nut-driver.target nut-server), start it "
               "again afterwards";
    // The NUT test above does not catch this name: it is not in the list and ends in "upsd", not
    // in "-ups".
    if (name == "apcupsd")
        return "stop apcupsd for the update (sudo systemctl stop apcupsd), start it again afterwards";
    return "end it, or choose another port";
}

std::string JoinGroupAdvice(const std::string& group)
{
    // The empty name comes from AccessAdvice, when the device's group ID has no entry in the group
    // database.
    if (group.empty() || group == "root")
        return "have the administrator grant this user the device: a udev rule with TAG+=\"uaccess\" for the "
               "seat's user, or GROUP= a group such as dialout that you are in";
    return "add your user to the " + group + " group (sudo usermod -aG " + group + " \"$USER\"), then log in again";
}

std::string AccessAdvice(const std::string& path)
{
    struct stat st {};
    // stat follows links, so a by-id path is judged by the group of its node. A user already in
    // that group gains nothing by joining it and gets the general answer below.
    if (::stat(path.c_str(), &st) == 0 && !MemberOfGroup(st.st_gid)) {
        // The result points to storage that later group lookups may overwrite, so the name is used
        // at once.
        const group* owner = ::getgrgid(st.st_gid);
        return JoinGroupAdvice(owner ? owner->gr_name : "");
    }
    return "run as a user who may open it";
}

bool IsTerminalDevice(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    // Pseudo-terminals have no entry in sysfs; the kernel keeps majors 136 to 143 for them.
    const unsigned major = ::major(st.st_rdev);
    if (major >= 136 && major <= 143)
        return true;
    // For a node with major 188 and minor 0 this is /sys/dev/char/188:0, whose subsystem link ends
    // in "tty" for a terminal.
    const std::filesystem::path entry =
        "/sys/dev/char/" + std::to_string(major) + ":" + std::to_string(::minor(st.st_rdev));
    std::error_code error;
    const std::filesystem::path subsystem = std::filesystem::read_symlink(entry / "subsystem", error);
    // Without sysfs nothing is known: the open's own error then speaks.
    if (error)
        return true;
    return subsystem.filename() == "tty";
}

std::string DiagnoseSerialDevice(const std::string& devicePath)
{
    // The path comes from the configuration or the command line.
    const std::string path = EscapeControlText(devicePath);
    // The system calls take devicePath as it was given; the escaped copy serves the messages only.
    struct stat st {};
    if (::stat(devicePath.c_str(), &st) != 0)
        return path + " does not exist: plug the adapter in, or name its /dev/serial/by-id path in [PORTS] or with "
                      "--port; korvan-cli --list shows the serial ports";
    if (::access(devicePath.c_str(), R_OK | W_OK) != 0) {
        // Taken now: what builds the advice may call the system again and change errno.
        const std::string why = std::strerror(errno);
        return path + ": " + why + ": " + AccessAdvice(devicePath);
    }
    if (!IsTerminalDevice(devicePath))
        return path + " is not a serial port: name the adapter's /dev/serial/by-id path in [PORTS] or with --port; "
                      "korvan-cli --list shows the serial ports";
    const std::vector<PortHolder> holders = FindPortHolders(devicePath);
    // With several holders, only the first is named and advised on.
    if (!holders.empty())
        return path + " is held by " + holders.front().name + " (PID " + std::to_string(holders.front().pid) +
               "): " + AdviceForHolder(holders.front().name);
    return {};
}
