// SPDX-License-Identifier: MIT
// Whole updates over a real pseudo-terminal into the simulated UPS, and what the operator
// sees when the UPS or the line misbehaves.

#include "UpdateHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsSupersetOf;
using ::testing::Not;

namespace {

// Runs whole updates through UpdateHarness against a simulated UPS on a serial link, then compares
// the log, the message boxes, the dialog's controls and the UPS's own results with what is
// expected. One parameterised test covers the clean update for several firmware layouts. The
// others set a fault or an option before the harness is built, or disturb the port or the run
// afterwards. Where the whole transcript of a press matters, the firmware is chosen first and the
// transcript cleared, so that only the lines of the press remain.
struct LayoutCase {
    // Also becomes the last part of the test's name, so it must be unique among the cases and hold
    // only letters, digits and underscores, as GoogleTest requires.
    const char* name;
    FirmwareLayout layout;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LayoutCase; without it a failure would show the parameter as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class SerialUpdate : public ::testing::TestWithParam<LayoutCase> {};

} // namespace

TEST_P(SerialUpdate, FlashEqualsFirmwareAndTheOperatorSeesSuccess)
{
    UpdateHarness s(Link::Serial, GetParam().layout);
    s.RunUpdate();
    // Stops here on failure and prints the log, since the checks below would only repeat the same
    // failure in many forms.
    ASSERT_TRUE(s.Succeeded()) << ::testing::PrintToString(s.Log());
    EXPECT_TRUE(s.FlashMatchesFirmware());
    EXPECT_EQ(s.Flash().Conflicts(), 0);

    const auto lines = s.Log();
    // Order and extra lines do not matter here; the box check below is exact, so a second message
    // box of any sort fails it.
    EXPECT_THAT(lines, IsSupersetOf({"Com1 Is Finded", "UPS ready for firmware update", "UPS firmware update completed",
                                     "Map bin file OK", "Send EOF Command OK", "Update finished 100 %!"}));
    EXPECT_THAT(s.h->backend.Lines({TranscriptEvent::Kind::Box}),
                ElementsAre("box[korvan]: Programming successfully ! (information)"));
    EXPECT_EQ(s.h->backend.GetWindowText(IDC_STATIC_PERCENT), "");
    EXPECT_TRUE(s.h->backend.IsWindowEnabled(IDC_BUTTON_UPDATE));
    EXPECT_TRUE(s.h->backend.IsWindowEnabled(IDC_BUTTON_FILE));
    EXPECT_FALSE(s.h->backend.IsWindowEnabled(IDC_BUTTON_CANCEL));
    EXPECT_FALSE(s.h->backend.IsWindowVisible(IDC_BUTTON_CANCEL));
    // Shown for the session only: the handshake, then the transfer.
    EXPECT_THAT(s.h->backend.Lines({TranscriptEvent::Kind::Show}),
                ElementsAre("show 1009 1", "show 1009 1", "show 1009 0"));
    EXPECT_FALSE(s.LinkOpen());
    EXPECT_EQ(s.Results().framesRefused, 0);
    // Counted by the UPS, so this does not rest on what the dialog says about itself.
    EXPECT_EQ(s.Results().updatesCompleted, 1);
    // Every record was answered before the end frame went out.
    const int frames = s.Results().framesAccepted;
    // The end frame gets no "Wr" line of its own. With 8 accepted frames, "8 Rd" must be in the
    // log and "9 Wr" must not.
    EXPECT_THAT(lines, Contains(std::to_string(frames) + " Rd"));
    EXPECT_THAT(lines, Not(Contains(std::to_string(frames + 1) + " Wr")));
}

// The cases cross the two address forms with record sizes 16 and 32, and the last argument turns
// each case's name into the test's suffix, such as Short16.
INSTANTIATE_TEST_SUITE_P(AddressFormsAndRecordSizes, SerialUpdate,
                         ::testing::Values(LayoutCase{"Short16", FirmwareLayout::Short(16)},
                                           LayoutCase{"Short32", FirmwareLayout::Short(32)},
                                           LayoutCase{"Long16", FirmwareLayout::Long(16)},
                                           LayoutCase{"Long32", FirmwareLayout::Long(32)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SerialTransfer, TwoRefusalsThenAcceptanceSendsTheFrameThreeTimes)
{
    UpsFaults faults;
    // Frame 2 is refused twice and then accepted. The log numbers each sending, not each record,
    // so every later record is shown two higher than its own number.
    faults.refuseFrame = 2;
    faults.refuseTimes = 2;
    UpdateHarness s(Link::Serial, FirmwareLayout::Short(16), faults);
    s.RunUpdate();
    ASSERT_TRUE(s.Succeeded());
    EXPECT_TRUE(s.FlashMatchesFirmware());
    EXPECT_EQ(s.Results().framesRefused, 2);
    // Record 2 went out as frames 2, 3 and 4; record 3 is frame 5.
    EXPECT_THAT(LinesFrom(s.Log(), "2 Wr", 12), ElementsAre("2 Wr", "N\\r", "2 Rd", "3 Wr", "N\\r", "3 Rd", "4 Wr",
                                                            "A\\r", "4 Rd", "A\\r", "5 Wr", "A\\r"));
}

TEST(SerialTransfer, CancelWhileAFrameAwaitsItsAnswerSendsNoFurtherFrame)
{
    UpsFaults faults;
    // Holds each answer back for 200 ms, so that the cancel falls while frame 3 is still waiting
    // for its answer.
    faults.answerDelay = std::chrono::milliseconds(200);
    UpdateHarness s(Link::Serial, FirmwareLayout::Short(16), faults);
    // Has to be set before RunUpdate, or record 3 could pass unseen.
    s.ups->SetObserver([&s](const UpsMessage& m) {
        if (m.kind == UpsMessage::Kind::DataFrame && m.record == 3)
            s.h->dlg->OnBnClickedCancelUpdate(); // before the UPS answers it
    });
    s.RunUpdate();
    const auto lines = s.Log();
    // The answer to frame 3 is still read and logged before the cancel line: a cancel takes effect
    // between frames, not in the middle of one.
    EXPECT_THAT(LinesFrom(lines, "3 Wr", 5),
                ElementsAre("3 Wr", "A\\r", "3 Rd", "A\\r", "***User cancel firmware update!!!"));
    EXPECT_THAT(lines, Not(Contains("4 Wr")));
    EXPECT_EQ(s.Results().framesAccepted, 3);
    // The cancel request is cleared once served; left set, it could end the next update.
    EXPECT_EQ(s.h->dlg->m_bCancelUpdate.load(), 0);
    ExpectFailedTransferState(s);
}

// Three attempts at COMMUNICATBDRATE, then, for a UPS left in its bootloader, three at
// PROGRAMBDRATE where that differs; the failure lines after all of them.
TEST(SerialHandshake, NoReadyAnswerAtEitherSpeed)
{
    struct Case {
        const char* programRate;
        // Flash commands expected in all. At 9600 the second round adds three to the first three;
        // 2400 equals COMMUNICATBDRATE, so there is no second round.
        int attempts;
    } cases[] = {{"9600", 6}, {"2400", 3}};
    for (const Case& c : cases) {
        // Both rates run through the same body, so the rate is added to every failure message.
        SCOPED_TRACE(c.programRate);
        UpsFaults faults;
        faults.noHandshake = true;
        UpdateOptions options(faults);
        options.programRate = c.programRate;
        UpdateHarness s(Link::Serial, FirmwareLayout::Short(16), options);
        s.RunUpdate();
        std::vector<std::string> expected;
        for (int attempt = 1; attempt <= 3; ++attempt)
            expected.push_back("log: Waiting for the UPS (attempt " + std::to_string(attempt) + " of 3)");
        // For 2400 the bound is 3 - 3 = 0 and no update-mode line is expected; for 9600 it is 3.
        for (int attempt = 1; attempt <= c.attempts - 3; ++attempt)
            expected.push_back("log: Waiting for the UPS in update mode (attempt " + std::to_string(attempt) + " of 3)");
        expected.insert(expected.end(),
                        {"log: Can't communicate with UPS, please check the RS232 cable connection.",
                         "box[ERROR]: Firmware update check ready error (none)", "log: UPS firmware update fault",
                         // and what the UPS said instead, escaped
                         "log: The UPS answered the flash command with \"#FH?\\r\", which is "
                         "not the ready answer"});
        auto all = s.h->backend.LogAndBoxes();
        // Skips the lines before the first attempt. The comparison then runs to the end of the
        // transcript, so an extra line after the failure would be caught too.
        auto first = std::find(all.begin(), all.end(), expected.front());
        ASSERT_NE(first, all.end()) << ::testing::PrintToString(all);
        EXPECT_EQ(std::vector<std::string>(first, all.end()), expected);
        // The UPS counts the commands it leaves without a ready answer as well, so the number
        // matches the attempts in the log.
        EXPECT_EQ(s.Results().flashCommands, c.attempts);
        // The '#' goes out as a carriage return; the configured command stays as it was.
        ASSERT_FALSE(s.Results().messages.empty());
        EXPECT_EQ(s.Results().messages.front().bytes, (std::vector<std::uint8_t>{'I', 'A', 'P', '\r'}));
        EXPECT_STREQ(s.h->dlg->m_IapDevices[0].FLASHCMD, "IAP#");
        EXPECT_FALSE(s.LinkOpen());
        EXPECT_TRUE(s.h->backend.IsWindowEnabled(IDC_BUTTON_UPDATE)); // the image is still good
    }
}

// A UPS that an earlier run left in its bootloader hears only the programming speed; the
// update asks it there after three unanswered attempts, and goes on as usual.
TEST(SerialHandshake, UpsLeftInItsBootloaderIsUpdatedAtTheProgrammingSpeed)
{
    // The image carries version 2.0 and the UPS starts with 1.0, so the version read at the end
    // shows that the new firmware took its place.
    FirmwareLayout layout = FirmwareLayout::Short(16);
    layout.version = "2.0";
    UpdateOptions options;
    // Makes the simulated UPS heed the line speed; otherwise the attempts at the first speed could
    // be answered and the second round never reached.
    options.lineSpeed = true;
    options.installedVersion = "1.0";
    UpdateHarness s(Link::Serial, layout, options);
    {
        // An earlier run: the flash command at COMMUNICATBDRATE, then nothing more.
        CSerialPort port;
        // Open takes the port number 1, not a path, so the map that leads from it to the
        // pseudo-terminal has to be set first.
        port.SetPortMap(&s.h->dlg->ComPortMap());
        ASSERT_TRUE(port.Open(1, 2400));
        // Sent below the dialog, which would put the carriage return in place of the '#', so the
        // command is written here in its final form.
        ASSERT_EQ(port.Send("IAP\r", 4), 4);
        char answer[30];
        // Waiting for the answer makes sure that the UPS has acted on the command before the
        // update starts.
        ASSERT_TRUE(port.ReadLine(answer, sizeof answer, '\r', 2));
    }
    s.RunUpdate();
    ASSERT_TRUE(s.Succeeded()) << ::testing::PrintToString(s.Log());
    // Three lines in a row: the last attempt at the first speed, one at the programming speed, and
    // ready, so the second round succeeds at its first try.
    EXPECT_THAT(LinesFrom(s.Log(), "Waiting for the UPS (attempt 3 of 3)", 3),
                ElementsAre("Waiting for the UPS (attempt 3 of 3)", "Waiting for the UPS in update mode (attempt 1 of 3)",
                            "UPS ready for firmware update"));
    EXPECT_TRUE(s.FlashMatchesFirmware());
    EXPECT_EQ(s.Results().version, "2.0");
}

TEST(SerialHandshake, FlashCommandWithoutHashSendsNothing)
{
    UpdateOptions options;
    options.flashCommand = "IAP";
    UpdateHarness s(Link::Serial, FirmwareLayout::Short(16), options);
    s.ChooseFirmware();
    // Drops what choosing the firmware logged, because the check below lists every line and box in
    // order.
    s.h->backend.ClearTranscript();
    s.PressUpdate();
    EXPECT_THAT(s.h->backend.LogAndBoxes(),
                ElementsAre("log: Com1 Is Finded", "log: Device: " + s.ups->SlavePath(),
                            "box[ERROR]: the FLASHCMD is error (none)",
                            "log: Please modify the FLASHCMD in config file first!"));
    // The port was found and named, yet the missing '#' ends the run before the first command.
    EXPECT_EQ(s.Results().flashCommands, 0);
    // The setting is left as the operator wrote it; no '#' is added to it.
    EXPECT_STREQ(s.h->dlg->m_IapDevices[0].FLASHCMD, "IAP");
}

TEST(SerialHandshake, MissingComPortEndsBeforeAnythingIsSent)
{
    UpdateHarness s(Link::Serial, FirmwareLayout::Short(16));
    s.ChooseFirmware();
    // Points COM1 at a path that does not exist in the test's own folder, after the firmware is
    // chosen and before the press, so that opening the port is what fails.
    s.h->dlg->m_comPortMap.Set(1, (s.work.Path() / "gone").string());
    s.h->backend.ClearTranscript();
    s.PressUpdate();
    EXPECT_THAT(s.h->backend.LogAndBoxes(),
                ElementsAre("box[korvan]: Can Not Open Com1,Please Choose the right Com Port (warning)",
                            "log: Can Not Open Com1 !",
                            "log: Can not open " + (s.work.Path() / "gone").string() + ": No such file or directory",
                            "log: Hint: " + (s.work.Path() / "gone").string() +
                                " does not exist: plug the adapter in, or name its /dev/serial/by-id path in [PORTS] "
                                "or with --port; korvan-cli --list shows the serial ports",
                            "box[ERROR]: Open the Device error (none)",
                            "log: Please choose the right interface first!"));
    // The simulated UPS is still there on its own path, so a count of 0 shows that no command
    // reached it by the old mapping.
    EXPECT_EQ(s.Results().flashCommands, 0);
}
