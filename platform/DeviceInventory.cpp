// SPDX-License-Identifier: MIT
#include "DeviceInventory.h"

#include <libudev.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

// Lists the serial ports and HID devices through libudev, without opening any of them.
// TakeDeviceInventory walks the "tty" and "hidraw" subsystems with ForEach, whose visitor fills
// one entry per device from the helpers for links, driver, USB identity and access, and then sorts
// both lists. Objects created here are released by this deleter, while parents and strings
// obtained from a device are borrowed and must be copied before it goes.
struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
// Only for references this code owns. A parent device is borrowed from its child, and wrapping it
// here would release it twice.
template <typename T> using UdevPtr = std::unique_ptr<T, UdevDeleter>;

// libudev returns null for a missing value, and building a std::string from null is undefined.
std::string Text(const char* text) { return text ? text : ""; }

std::optional<std::uint16_t> Hex16(const char* text)
{
    if (!text || !*text)
        return std::nullopt;
    char* end = nullptr;
    // strtoul sets errno on failure but does not clear it on success, so an old value would look
    // like an error.
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 16);
    // The whole text must be a number that fits 16 bits: "0403" gives 0x0403, while "0403x" stops
    // at the x and "10000" is 65536, one too many.
    if (errno != 0 || *end != '\0' || value > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// The USB device above an interface's node; its parent pointer is owned by `device`.
std::optional<UsbIdentity> UsbIdentityOf(udev_device* device)
{
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    if (!usb)
        return std::nullopt;
    const auto vid = Hex16(udev_device_get_sysattr_value(usb, "idVendor"));
    const auto pid = Hex16(udev_device_get_sysattr_value(usb, "idProduct"));
    // Without both IDs the device counts as having no USB identity, rather than one with zeros in
    // it.
    if (!vid || !pid)
        return std::nullopt;
    return UsbIdentity{*vid, *pid, Text(udev_device_get_sysattr_value(usb, "serial")),
                       Text(udev_device_get_sysattr_value(usb, "product")), Text(udev_device_get_sysname(usb))};
}

// Asked of the kernel (mode bits and ACLs, as udev's uaccess sets them) without opening the
// device: opening a serial port raises its modem lines, which some devices take as a reset.
std::string AccessProblem(const std::string& node)
{
    // Reading and writing are asked for together, so a node that is only readable is reported as a
    // problem too.
    if (::access(node.c_str(), R_OK | W_OK) == 0)
        return {};
    return std::strerror(errno);
}

// The first of the node's links whose path holds `kind` ("/dev/serial/by-id/", "/by-id/").
std::string ByIdLink(udev_device* device, const char* kind)
{
    auto isById = [kind](const std::string& name) {
        return name.rfind("/dev/", 0) == 0 && name.find(kind) != std::string::npos;
    };
    for (udev_list_entry* link = udev_device_get_devlinks_list_entry(device); link;
         link = udev_list_entry_get_next(link)) {
        const std::string name = Text(udev_list_entry_get_name(link));
        if (isById(name))
            return name;
    }
    // The same links as the event announced them, where no udev database holds them.
    const std::string links = Text(udev_device_get_property_value(device, "DEVLINKS"));
    // Splits at spaces: in "/dev/a /dev/b" the first name ends at 6 and the next begins at 7. The
    // last one ends at the size, 13, so begin becomes 14 and the loop stops.
    for (std::size_t begin = 0; begin < links.size();) {
        std::size_t end = links.find(' ', begin);
        if (end == std::string::npos)
            end = links.size();
        const std::string name = links.substr(begin, end - begin);
        if (isById(name))
            return name;
        begin = end + 1;
    }
    return {};
}

// The driver behind the port: the first one up the device tree, past the serial core's own
// "port" and "ctrl" devices (ftdi_sio, cp210x, cdc_acm, serial…).
std::string DriverOf(udev_device* device)
{
    // The search starts at the parent, so a driver set on the device itself is not considered. The
    // parents stay valid as long as `device` does.
    for (udev_device* parent = udev_device_get_parent(device); parent; parent = udev_device_get_parent(parent)) {
        const std::string driver = Text(udev_device_get_driver(parent));
        if (!driver.empty() && driver != "port" && driver != "ctrl")
            return driver;
    }
    return {};
}

// Calls `visit` for each device of the subsystem that has a node and returns an empty string, or
// the error text when the listing itself fails. The device is released after each visit, so a
// visitor must not keep the pointer.
template <typename Visit> std::string ForEach(udev* u, const char* subsystem, Visit visit)
{
    UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(u));
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), subsystem) < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0)
        return std::string("udev could not list the ") + subsystem + " devices";
    for (udev_list_entry* entry = udev_enumerate_get_list_entry(enumerate.get()); entry;
         entry = udev_list_entry_get_next(entry)) {
        UdevPtr<udev_device> device(udev_device_new_from_syspath(u, udev_list_entry_get_name(entry)));
        // A device unplugged since the scan may yield null here; it is skipped and is not an
        // error.
        if (device && udev_device_get_devnode(device.get()))
            visit(device.get());
    }
    return {};
}

