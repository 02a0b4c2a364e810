// SPDX-License-Identifier: MIT
// Run it again: an update cut short at its first, a middle or its last record, or at the
// end frame, by the operator's cancel, a UPS that falls silent, a line that goes away or
// the tool being killed, on both links and in both address forms. The UPS is left in
// update mode; a second update of the same firmware must complete, leave the flash equal
// to the image and the UPS running it, reporting its version. Nowhere may the operator
// read "successful" unless the UPS has the whole image.
//
// The serial line has a speed: bytes take their time on it and arrive garbled at any other
// speed than the UPS listens at. Its bootloader, left by the cut, listens at PROGRAMBDRATE
// or (the other kind of UPS) at COMMUNICATBDRATE; both must recover.

#include "CliRunner.h"
#include "UpdateHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

namespace {

enum class Cut { Cancel, Silent, HangUp, Killed };
enum class Point { First, Middle, Last, EndFrame };

const char* Name(Cut c)
{
    switch (c) {
    case Cut::Cancel: return "Cancel";
    case Cut::Silent: return "Silent";
    case Cut::HangUp: return "HangUp";
    case Cut::Killed: return "Killed";
    }
    return "?";
}

const char* Name(Point p)
{
    switch (p) {
    case Point::First: return "First";
    case Point::Middle: return "Middle";
    case Point::Last: return "Last";
    case Point::EndFrame: return "EndFrame";
    }
    return "?";
}

struct Cell {
    Cut cut;
    Point point;
    Link link;
    bool longForm;
    bool resumeAtCommunication = false; // serial: the bootloader's speed after the cut
};

std::string CellName(const Cell& c)
{
    return std::string(Name(c.cut)) + "_" + Name(c.point) +
           (c.link == Link::Serial ? (c.resumeAtCommunication ? "_ComResumeAtComm" : "_Com") : "_Usb") +
           (c.longForm ? "_Long" : "_Short");
}

constexpr const char* kInstalled = "1.0";
constexpr const char* kNew = "2.0";

// Few records, so that the paced line stays fast: enough for a first, a middle and a last.
FirmwareLayout LayoutOf(const Cell& c)
{
    FirmwareLayout layout = c.longForm ? FirmwareLayout::Long(16) : FirmwareLayout::Short(16);
    const std::uint32_t head = layout.romHead;
    layout.spans = {{head, head + 0x40}, {head + 0x610, head + 0x630}, {layout.iapMark, layout.iapMark + 0x20}};
    layout.version = kNew;
    return layout;
}

UpdateOptions OptionsOf(const Cell& c, const UpsFaults& faults)
{
    UpdateOptions options(faults);
    options.lineSpeed = c.link == Link::Serial;
    options.resumeAtCommunication = c.resumeAtCommunication;
    options.installedVersion = kInstalled;
    return options;
}
void PrintTo(const Cell& c, std::ostream* os) { *os << CellName(c); }

int RecordAt(Point p, int records)
{
    switch (p) {
    case Point::First: return 1;
    case Point::Middle: return records / 2;
    case Point::Last: return records;
    case Point::EndFrame: return records + 1;
    }
    return 1;
}

// The message at which the update is cut: data frame k, or the end frame after the last.
bool IsCutPoint(const UpsMessage& m, int record, int records)
{
    if (record > records)
        return m.kind == UpsMessage::Kind::EndFrame;
    return m.kind == UpsMessage::Kind::DataFrame && m.record == record;
}

UpsFaults FaultsFor(const Cell& c, int record)
{
    UpsFaults f;
    const bool end = c.point == Point::EndFrame;
    if (c.cut == Cut::Silent)
        f.silentFromFrame = record;
    if (c.cut == Cut::HangUp) {
        f.hangUpAtFrame = end ? 0 : record;
        f.hangUpAfterEndFrame = end; // the UPS restarts with its new firmware and drops the line
    }
    return f;
}

bool SaysSuccess(const std::vector<std::string>& lines)
{
    return std::find(lines.begin(), lines.end(), "UPS firmware update successful!") != lines.end();
}

// A cut at the end frame comes after the whole image; so does a cancel while the last
// record awaits its answer, since no frame is left to cancel.
bool CutTooLate(const Cell& c)
{
    return c.point == Point::EndFrame || (c.cut == Cut::Cancel && c.point == Point::Last);
}

// What the first run left: success only for a UPS that has the whole image.
void ExpectTruthAfterTheCut(bool said, const UpsResults& results, const CUpsFlash& flash, const Firmware& firmware,
                            const Cell& c)
{
    if (said) {
        EXPECT_EQ(results.updatesCompleted, 1);
        EXPECT_TRUE(FlashMatches(flash, firmware));
    }
    if (!CutTooLate(c)) {
        EXPECT_FALSE(said);
        EXPECT_EQ(results.updatesCompleted, 0);
    }
}

// The second run found the UPS as the first left it and completed: the UPS runs the new
// firmware.
void ExpectCompletedAgain(bool said, const UpsResults& first, const UpsResults& results, const CUpsFlash& flash,
                          const Firmware& firmware)
{
    EXPECT_TRUE(said);
    EXPECT_TRUE(FlashMatches(flash, firmware));
    EXPECT_EQ(flash.Conflicts(), 0);
    EXPECT_EQ(results.updatesCompleted, first.updatesCompleted + 1);
    // Left in update mode, the UPS took the new flash command and started over.
    EXPECT_EQ(results.updatesRestarted, first.updatesCompleted == 0 ? 1 : 0);
    EXPECT_EQ(results.applicationStarts, first.applicationStarts + 1);
    EXPECT_EQ(results.version, kNew);
    EXPECT_EQ(results.bytesGarbledOut, 0); // no answer ever went to a port at another speed
}

class RerunMatrix : public ::testing::TestWithParam<Cell> {};

// korvan-cli killed outright (SIGKILL) at the cut, then run again.
void RunKilled(const Cell& c, const FirmwareLayout& layout, int records)
{
    TempFolder work;
    const Firmware firmware = MakeSignedFirmware(work.Path(), "fw", layout);
    PtyUpsOptions options;
    options.device = SimulatedUpsSettings(layout, OptionsOf(c, {}));
    options.modelLineSpeed = true;
    CPtyUpsServer ups(options);
    ups.Start();
    work.Write("IAPConfigFile.ini", ConfigText({layout.Device()}, "[SECURITY]\nKEYPIN1=" + TestKeyPin() +
                                                                      "\n[PORTS]\nCOM1=" + ups.SlavePath() + "\n"));
    const std::vector<std::string> args = {"--workdir", work.Path().string(),  "--interface", "COM1",
                                           "--file",    firmware.path.string()};
    const int record = RecordAt(c.point, records);
    std::atomic<int> pid{0};
    ups.SetObserver([&pid, record, records](const UpsMessage& m) {
        if (IsCutPoint(m, record, records) && pid.load() > 0)
            ::kill(pid.exchange(0), SIGKILL);
    });
    UpsResults first;
    {
        CliProcess tool(args);
        pid = tool.Pid();
        const int status = tool.Wait();
        // At the end frame the tool may have finished before the UPS read it.
        if (c.point == Point::EndFrame) {
            EXPECT_TRUE(status == 0 || status == 128 + SIGKILL) << status;
        } else {
            EXPECT_EQ(status, 128 + SIGKILL);
        }
        if (c.point == Point::EndFrame || SaysSuccess(tool.Lines())) {
            EXPECT_TRUE(ups.WaitForEnd(std::chrono::seconds(5)));
        }
        first = ups.Results();
        ExpectTruthAfterTheCut(SaysSuccess(tool.Lines()), first, ups.Flash(), firmware, c);
    }
    ups.SetObserver(nullptr);
    CliProcess again(args);
    EXPECT_EQ(again.Wait(), 0) << ::testing::PrintToString(again.Lines());
    ASSERT_TRUE(ups.WaitUntil([&](const UpsResults& r) { return r.updatesCompleted > first.updatesCompleted; },
                              std::chrono::seconds(5)));
    ExpectCompletedAgain(SaysSuccess(again.Lines()), first, ups.Results(), ups.Flash(), firmware);
}

} // namespace

