// SPDX-License-Identifier: MIT
// The simulated UPS on the simulated HID bus, driven through CHIDControl as the dialog
// drives it.
#include "DeviceConfig.h"
#include "HIDControl.h"
#include "HidUpsSim.h"
#include "ReflashFrame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

using ::testing::ElementsAre;

namespace {

using namespace std::chrono_literals;

class HidUpsSimTest : public ::testing::Test {
protected:
    // Tests set the faults and firmware first and pass them in, since the UPS is created here and
    // opened at once.
    void Attach(UpsSettings settings = {})
    {
        // Global state shared by all tests in the program, so it is set here instead of relying on
        // what an earlier test left.
        g_IapParams.PROGRAMBDRATE = 9600;
        ups = &bus.AddUps(std::move(settings));
        hid.SetBus(&bus);
        hid.SetLog([this](const std::string& line) { log.push_back(line); });
        // Short enough to keep the tests that expect no answer quick, but above the 100 ms answer
        // delay that AnswerDelaysAreHonoured must sit through.
        hid.SetTimeouts(200ms, 200ms);
        ASSERT_TRUE(hid.OpenDevice(CHidUpsSim::kVendorId, CHidUpsSim::kProductId));
    }
    bool Write(const std::vector<std::uint8_t>& bytes)
    {
        return hid.WriteData(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
    }
    bool Write(const std::string& text) { return hid.WriteData(text.data(), static_cast<int>(text.size())); }
    // The reply, or "<none>" when the read failed.
    std::string Read()
    {
        // Zero-filled and turned into a string up to the first NUL, so the report's zero padding
        // drops out and replies compare as plain text such as "A\r".
        char reply[65] = {};
        std::uint32_t count = 0;
        return hid.ReadData(reply, sizeof reply, &count) ? std::string(reply) : "<none>";
    }

    // Declared before hid, which is given a pointer to it, so that the bus is destroyed after hid.
    CHidUpsSim bus;
    // Null until Attach runs; tests that skip Attach must not use it.
    CHidUps* ups = nullptr;
    CHIDControl hid;
    std::vector<std::string> log;
};

TEST_F(HidUpsSimTest, AnswersTheHandshakeProgramsFramesAndTakesTheEndFrame)
{
    Attach();
    ASSERT_TRUE(Write("IAP\r"));
    EXPECT_EQ(Read(), "#FH\r");
    ASSERT_TRUE(Write(std::vector<std::uint8_t>{0x03, 0x42, 0x01, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Read(), "A\r");

    // One tmp.bin record: length, address 00 80 10, count, 16 data bytes.
    std::array<std::uint8_t, 21> record{20, 0x00, 0x80, 0x10, 16};
    // The data starts at index 5, after the length, three address bytes and the count. The leading
    // 20 counts what follows it: 3 + 1 + 16.
    for (int i = 0; i < 16; ++i) {
        record[5 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0xA0 + i);
    }
    ASSERT_TRUE(Write(BuildDataFrame(16, false, record.data())));
    EXPECT_EQ(Read(), "A\r");
    ASSERT_TRUE(Write(EndFrame(false)));
    // No reply is read for the end frame; waiting here makes sure the simulator has handled it
    // before its results and flash are examined.
    EXPECT_TRUE(ups->WaitForEnd(1s));

    const UpsResults results = ups->Results();
    EXPECT_EQ(results.framesAccepted, 1);
    EXPECT_EQ(results.updatesCompleted, 1);
    EXPECT_THAT(results.protocolErrors, ::testing::IsEmpty());
    const CUpsFlash flash = ups->Flash();
    // The address bytes 00 80 10 are high byte first, giving 0x8010. The end of the range is
    // exclusive, so 0x8020 covers just the 16 data bytes.
    EXPECT_EQ(flash.Dump(0x8010, 0x8020), std::vector<std::uint8_t>(record.begin() + 5, record.end()));
    // One line for each of the three successful reads, holding the report length with its ID byte;
    // the four writes log nothing.
    EXPECT_THAT(log, ElementsAre("65", "65", "65"));

    // Both sides saw the same reports at the same moments.
    const auto reports = ups->Device().OutputReports();
    ASSERT_EQ(reports.size(), results.packetTimes.size());
    for (std::size_t i = 0; i < reports.size(); ++i) {
        // Exact equality needs one time stamp shared by both records; two separate clock readings
        // could differ.
        EXPECT_EQ(reports[i].time, results.packetTimes[i]);
    }
}

// The write still succeeds. Only the read fails, and the log gets the error number as decimal
// text.
TEST_F(HidUpsSimTest, ASilentUpsLetsTheReadTimeOut)
{
    UpsSettings settings;
    settings.faults.silent = true;
    Attach(settings);
    ASSERT_TRUE(Write("IAP\r"));
    EXPECT_EQ(Read(), "<none>");
    EXPECT_THAT(log, ElementsAre(std::to_string(ETIMEDOUT)));
}

TEST_F(HidUpsSimTest, AnswerDelaysAreHonoured)
{
    UpsSettings settings;
    settings.faults.answerDelay = 100ms;
    Attach(settings);
    // Taken before the write, so the measured span covers the whole delay whenever the simulator
    // starts counting it.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Write("IAP\r"));
    EXPECT_EQ(Read(), "#FH\r");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

TEST_F(HidUpsSimTest, AHangUpUnplugsTheDevice)
{
    UpsSettings settings;
    // Counts data frames, not the handshake: "IAP\r" is still answered, and the first data frame
    // is accepted by the write before the device disappears.
    settings.faults.hangUpAtFrame = 1;
    Attach(settings);
    ASSERT_TRUE(Write("IAP\r"));
    ASSERT_EQ(Read(), "#FH\r");
    std::array<std::uint8_t, 21> record{20, 0x00, 0x80, 0x00, 16};
    ASSERT_TRUE(Write(BuildDataFrame(16, false, record.data())));
    EXPECT_EQ(Read(), "<none>");
    // Only the last line is checked because the handshake's read has already logged one.
    EXPECT_EQ(log.back(), std::to_string(ENODEV));
    EXPECT_TRUE(bus.Enumerate().empty());
    EXPECT_FALSE(hid.OpenDevice(CHidUpsSim::kVendorId, CHidUpsSim::kProductId));
}

// Works on the bus alone, without Attach. The earlier references are used after later additions,
// so adding a device must not move those already there.
TEST_F(HidUpsSimTest, UpsDevicesJoinTheBusInOrder)
{
    CSimHidDevice& plain = bus.AddDevice(0x046D, 0xC31C, 0x6400);
    CHidUps& first = bus.AddUps({});
    CHidUps& second = bus.AddUps({}, 0x0665, 0x5161, 0x0300);
    const auto devices = bus.Enumerate();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].path, plain.Info().path);
    EXPECT_EQ(devices[1].path, first.Device().Info().path);
    EXPECT_EQ(devices[2].path, second.Device().Info().path);
    EXPECT_EQ(devices[2].releaseNumber, 0x0300);
    EXPECT_EQ(first.Device().InputReportLength(), 65u);
    EXPECT_EQ(first.Device().OutputReportLength(), 65u);
}

} // namespace

// The same UPS with firmware of its own on USB: the application answers the monitoring
// queries, the flash command hands over to the bootloader, and a whole update restarts the
// application with the new version.
TEST_F(HidUpsSimTest, ApplicationAndBootloaderTakeTurns)
{
    UpsSettings settings;
    const std::string installed = "KVER:1.0";
    settings.firmware.Program(0x8000, std::vector<std::uint8_t>(installed.begin(), installed.end() + 1));
    Attach(std::move(settings));
    ASSERT_TRUE(Write("I\r"));
    // Fixed columns padded with spaces: 15, 10 and 10 characters with a space between them. The
    // last one comes from the KVER text in flash.
    EXPECT_EQ(Read(), "#Korvan Demo     SIM-1      1.0       \r");

    ASSERT_TRUE(Write("IAP\r"));
    EXPECT_EQ(Read(), "#FH\r");
    ASSERT_TRUE(Write("Q1\r"));
    EXPECT_EQ(Read(), "<none>"); // the bootloader knows no monitoring query
    hid.ReopenClosedHandles();       // which the time-out closed

    // Same address as the installed text, so the new version replaces it. The seven bytes not
    // listed are zero.
    std::array<std::uint8_t, 21> record{20, 0x00, 0x80, 0x00, 16, 'K', 'V', 'E', 'R', ':', '2', '.', '0', 0};
    ASSERT_TRUE(Write(BuildDataFrame(16, false, record.data())));
    EXPECT_EQ(Read(), "A\r");
    ASSERT_TRUE(Write(EndFrame(false)));
    ASSERT_TRUE(ups->WaitForEnd(1s));
    // One start with the installed firmware and one after the completed update.
    EXPECT_EQ(ups->Results().applicationStarts, 2);
    ASSERT_TRUE(Write("I\r"));
    EXPECT_EQ(Read(), "#Korvan Demo     SIM-1      2.0       \r");
}