bool IsSerialPortName(const std::string& name)
{
    return name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0 || name.rfind("ttyS", 0) == 0;
}

// The 8250 driver registers every ttyS it may have; "type" is 0 (PORT_UNKNOWN) where no UART
// answered.
bool HasHardware(udev_device* device)
{
    const std::string name = Text(udev_device_get_sysname(device));
    if (name.rfind("ttyS", 0) != 0)
        return true;
    const char* type = udev_device_get_sysattr_value(device, "type");
    // A ttyS without the attribute is treated like one of type 0 and left out.
    return type && std::strcmp(type, "0") != 0;
}

} // namespace

DeviceInventory TakeDeviceInventory()
{
    DeviceInventory inventory;
    UdevPtr<udev> u(udev_new());
    if (!u) {
        inventory.error = "udev is not available";
        return inventory;
    }
    // A failure here does not end the inventory: the HID devices are still listed below.
    inventory.error = ForEach(u.get(), "tty", [&](udev_device* device) {
        const std::string name = Text(udev_device_get_sysname(device));
        if (!IsSerialPortName(name) || !HasHardware(device))
            return;
        SerialPortEntry port;
        port.node = Text(udev_device_get_devnode(device));
        port.byId = ByIdLink(device, "/dev/serial/by-id/");
        port.driver = DriverOf(device);
        port.usb = UsbIdentityOf(device);
        port.access = AccessProblem(port.node);
        // Adapters run by the USB serial drivers have this parent; a null devtype matches any.
        // Without it, or without the attribute, both latency fields stay unset.
        if (udev_device* adapter = udev_device_get_parent_with_subsystem_devtype(device, "usb-serial", nullptr)) {
            const char* latency = udev_device_get_sysattr_value(adapter, "latency_timer");
            if (latency && *latency) {
                port.latencyTimerMs = std::atoi(latency);
                port.latencyTimerPath = Text(udev_device_get_syspath(adapter)) + "/latency_timer";
            }
        }
        inventory.serialPorts.push_back(std::move(port));
    });
    std::string hidError = ForEach(u.get(), "hidraw", [&](udev_device* device) {
        HidEntry hid;
        hid.node = Text(udev_device_get_devnode(device));
        hid.usb = UsbIdentityOf(device);
        hid.access = AccessProblem(hid.node);
        hid.byId = ByIdLink(device, "/by-id/");
        inventory.hidDevices.push_back(std::move(hid));
    });
    // One error is kept, and the one from the serial ports comes first.
    if (inventory.error.empty())
        inventory.error = std::move(hidError);
    // Natural order, so that ttyUSB2 comes before ttyUSB10.
    auto natural = [](const std::string& a, const std::string& b) {
        const auto split = [](const std::string& s) {
            // Without a non-digit the search gives npos, and adding 1 wraps to 0, so the whole
            // text is the number. "/dev/ttyUSB10" splits at 11 into "/dev/ttyUSB" and 10; a name
            // without trailing digits gets 0.
            const std::size_t digits = s.find_last_not_of("0123456789") + 1;
            return std::make_pair(s.substr(0, digits), digits < s.size() ? std::stoul(s.substr(digits)) : 0ul);
        };
        // The prefix is compared before the number, so the ttyACM ports come before the ttyS and
        // ttyUSB ones.
        return split(a) < split(b);
    };
    std::sort(inventory.serialPorts.begin(), inventory.serialPorts.end(),
              [&](const auto& a, const auto& b) { return natural(a.node, b.node); });
    std::sort(inventory.hidDevices.begin(), inventory.hidDevices.end(),
              [&](const auto& a, const auto& b) { return natural(a.node, b.node); });
    return inventory;
}
