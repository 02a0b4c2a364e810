// SPDX-License-Identifier: MIT
#include "HidRaw.h"

#include "HidReportDescriptor.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Finds HID devices through the sysfs class tree, reads their identity and report sizes there, and
// opens their nodes for reads and writes with a timeout. Enumeration collects and sorts the node
// names, then builds each identity from the uevent text, climbing to the USB device's folder for
// the release number. Opening a node fetches its report descriptor, parses the lengths out of it
// and hands them with the open file to a device object. That object's reads and writes share one
// poll loop, which keeps the deadline and watches the optional interrupt. Bus failures leave a
// text in m_openError, device failures an errno value in m_lastError.
std::optional<std::string> ReadTextFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // Reads up to end of file instead of asking for the size first, because sysfs attributes
    // report a nominal size and not the length of their content.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Accepts text that is hexadecimal from start to end, apart from trailing blanks and newlines:
// "0665\n" gives 0x0665. Empty text, a "0x" prefix, a leading blank or a number too large for
// unsigned long gives nullopt.
std::optional<unsigned long> ParseHex(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    unsigned long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// "hidraw12" -> 12
std::optional<unsigned> NodeNumber(const std::string& name)
{
    constexpr std::string_view prefix = "hidraw";
    // The bare word "hidraw" is refused here because no digits would follow; "hidraw1x" passes and
    // fails below, where the number must reach the end of the name.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    unsigned n = 0;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    const auto [end, ec] = std::from_chars(first, last, n);
    if (ec != std::errc{} || end != last) {
        return std::nullopt;
    }
    return n;
}

constexpr unsigned long kBusUsb = 0x0003;

// HID_ID=0003:00000665:00005161 in the HID device's uevent: bus, vendor, product.
std::optional<unsigned long> ParseHidId(const std::string& uevent, HidDeviceInfo& info)
{
    std::istringstream lines(uevent);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("HID_ID=", 0) != 0) {
            continue;
        }
        const std::string_view value = std::string_view(line).substr(7);
        const auto first = value.find(':');
        // Without a first colon the search must not go on, since npos + 1 wraps to 0. In
        // 0003:00000665:00005161 the colons are at 4 and 13, so the vendor is the 8 characters
        // from 5.
        const auto second = first == std::string_view::npos ? first : value.find(':', first + 1);
        if (second == std::string_view::npos) {
            return std::nullopt;
        }
        const auto bus = ParseHex(value.substr(0, first));
        const auto vendor = ParseHex(value.substr(first + 1, second - first - 1));
        const auto product = ParseHex(value.substr(second + 1));
        // An ID above 16 bits is refused, as the casts below would cut it down to the ID of some
        // other device.
        if (!bus || !vendor || !product || *vendor > 0xFFFF || *product > 0xFFFF) {
            return std::nullopt;
        }
        info.vendorId = static_cast<std::uint16_t>(*vendor);
        info.productId = static_cast<std::uint16_t>(*product);
        return bus;
    }
    return std::nullopt;
}

// The USB device is the nearest folder above a USB HID device that holds the USB identity.
// HID devices on other buses get no release number: a Bluetooth device would otherwise
// find its USB adapter's.
std::uint16_t UsbReleaseNumber(const fs::path& hidDevice)
{
    std::error_code ec;
    // The "device" entry in the class tree is a symbolic link. Its parents are those of the real
    // device only after the link is resolved; climbing the unresolved path would stay inside the
    // class tree.
    fs::path folder = fs::canonical(hidDevice, ec);
    if (ec) {
        return 0;
    }
    for (folder = folder.parent_path(); !folder.empty() && folder != folder.root_path();
         folder = folder.parent_path()) {
        if (fs::exists(folder / "idVendor", ec) && fs::exists(folder / "idProduct", ec)) {
            const auto text = ReadTextFile(folder / "bcdDevice");
            const auto value = text ? ParseHex(*text) : std::nullopt;
            // The text is hexadecimal, so "0100\n" becomes 0x0100. The climb ends at this folder
            // even when the value is unusable, because a folder further up would describe a hub or
            // controller.
            return value && *value <= 0xFFFF ? static_cast<std::uint16_t>(*value) : 0;
        }
    }
    return 0;
}

std::optional<std::vector<std::uint8_t>> DescriptorFromIoctl(int fd)
{
    int size = 0;
    // The upper bound matters for the copy below: descriptor.value holds HID_MAX_DESCRIPTOR_SIZE
    // bytes, and size decides how many are taken from it.
    if (ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size < 0 || size > HID_MAX_DESCRIPTOR_SIZE) {
        return std::nullopt;
    }
    hidraw_report_descriptor descriptor{};
    // The kernel reads this field to learn how many bytes to fill in, so it must be set before the
    // second ioctl.
    descriptor.size = static_cast<std::uint32_t>(size);
    if (ioctl(fd, HIDIOCGRDESC, &descriptor) < 0) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(descriptor.value, descriptor.value + size);
}

