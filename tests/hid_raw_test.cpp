// SPDX-License-Identifier: MIT
// The hidraw layer on a recorded sysfs tree (tests/fixtures/hidraw/sys): a USB keyboard,
// the UPS, a Bluetooth mouse behind a USB adapter, and a UPS with numbered reports.
// Report I/O runs over FIFOs standing in for the /dev nodes.
#include "HidRaw.h"
#include "TestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <thread>
#include <vector>

namespace {

const std::filesystem::path kSysfs = std::filesystem::path(KORVAN_SOURCE_DIR) /
                                     "tests/fixtures/hidraw/sys/class/hidraw";

TEST(HidRawBus, EnumeratesInNodeOrderWithUsbReleaseNumbers)
{
    CHidRawBus bus(kSysfs, "/dev");
    const std::vector<HidDeviceInfo> devices = bus.Enumerate();
    ASSERT_EQ(devices.size(), 4u);

    struct Expected {
        const char* path;
        std::uint16_t vendor, product, release;
    };
    const Expected expected[] = {
        {"/dev/hidraw0", 0x046D, 0xC31C, 0x6400},
        {"/dev/hidraw1", 0x0665, 0x5161, 0x0002},
        {"/dev/hidraw2", 0x046D, 0xB016, 0x0000},  // Bluetooth: not its USB adapter's 0x0010
        {"/dev/hidraw10", 0x0665, 0x5162, 0x0110}, // by number, not by name
    };
    for (std::size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(devices[i].path, expected[i].path);
        EXPECT_EQ(devices[i].vendorId, expected[i].vendor);
        EXPECT_EQ(devices[i].productId, expected[i].product);
        EXPECT_EQ(devices[i].releaseNumber, expected[i].release);
    }
}

TEST(HidRawBus, MissingSysfsGivesNoDevices)
{
    CHidRawBus bus("/nonexistent/class/hidraw", "/dev");
    EXPECT_TRUE(bus.Enumerate().empty());
}

// A FIFO under a scratch /dev root for each node, and a second descriptor on it that plays
// the kernel's side.
class HidRawIo : public ::testing::Test {
protected:
    std::string Node(const std::string& name)
    {
        const std::filesystem::path path = dev.Path() / name;
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        peer = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
        EXPECT_GE(peer, 0);
        return path.string();
    }
    void TearDown() override
    {
        if (peer >= 0) {
            ::close(peer);
        }
    }
    std::vector<std::uint8_t> PeerRead(std::size_t max)
    {
        std::vector<std::uint8_t> bytes(max);
        const ssize_t n = ::read(peer, bytes.data(), bytes.size());
        bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return bytes;
    }
    void PeerWrite(const std::vector<std::uint8_t>& bytes)
    {
        ASSERT_EQ(::write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // The bytes ReadReport stored; the guard bytes after `capacity` must stay untouched.
    static std::vector<std::uint8_t> Read(IHidDevice& device, std::size_t capacity)
    {
        std::vector<std::uint8_t> buffer(capacity + 8, 0xEE);
        const int stored = device.ReadReport(buffer.data(), capacity, kWait);
        EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(capacity), buffer.end(),
                                [](std::uint8_t b) { return b == 0xEE; }));
        buffer.resize(stored > 0 ? static_cast<std::size_t>(stored) : 0);
        return buffer;
    }
    // One report in the Windows layout: report ID, then the data, zero padded.
    static std::vector<std::uint8_t> Report(std::uint8_t id, std::vector<std::uint8_t> data, std::size_t length)
    {
        data.insert(data.begin(), id);
        data.resize(length, 0);
        return data;
    }

