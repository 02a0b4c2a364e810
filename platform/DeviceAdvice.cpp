// SPDX-License-Identifier: MIT
#include "DeviceAdvice.h"

#include "ControlText.h"
#include "PortHolders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

bool MemberOfGroup(unsigned gid)
{
    if (::getegid() == gid)
        return true;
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
    const auto endsWith = [&](const std::string& tail) {
        return name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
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
    if (name == "apcupsd")
        return "stop apcupsd for the update (sudo systemctl stop apcupsd), start it again afterwards";
    return "end it, or choose another port";
}

std::string JoinGroupAdvice(const std::string& group)
{
    return "add your user to the " + group + " group (sudo usermod -aG " + group + " \"$USER\"), then log in again";
}

std::string AccessAdvice(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !MemberOfGroup(st.st_gid)) {
        if (const group* owner = ::getgrgid(st.st_gid)) {
            const std::string name = owner->gr_name;
            if (name != "root")
                return JoinGroupAdvice(name);
        }
    }
    return "run as a user who may open it";
}

std::string DiagnoseSerialDevice(const std::string& devicePath)
{
    // The path comes from the configuration or the command line.
    const std::string path = EscapeControlText(devicePath);
    struct stat st {};
    if (::stat(devicePath.c_str(), &st) != 0)
        return path + " does not exist: plug the adapter in, or name its /dev/serial/by-id path in [PORTS] or with "
                      "--port; korvan-cli --list shows the serial ports";
    if (::access(devicePath.c_str(), R_OK | W_OK) != 0)
        return path + ": " + std::strerror(errno) + ": " + AccessAdvice(devicePath);
    const std::vector<PortHolder> holders = FindPortHolders(devicePath);
    if (!holders.empty())
        return path + " is held by " + holders.front().name + " (PID " + std::to_string(holders.front().pid) +
               "): " + AdviceForHolder(holders.front().name);
    return {};
}