std::optional<std::vector<std::uint8_t>> DescriptorFromSysfs(const fs::path& file)
{
    const auto text = ReadTextFile(file);
    if (!text) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(text->begin(), text->end());
}

// An open node together with the report lengths parsed for it. It owns the file descriptor from
// construction on and closes it when destroyed.
class CHidRawDevice : public IHidDevice {
public:
    CHidRawDevice(int fd, HidReportLengths lengths) : m_fd(fd), m_lengths(lengths) {}
    ~CHidRawDevice() override { ::close(m_fd); }
    // A copy would close the same descriptor a second time, perhaps after the number had been
    // given to another file.
    CHidRawDevice(const CHidRawDevice&) = delete;
    CHidRawDevice& operator=(const CHidRawDevice&) = delete;

    std::size_t InputReportLength() const override { return m_lengths.input; }
    std::size_t OutputReportLength() const override { return m_lengths.output; }
    int LastError() const override { return m_lastError; }
    // The interrupt is borrowed, not owned: it must outlive the reads and writes of this device.
    void SetInterrupt(CWaitInterrupt& interrupt) override { m_interrupt = &interrupt; }

    // hidraw takes the report as it stands: byte 0 is the report ID, 0 for unnumbered
    // reports, and the driver drops a 0 before it goes on the wire.
    bool WriteReport(const std::uint8_t* report, std::size_t length, std::chrono::milliseconds timeout) override
    {
        if (length == 0) {
            return Fail(EINVAL);
        }
        // Fixed once, before the loop, so that retries after EAGAIN or EINTR share the caller's
        // timeout and do not start it anew.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const int ready = WaitFor(POLLOUT, deadline);
            if (ready == 0) {
                return Fail(ETIMEDOUT);
            }
            if (ready < 0) {
                return false;
            }
            const ssize_t written = ::write(m_fd, report, length);
            if (written == static_cast<ssize_t>(length)) {
                return true;
            }
            if (written >= 0) {
                return Fail(EIO); // a report is never sent in parts
            }
            if (errno != EAGAIN && errno != EINTR) {
                return Fail(errno);
            }
        }
    }

    // hidraw hands over one report per read; without report IDs it leaves out byte 0,
    // so a 0 is put in front. Short reports are padded to the input length.
    int ReadReport(std::uint8_t* report, std::size_t capacity, std::chrono::milliseconds timeout) override
    {
        const std::size_t length = m_lengths.input;
        if (length == 0 || capacity == 0) {
            Fail(EINVAL);
            return -1;
        }
        std::vector<std::uint8_t> buffer(length, 0);
        // With 8 data bytes and no report IDs the length is 9: the read fills bytes 1 to 8 and
        // byte 0 keeps its 0. A nonzero length is at least 2, so there is room for data after the
        // skip.
        const std::size_t skip = m_lengths.numbered ? 0 : 1;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const int ready = WaitFor(POLLIN, deadline);
            if (ready == 0) {
                Fail(ETIMEDOUT);
                return 0;
            }
            if (ready < 0) {
                return -1;
            }
            const ssize_t got = ::read(m_fd, buffer.data() + skip, length - skip);
            if (got > 0) {
                // The result counts the padded report, not the bytes the kernel gave: a 3-byte
                // read into a length of 9 still returns 9, or capacity if that is smaller.
                const std::size_t stored = std::min(length, capacity);
                std::copy_n(buffer.begin(), stored, report);
                return static_cast<int>(stored);
            }
            if (got == 0) {
                Fail(ENODEV);
                return -1;
            }
            if (errno != EAGAIN && errno != EINTR) {
                Fail(errno);
                return -1;
            }
        }
    }