    TempFolder dev;
    CHidRawBus bus{kSysfs, dev.Path()};
    int peer = -1;
    static constexpr std::chrono::milliseconds kWait{1000};
};

TEST_F(HidRawIo, UnnumberedReportsGetTheirIdByteOnRead)
{
    auto device = bus.Open(Node("hidraw1"));
    ASSERT_NE(device, nullptr) << bus.OpenError();
    EXPECT_EQ(device->InputReportLength(), 65u);
    EXPECT_EQ(device->OutputReportLength(), 65u);

    // Written as it stands, report ID 0 first: the driver drops it on the wire.
    std::array<std::uint8_t, 65> out{};
    std::iota(out.begin() + 1, out.end(), std::uint8_t{1});
    ASSERT_TRUE(device->WriteReport(out.data(), out.size(), kWait));
    EXPECT_EQ(PeerRead(100), std::vector<std::uint8_t>(out.begin(), out.end()));

    // hidraw reads of unnumbered reports start with the data.
    std::vector<std::uint8_t> data{'#', 'F', 'H'};
    data.resize(64, 0);
    PeerWrite(data);
    EXPECT_EQ(Read(*device, 65), Report(0, {'#', 'F', 'H'}, 65));
}

TEST_F(HidRawIo, NumberedReportsPassAsTheyAreAndShortOnesArePadded)
{
    auto device = bus.Open(Node("hidraw10"));
    ASSERT_NE(device, nullptr) << bus.OpenError();
    EXPECT_EQ(device->InputReportLength(), 33u);
    EXPECT_EQ(device->OutputReportLength(), 17u);

    std::vector<std::uint8_t> out(17, 0x5A);
    out[0] = 3;
    ASSERT_TRUE(device->WriteReport(out.data(), out.size(), kWait));
    EXPECT_EQ(PeerRead(100), out);

    PeerWrite(Report(1, {'A', '\r'}, 9)); // report 1 has 8 data bytes: padded to the input length
    EXPECT_EQ(Read(*device, 40), Report(1, {'A', '\r'}, 33));
}

TEST_F(HidRawIo, ReadStoresNoMoreThanTheCapacity)
{
    auto device = bus.Open(Node("hidraw1"));
    ASSERT_NE(device, nullptr);
    PeerWrite(std::vector<std::uint8_t>(64, 'x'));
    EXPECT_EQ(Read(*device, 10), Report(0, std::vector<std::uint8_t>(9, 'x'), 10));
}

TEST_F(HidRawIo, ReadTimesOutWithEtimedout)
{
    auto device = bus.Open(Node("hidraw1"));
    ASSERT_NE(device, nullptr);
    std::array<std::uint8_t, 65> in{};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device->ReadReport(in.data(), in.size(), std::chrono::milliseconds(50)), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(device->LastError(), ETIMEDOUT);
}

// The interrupt's eventfd is polled beside the node: a read that nothing would end before
// its time-out ends at once, from another thread or from an earlier request alike.
TEST_F(HidRawIo, AnInterruptEndsTheWaitWithEcanceled)
{
    auto device = bus.Open(Node("hidraw1"));
    ASSERT_NE(device, nullptr);
    CWaitInterrupt interrupt;
    device->SetInterrupt(interrupt);
    std::array<std::uint8_t, 65> in{};
    constexpr auto kLong = std::chrono::seconds(10);

    const auto start = std::chrono::steady_clock::now();
    std::thread other([&] { interrupt.Raise(); });
    EXPECT_EQ(device->ReadReport(in.data(), in.size(), kLong), -1);
    other.join();
    EXPECT_EQ(device->LastError(), ECANCELED);
    EXPECT_EQ(device->ReadReport(in.data(), in.size(), kLong), -1); // still raised
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

    interrupt.Clear();
    PeerWrite(std::vector<std::uint8_t>(64, 'A'));
    EXPECT_EQ(device->ReadReport(in.data(), in.size(), kLong), 65);
}

TEST_F(HidRawIo, OpenFailuresSayWhy)
{
    EXPECT_EQ(bus.Open((dev.Path() / "hidraw1").string()), nullptr); // no node
    EXPECT_EQ(bus.OpenError(), "No such file or directory");

    EXPECT_EQ(bus.Open(Node("hidraw7")), nullptr); // a node sysfs knows nothing of
    EXPECT_EQ(bus.OpenError(), "its report descriptor cannot be read");
}

} // namespace