TEST_P(RerunMatrix, SecondUpdateCompletes)
{
    const Cell c = GetParam();
    const FirmwareLayout layout = LayoutOf(c);
    const int records = RecordCount(layout);
    ASSERT_GE(records, 4);
    if (c.cut == Cut::Killed)
        return RunKilled(c, layout, records);

    const int record = RecordAt(c.point, records);
    UpdateHarness s(c.link, layout, OptionsOf(c, FaultsFor(c, record)));
    CKorvanDlg& dlg = *s.h->dlg;
    if (c.cut == Cut::Cancel) {
        auto cancel = [&dlg, record, records](const UpsMessage& m) {
            if (IsCutPoint(m, record, records))
                dlg.OnBnClickedCancelUpdate();
        };
        if (s.ups)
            s.ups->SetObserver(cancel);
        else
            s.hidUps->SetObserver(cancel);
    }

    // The UPS takes the end frame a moment after the tool has written it.
    auto waitForUps = [&s](const std::function<bool(const UpsResults&)>& done) {
        return s.ups ? s.ups->WaitUntil(done, std::chrono::seconds(5))
                     : s.hidUps->WaitUntil(done, std::chrono::seconds(5));
    };
    s.RunUpdate();
    if (CutTooLate(c) || s.Succeeded()) {
        EXPECT_TRUE(waitForUps([](const UpsResults& r) { return r.endFrameSeen; }));
    }
    const UpsResults first = s.Results();
    ExpectTruthAfterTheCut(s.Succeeded(), first, s.Flash(), s.firmware, c);
    if (!CutTooLate(c))
        ExpectFailedTransferState(s);

    // The operator plugs the cable in again and chooses the file again (the procedure's
    // help line 3); the UPS has no faults this time.
    s.h->backend.ClearTranscript();
    if (s.ups) {
        s.ups->SetObserver(nullptr);
        s.ups->SetFaults({});
        if (c.cut == Cut::HangUp) {
            s.ups->Reconnect();
            dlg.m_comPortMap.Set(1, s.ups->SlavePath());
        }
    } else {
        s.hidUps->SetObserver(nullptr);
        s.hidUps->SetFaults({});
        if (c.cut == Cut::HangUp)
            s.hidUps->Replug();
    }
    s.RunUpdate();
    EXPECT_TRUE(waitForUps([&](const UpsResults& r) { return r.updatesCompleted > first.updatesCompleted; }));
    ExpectCompletedAgain(s.Succeeded(), first, s.Results(), s.Flash(), s.firmware);
}

namespace {
std::vector<Cell> AllCells()
{
    std::vector<Cell> cells;
    for (Cut cut : {Cut::Cancel, Cut::Silent, Cut::HangUp, Cut::Killed})
        for (Point point : {Point::First, Point::Middle, Point::Last, Point::EndFrame})
            for (Link link : {Link::Serial, Link::Hid})
                for (bool longForm : {false, true}) {
                    // The end frame has no answer to fall silent on.
                    if (cut == Cut::Silent && point == Point::EndFrame)
                        continue;
                    // The simulated HID bus lives inside the tool's process and goes with it.
                    if (cut == Cut::Killed && link == Link::Hid)
                        continue;
                    cells.push_back({cut, point, link, longForm});
                    // The HID link has no speed to resume at.
                    if (link == Link::Serial)
                        cells.push_back({cut, point, link, longForm, true});
                }
    return cells;
}
} // namespace

INSTANTIATE_TEST_SUITE_P(Cells, RerunMatrix, ::testing::ValuesIn(AllCells()),
                         [](const auto& info) { return CellName(info.param); });