private:
    // Returns false so that the bool methods can record and return in one statement; the int
    // methods ignore the result. A later success does not reset the stored error.
    bool Fail(int error)
    {
        m_lastError = error;
        return false;
    }

    // 1 when ready, 0 at the deadline, -1 on error or interrupt (LastError set).
    int WaitFor(short events, std::chrono::steady_clock::time_point deadline)
    {
        for (;;) {
            if (m_interrupt && m_interrupt->IsRaised()) {
                Fail(ECANCELED);
                return -1;
            }
            // Worked out again on each turn, so a signal does not lengthen the wait. Rounding up
            // keeps 0.4 ms from becoming 0, which would report the timeout too early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // The interrupt's eventfd beside the node: a read cannot be cut short otherwise.
            pollfd entries[2] = {{m_fd, events, 0}, {m_interrupt ? m_interrupt->Fd() : -1, POLLIN, 0}};
            // A negative timeout would make poll wait without end, hence the floor of 0; a
            // deadline already past still gets one look at the node. With no interrupt set, the
            // second entry's fd is -1, which poll skips.
            const int result = ::poll(entries, 2, static_cast<int>(std::max<std::int64_t>(0, left.count())));
            if (result < 0) {
                if (errno == EINTR) {
                    continue;
                }
                Fail(errno);
                return -1;
            }
            if (result == 0) {
                return 0;
            }
            if (entries[1].revents & POLLIN) {
                continue; // the test at the top tells
            }
            // Tested before the failure below, so a node that shows POLLIN together with POLLHUP
            // still counts as ready.
            if (entries[0].revents & events) {
                return 1;
            }
            Fail((entries[0].revents & POLLNVAL) ? EBADF : ENODEV); // unplugged, or hung up
            return -1;
        }
    }

    int m_fd;
    HidReportLengths m_lengths;
    int m_lastError = 0;
    CWaitInterrupt* m_interrupt = nullptr;
};

} // namespace

CHidRawBus::CHidRawBus(fs::path sysfsClassRoot, fs::path devRoot)
    : m_sysfsClassRoot(std::move(sysfsClassRoot)), m_devRoot(std::move(devRoot))
{
}

std::optional<HidDeviceInfo> CHidRawBus::Describe(const std::string& nodeName) const
{
    const fs::path hidDevice = m_sysfsClassRoot / nodeName / "device";
    const auto uevent = ReadTextFile(hidDevice / "uevent");
    HidDeviceInfo info;
    const auto bus = uevent ? ParseHidId(*uevent, info) : std::nullopt;
    if (!bus) {
        return std::nullopt;
    }
    // info.releaseNumber stays 0 for other buses as well as for USB devices whose release cannot
    // be read; neither case drops the device.
    info.releaseNumber = *bus == kBusUsb ? UsbReleaseNumber(hidDevice) : 0;
    info.path = (m_devRoot / nodeName).string();
    return info;
}

std::vector<HidDeviceInfo> CHidRawBus::Enumerate()
{
    std::vector<std::pair<unsigned, std::string>> nodes;
    std::error_code ec;
    // If the class folder cannot be opened, ec takes the error and the loop has no turns, so the
    // result is an empty list.
    for (const auto& entry : fs::directory_iterator(m_sysfsClassRoot, ec)) {
        const std::string name = entry.path().filename().string();
        if (const auto number = NodeNumber(name)) {
            nodes.emplace_back(*number, name);
        }
    }
    // Pairs compare by number first, which puts hidraw2 before hidraw10; sorting by name would
    // reverse them.
    std::sort(nodes.begin(), nodes.end());

    std::vector<HidDeviceInfo> devices;
    for (const auto& [number, name] : nodes) {
        if (auto info = Describe(name)) {
            devices.push_back(std::move(*info));
        }
    }
    return devices;
}

std::optional<HidReportSizes> CHidRawBus::ReportSizes(const std::string& path)
{
    // Only the last part of the path counts: /dev/hidraw3 leads to
    // hidraw3/device/report_descriptor under the class root.
    const auto descriptor = DescriptorFromSysfs(m_sysfsClassRoot / fs::path(path).filename() / "device" /
                                                "report_descriptor");
    const auto lengths = descriptor ? ParseHidReportDescriptor(*descriptor) : std::nullopt;
    if (!lengths) {
        // Shares m_openError with Open, so OpenError() gives the text of whichever of the two
        // failed last.
        m_openError = descriptor ? "its report descriptor is malformed" : "its report descriptor cannot be read";
        return std::nullopt;
    }
    return HidReportSizes{lengths->input, lengths->output};
}

std::unique_ptr<IHidDevice> CHidRawBus::Open(const std::string& path)
{
    // O_NONBLOCK makes a read or write that finds the node not ready after all return EAGAIN,
    // which sends it back to WaitFor instead of blocking past the deadline.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        m_openError = std::strerror(errno);
        return nullptr;
    }
    // The node's own descriptor when the kernel gives it; sysfs holds the same bytes.
    auto descriptor = DescriptorFromIoctl(fd);
    if (!descriptor) {
        descriptor = DescriptorFromSysfs(m_sysfsClassRoot / fs::path(path).filename() / "device" / "report_descriptor");
    }
    const auto lengths = descriptor ? ParseHidReportDescriptor(*descriptor) : std::nullopt;
    // No device object owns fd yet, so this path has to close it itself.
    if (!lengths) {
        ::close(fd);
        m_openError = descriptor ? "its report descriptor is malformed" : "its report descriptor cannot be read";
        return nullptr;
    }
    return std::make_unique<CHidRawDevice>(fd, *lengths);
}
