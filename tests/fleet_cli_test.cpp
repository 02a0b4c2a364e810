// SPDX-License-Identifier: MIT
// korvan-cli with several units: one child process per unit, their reports, and Ctrl-C.

#include "CliRunner.h"
#include "DeviceDescription.h"
#include "FirmwareManifest.h"
#include "FakeNutServer.h"
#include "FleetRetry.h"
#include "FleetUnits.h"
#include "HidPathBus.h"
#include "IniFile.h"
#include "Sha256.h"
#include "UpdateHarness.h"
#include "XferHex.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using ::testing::HasSubstr;

namespace {

// For the helpers that take their arguments as one command line, where the quotes keep a path with
// spaces together. The path must not hold a single quote itself. CliProcess takes a list of
// arguments and needs no quoting.
std::string Quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// The user the tests' files are given to when they stand for someone else's.
constexpr uid_t kNobody = 65534;

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// comparison and not as an exception.
std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The last argument turns parse exceptions off: a missing or broken report gives a discarded
// value. Looking up a key in that value still throws, which ends the test there.
nlohmann::json ReadJson(const std::filesystem::path& path)
{
    std::ifstream in(path);
    return nlohmann::json::parse(in, nullptr, false);
}

// The script gets the schema first and the folder second, and the callers take exit code 0 as a
// pass. Its lines are worth printing on failure, as they name what did not fit.
CliResult CheckReports(const std::filesystem::path& folder)
{
    return RunProgram(KORVAN_SOURCE_DIR "/scripts/check-reports.py",
                      Quoted(std::filesystem::path(KORVAN_SOURCE_DIR) / "docs" / "report.schema.json") + " " +
                          Quoted(folder));
}

// Four simulated UPSes on pseudo-terminals, and the signed firmware with its configuration.
struct FleetFixture : ::testing::Test {
    // Holds the firmware and the configuration, the same for each unit; what a run produces goes
    // to the reports folder instead.
    TempFolder work;
    TempFolder reports;
    // The fleet's private folder goes here: a fleet killed outright cannot remove its own.
    TempFolder tmp;
    // Kept after SetUp for its path and for its bytes, which a test compares with the flash of the
    // simulated UPS.
    Firmware firmware;
    // The order of this list is the order of the --port arguments, and tests rely on it to match
    // units, NUT names and summary entries by index.
    std::vector<std::unique_ptr<CPtyUpsServer>> upses;

    void SetUp() override
    {
        // The firmware, the device section written below and the record size in AddUps all have to
        // agree on 16; changing one alone would make good runs fail.
        firmware = MakeSignedFirmware(work.Path(), "fw", FirmwareLayout::Short(16));
        work.Write("IAPConfigFile.ini", ConfigText({FirmwareLayout::Short(16).Device()}));
        // Whatever a unit leaves behind becomes this process's child, to be seen below.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        ::setenv("TMPDIR", tmp.Path().c_str(), 1);
    }
    // The variable belongs to the whole process, so it is taken back before the folder it names is
    // removed with the fixture.
    void TearDown() override { ::unsetenv("TMPDIR"); }
    // The server is started here, so its terminal path can be used as soon as this returns. Tests
    // that interrupt a transfer pass a pace of 9600 to make it last long enough; the others leave
    // it at 0.
    void AddUps(const UpsFaults& faults, int paceBaud = 0)
    {
        PtyUpsOptions options;
        options.device.recordSize = 16;
        options.device.faults = faults;
        options.paceBaud = paceBaud;
        upses.push_back(std::make_unique<CPtyUpsServer>(options));
        upses.back()->Start();
    }
    std::vector<std::string> Args() const { return Args(reports.Path()); }
    std::vector<std::string> Args(const std::filesystem::path& report) const
    {
        // Built from the servers added so far: call this after the last AddUps, or the new unit is
        // left out of the run.
        std::vector<std::string> args{"--workdir", work.Path().string(), "--file", firmware.path.string(),
                                      "--report",  report.string()};
        for (const auto& ups : upses)
            args.insert(args.end(), {"--port", ups->SlavePath()});
        return args;
    }
    // Reads the fleet's lines until every unit has reported a frame of its transfer.
    bool EveryUnitTransfers(CliProcess& fleet) const
    {
        // A set, because one unit prints many progress lines. The text before the first colon is
        // the unit's name, so a line beginning "pts-3:" counts for pts-3 once, however often it
        // comes.
        std::set<std::string> transferring;
        std::string line;
        // The size is tested before the read, so no further line is waited for once the last unit
        // has reported. If the output ends first, the loop stops and the result is false.
        while (transferring.size() < upses.size() && fleet.ReadLine(line))
            if (line.find(" %  frame ") != std::string::npos)
                transferring.insert(line.substr(0, line.find(':')));
        return transferring.size() == upses.size();
    }
    // Uses the program's own naming function, so /dev/pts/3 leads to pts-3.json and pts-3.log.
    static std::string UnitOf(const CPtyUpsServer& ups) { return UnitNameFor(ups.SlavePath()); }
    // No process of a unit outlived the fleet: this process has no child left at all.
    static void ExpectNoChildLeft()
    {
        // Cleared so that an old ECHILD cannot pass the check below. With WNOHANG, waitpid gives 0
        // for a child still running and a process id for one that has ended; -1 with ECHILD means
        // there is none. SetUp made this process the one that inherits orphans, so grandchildren
        // count too. Call it after Wait, or the fleet itself is found.
        errno = 0;
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
};

} // namespace

TEST(FleetUnits, NamesAreSafeFileNames)
{
    struct Case {
        const char* device;
        const char* name;
    };
    // The rows show the steps: a leading /dev/ goes, other slashes turn into '-', and unsafe
    // characters into '_'. So "/dev/../../etc/passwd" becomes "..-..-etc-passwd", and as a name
    // must not start with a dot or dash, "unit" is put in front. A by-id path keeps its last part
    // alone, and an empty rest gives plain "unit".
    for (const Case& c :
         {Case{"/dev/ttyUSB0", "ttyUSB0"},
          Case{"/dev/serial/by-id/usb-FTDI_FT232R_A10K-if00-port0", "usb-FTDI_FT232R_A10K-if00-port0"},
          Case{"/dev/pts/3", "pts-3"}, Case{"/dev/../../etc/passwd", "unit..-..-etc-passwd"}, Case{"../x", "unit..-x"},
          Case{"/dev/", "unit"}, Case{"/dev/tty S\n1", "tty_S_1"}, Case{"-rf", "unit-rf"}, Case{"/tmp/a/b", "tmp-a-b"}})
        EXPECT_EQ(UnitNameFor(c.device), c.name) << c.device;
    // Cut well below the 255 bytes Linux file systems commonly allow, which leaves room for "-2"
    // and endings such as ".json".
    EXPECT_EQ(UnitNameFor(std::string(300, 'a')).size(), 120u);

    // Unique, whatever the case, and never the summary's name.
    const std::vector<FleetUnit> units = FleetUnitsFor({"/dev/ttyUSB0", "/tmp/ttyUSB0", "/dev/summary", "/dev/ttyusb0"},
                                                       {"/dev/hidraw0"}, {});
    std::vector<std::string> names;
    for (const FleetUnit& u : units)
        names.push_back(u.name);
    // "summary" gets a number because summary.json is taken, and "ttyusb0" because it differs from
    // the first name in case alone, which would clash on a file system that ignores case. The
    // hidraw units follow the serial ones.
    EXPECT_THAT(names, ::testing::ElementsAre("ttyUSB0", "tmp-ttyUSB0", "summary-2", "ttyusb0-2", "hidraw0"));
    EXPECT_TRUE(units.back().hid);
}

// Two UPSes of one model on one computer: --hidraw makes the other one invisible.
TEST(FleetUnits, HidrawShowsTheLinkThatOneDeviceOnly)
{
    CHidUpsSim bus;
    bus.AddUps({});
    bus.AddUps({});
    const std::vector<HidDeviceInfo> all = bus.Enumerate();
    // An assertion, since the second entry is read right after it.
    ASSERT_EQ(all.size(), 2u);
    CHidPathBus second(bus, all[1].path);
    const std::vector<HidDeviceInfo> seen = second.Enumerate();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, all[1].path);
    EXPECT_NE(second.Open(all[1].path), nullptr);
    // Leaving the other device out of the list is not enough: a caller that already knows its path
    // must not get it open either.
    EXPECT_EQ(second.Open(all[0].path), nullptr);
}

TEST_F(FleetFixture, FourUnitsOneSilentThreeSucceed)
{
    // The three good units come first, so an index below 3 means success in the loop further down.
    for (int i = 0; i < 3; ++i)
        AddUps({});
    UpsFaults silent;
    silent.silent = true;
    AddUps(silent);

    std::vector<std::string> args = Args();
    args.push_back("--json");
    CliProcess fleet(args);
    const int status = fleet.Wait();
    // 6 is the fleet's own code when a unit did not succeed. What happened to the unit is in its
    // report, here exit code 4 for the silent one.
    EXPECT_EQ(status, 6) << ::testing::PrintToString(fleet.Lines());
    ExpectNoChildLeft();

    // Every unit's events, tagged with its name, in the order of the events schema.
    const std::filesystem::path events = reports.Path() / "events.jsonl";
    {
        // The inner block closes the stream, so that the events are on disk in full before the
        // script opens the file.
        std::ofstream out(events);
        for (const std::string& line : fleet.Lines())
            out << line << "\n";
    }
    const CliResult eventCheck = RunProgram(
        KORVAN_SOURCE_DIR "/scripts/check-json-events.py",
        Quoted(std::filesystem::path(KORVAN_SOURCE_DIR) / "docs" / "events.schema.json") + " " + Quoted(events));
    EXPECT_EQ(eventCheck.exitCode, 0) << ::testing::PrintToString(eventCheck.lines);

    const CliResult check = CheckReports(reports.Path());
    EXPECT_EQ(check.exitCode, 0) << ::testing::PrintToString(check.lines);
    const nlohmann::json summary = ReadJson(reports.Path() / "summary.json");
    EXPECT_EQ(summary["exit_code"], 6);
    EXPECT_EQ(summary["succeeded"], 3);
    EXPECT_EQ(summary["failed"], 1);
    for (std::size_t i = 0; i < upses.size(); ++i) {
        const std::string unit = UnitOf(*upses[i]);
        const nlohmann::json report = ReadJson(reports.Path() / (unit + ".json"));
        EXPECT_EQ(report["unit"]["port"], upses[i]->SlavePath());
        // Each unit works in a folder of its own name, which keeps units running side by side from
        // writing over one another's tmp.bin.
        EXPECT_TRUE(std::filesystem::is_regular_file(reports.Path() / unit / "tmp.bin")) << unit;
        if (i < 3) {
            EXPECT_EQ(report["status"], "success") << report;
            EXPECT_EQ(report["exit_code"], 0);
            EXPECT_GT(report["frames_sent"].get<int>(), 0);
            EXPECT_TRUE(report["reason"].is_null());
            EXPECT_EQ(report["ups_state"], "updated");
            // Both digests must agree: the summary names the firmware that was checked, the unit
            // report the one that was sent.
            EXPECT_EQ(report["firmware_sha256"], summary["firmware_sha256"]);
            // Goes through the addresses the firmware defines, so the rest of the flash does not
            // matter. ASSERT stops at the first wrong byte instead of printing thousands.
            for (auto [address, byte] : firmware.bytes)
                ASSERT_EQ(upses[i]->Flash().At(address), byte) << unit << " " << address;
        } else {
            EXPECT_EQ(report["status"], "failed") << report;
            EXPECT_EQ(report["exit_code"], 4);
            // The silent unit fails at the ready check, before a frame could go out; hence 0
            // frames and the state below.
            EXPECT_EQ(report["frames_sent"], 0);
            // Never in update mode: the UPS runs its old firmware, unlike a unit failed in it.
            EXPECT_EQ(report["ups_state"], "unchanged");
            // The summary lists units in the order of the --port arguments, so the same index can
            // be used here.
            EXPECT_EQ(summary["units"][i]["ups_state"], "unchanged");
            EXPECT_THAT(report["reason"].get<std::string>(), HasSubstr("Firmware update check ready error"));
            std::ifstream log(reports.Path() / (unit + ".log"));
            std::stringstream text;
            text << log.rdbuf();
            EXPECT_THAT(text.str(), HasSubstr("Firmware update check ready error"));
        }
    }
}

// Each unit asks its own NUT name, paired by position: one NUT sees its UPS restart with the
// new version, the other keeps reporting the old one. Only the first has succeeded.
TEST_F(FleetFixture, EachUnitIsProvenByItsOwnNutName)
{
    AddUps({});
    AddUps({});
    // Declared before the server that is given a reference to it, so that it is destroyed after
    // the server.
    std::atomic<int> restartingQuestions{0};
    FakeNutServer restarting(FakeNutServer::RestartingUps(restartingQuestions, "2.0", "2.1"));
    // A UPS that stays on line with version 2.0 however often it is asked. Other variables get the
    // protocol's error answer, so the client must cope without them. The space before each name
    // makes it match as a separate word of the request.
    FakeNutServer unchanged([](const std::string& request) {
        if (request.find(" ups.status") != std::string::npos)
            return FakeNutServer::VarLine(request, "OL");
        if (request.find(" ups.firmware") != std::string::npos)
            return FakeNutServer::VarLine(request, "2.0");
        return std::string("ERR VAR-NOT-SUPPORTED\n");
    });
    std::vector<std::string> args = Args();
    // The first --nut belongs to the first --port, the second to the second. The unproven unit
    // waits out the whole proof timeout, so 2 seconds keeps the test short.
    args.insert(args.end(), {"--nut", restarting.Address("a"), "--nut", unchanged.Address("b"), "--expect-version",
                             "2.1", "--proof-timeout", "2"});
    CliProcess fleet(args);
    EXPECT_EQ(fleet.Wait(), 6) << ::testing::PrintToString(fleet.Lines());
    ExpectNoChildLeft();
    EXPECT_THAT(fleet.Lines(), ::testing::Contains("1 of 2 units proven running the new firmware through NUT"));

    const CliResult check = CheckReports(reports.Path());
    EXPECT_EQ(check.exitCode, 0) << ::testing::PrintToString(check.lines);
    const nlohmann::json summary = ReadJson(reports.Path() / "summary.json");
    // A unit whose proof is missing does not count as succeeded, although its transfer went
    // through; with proofs asked for, both counts are 1 here.
    EXPECT_EQ(summary["succeeded"], 1);
    EXPECT_EQ(summary["proven"], 1);
    const nlohmann::json proven = ReadJson(reports.Path() / (UnitOf(*upses[0]) + ".json"));
    EXPECT_EQ(proven["status"], "success") << proven;
    EXPECT_EQ(proven["verified"], true);
    EXPECT_EQ(proven["nut"], restarting.Address("a"));
    EXPECT_EQ(proven["version_before"], "2.0");
    EXPECT_EQ(proven["version_after"], "2.1");
    const nlohmann::json unproven = ReadJson(reports.Path() / (UnitOf(*upses[1]) + ".json"));
    EXPECT_EQ(unproven["status"], "unverified") << unproven;
    // 7 sets "sent but not proven" apart from a failed transfer, so that nobody takes it for a UPS
    // waiting in update mode.
    EXPECT_EQ(unproven["exit_code"], 7);
    EXPECT_EQ(unproven["verified"], false);
    EXPECT_EQ(unproven["nut"], unchanged.Address("b"));
    // Sent whole: the UPS has the firmware, only the proof is missing.
    EXPECT_EQ(unproven["ups_state"], "updated");
    EXPECT_THAT(unproven["proof"].get<std::string>(), HasSubstr("not seen in time"));
}

// The report is built from what the unit's procedure reported, not from its log: a UPS that
// answers with the procedure's success line has refused the frame.
TEST_F(FleetFixture, AUpsAnsweringWithTheSuccessLineIsReportedFailed)
{
    UpsFaults forging;
    forging.garbageFromFrame = 2;
    // The text has 31 characters, and NUL and carriage return make 33. The length is given because
    // the NUL would otherwise end the string early and lose the carriage return.
    forging.garbageAnswer = std::string("UPS firmware update successful!\0\r", 33);
    AddUps(forging);
    CliProcess fleet(Args());
    EXPECT_EQ(fleet.Wait(), 6) << ::testing::PrintToString(fleet.Lines());
    const nlohmann::json report = ReadJson(reports.Path() / (UnitOf(*upses[0]) + ".json"));
    EXPECT_EQ(report["status"], "failed") << report;
    EXPECT_EQ(report["exit_code"], 1);
    // Frame 1 got a proper answer and counts; frame 2 got the forged line and does not.
    EXPECT_EQ(report["frames_sent"], 1);
    EXPECT_EQ(report["ups_state"], "update_mode");
    EXPECT_EQ(report["reason"], "Send the UPS firmware data Err at frame 2");
    EXPECT_EQ(ReadJson(reports.Path() / "summary.json")["succeeded"], 0);
    // The simulator's own count backs the report: the update was not completed on the device
    // either.
    EXPECT_EQ(upses[0]->Results().updatesCompleted, 0);
}

// A line cut in the middle of the transfer: the reason is the cause the update reported, not
// the help lines printed after it, and the report says the UPS waits in update mode.
TEST_F(FleetFixture, ALineCutMidTransferIsReportedByItsCauseInUpdateMode)
{
    UpsFaults cut;
    // Frames 1 and 2 are answered and frame 3 is not, which is the number the reason has to name.
    cut.silentFromFrame = 3;
    AddUps(cut);
    CliProcess fleet(Args());
    EXPECT_EQ(fleet.Wait(), 6) << ::testing::PrintToString(fleet.Lines());
    const CliResult check = CheckReports(reports.Path());
    EXPECT_EQ(check.exitCode, 0) << ::testing::PrintToString(check.lines);
    const nlohmann::json report = ReadJson(reports.Path() / (UnitOf(*upses[0]) + ".json"));
    EXPECT_EQ(report["status"], "failed") << report;
    EXPECT_EQ(report["exit_code"], 1);
    // The flash command had been accepted before the line went dead, so the state differs from the
    // silent unit's "unchanged", and so does what the operator must do next.
    EXPECT_EQ(report["ups_state"], "update_mode");
    EXPECT_EQ(report["reason"], "read data Err at frame 3");
    EXPECT_THAT(fleet.Lines(), ::testing::Contains(HasSubstr("failed in update mode — run it again")));
}

TEST_F(FleetFixture, CtrlCCancelsEveryUnitAndWaitsForIt)
{
    // Paced at 9600 baud so that all four transfers are still under way when the signal comes.
    for (int i = 0; i < 4; ++i)
        AddUps({}, 9600);
    CliProcess fleet(Args());
    // The signal waits until each unit has shown a frame. Sent earlier, it could hit a unit before
    // its transfer and test something else.
    ASSERT_TRUE(EveryUnitTransfers(fleet)) << ::testing::PrintToString(fleet.Lines());
    ::kill(fleet.Pid(), SIGINT);
    // An exit code of the fleet's own, not a death by signal: it handled SIGINT, waited for its
    // units and then reported that none succeeded.
    EXPECT_EQ(fleet.Wait(), 6) << ::testing::PrintToString(fleet.Lines());
    ExpectNoChildLeft();

    const CliResult check = CheckReports(reports.Path());
    EXPECT_EQ(check.exitCode, 0) << ::testing::PrintToString(check.lines);
    for (const auto& ups : upses) {
        const nlohmann::json report = ReadJson(reports.Path() / (UnitOf(*ups) + ".json"));
        EXPECT_EQ(report["status"], "cancelled") << report;
        EXPECT_EQ(report["exit_code"], 5);
        EXPECT_EQ(ups->Results().updatesCompleted, 0) << UnitOf(*ups);
        // The end frame tells the UPS that the image is complete, so a cancelled unit must not
        // have sent it.
        EXPECT_FALSE(ups->Results().endFrameSeen) << UnitOf(*ups);
    }
}

// Ctrl-\ is a stop request like Ctrl-C: every unit is cancelled and reported, and the
// fleet's private folder goes.
TEST_F(FleetFixture, QuitCancelsEveryUnitWritesTheReportsAndRemovesThePrivateFolder)
{
    for (int i = 0; i < 2; ++i)
        AddUps({}, 9600);
    CliProcess fleet(Args());
    ASSERT_TRUE(EveryUnitTransfers(fleet)) << ::testing::PrintToString(fleet.Lines());
    // Shows that the private folder exists during the run; without this, the check for an empty
    // folder after the end would prove nothing.
    EXPECT_FALSE(std::filesystem::is_empty(tmp.Path()));
    ::kill(fleet.Pid(), SIGQUIT);
    EXPECT_EQ(fleet.Wait(), 6) << ::testing::PrintToString(fleet.Lines());
    ExpectNoChildLeft();
    EXPECT_THAT(fleet.Lines(), ::testing::Contains("Cancelling every unit (SIGQUIT)"));
    EXPECT_TRUE(std::filesystem::is_empty(tmp.Path()));
    const CliResult check = CheckReports(reports.Path());
    EXPECT_EQ(check.exitCode, 0) << ::testing::PrintToString(check.lines);
    for (const auto& ups : upses) {
        EXPECT_EQ(ReadJson(reports.Path() / (UnitOf(*ups) + ".json"))["status"], "cancelled");
        EXPECT_EQ(ups->Results().updatesCompleted, 0) << UnitOf(*ups);
    }
}

// Killed outright, the parent cannot cancel anything: each unit sees it gone and cancels
// itself, restoring its port, rather than run on unwatched.
TEST_F(FleetFixture, UnitsEndWithAKilledParent)
{
    for (int i = 0; i < 2; ++i)
        AddUps({}, 9600);
    CliProcess fleet(Args());
    ASSERT_TRUE(EveryUnitTransfers(fleet)) << ::testing::PrintToString(fleet.Lines());
    ::kill(fleet.Pid(), SIGKILL);
    // Wait reports a death by signal as 128 plus its number, here 137.
    EXPECT_EQ(fleet.Wait(), 128 + SIGKILL);
    // The units are this process's children now; each must end on its own.
    EXPECT_EQ(WaitForEveryChild(), std::vector<int>(2, 5));
    ExpectNoChildLeft();
    for (const auto& ups : upses)
        EXPECT_EQ(ups->Results().updatesCompleted, 0) << UnitOf(*ups);
}

TEST_F(FleetFixture, RefusedInputsStartNothing)
{
    AddUps({});
    AddUps({});
    // The added line is a well-formed S5 record: 03 + 00 + 01 is 04, and its complement is the
    // checksum FB. The file still reads as firmware, so it is the signature that has to refuse it.
    // The temporary stream closes at the end of the statement, before the fleet starts.
    std::ofstream(firmware.path, std::ios::app | std::ios::binary) << "S5030001FB\r\n";
    CliProcess fleet(Args());
    EXPECT_EQ(fleet.Wait(), 3);
    EXPECT_THAT(fleet.Lines(), ::testing::Contains("Firmware signature verification failed!"));
    // A missing log shows that the unit was not run; the check is made once for the whole fleet,
    // before the first child.
    for (const auto& ups : upses)
        EXPECT_FALSE(std::filesystem::exists(reports.Path() / (UnitOf(*ups) + ".log")));
    EXPECT_FALSE(std::filesystem::exists(reports.Path() / "summary.json"));

    // One UPS named twice, once through a link: refused as the bad argument it is.
    const std::filesystem::path link = work.Path() / "ups";
    // The link and the terminal path differ as text but lead to one device, so comparing the
    // arguments as strings would let both through.
    std::filesystem::create_symlink(upses[0]->SlavePath(), link);
    std::vector<std::string> twice = Args();
    twice.insert(twice.end(), {"--port", link.string()});
    CliProcess doubled(twice);
    // The firmware is still the altered one, yet the code is 2 and not 3: the arguments are judged
    // before the firmware is.
    EXPECT_EQ(doubled.Wait(), 2) << ::testing::PrintToString(doubled.Lines());
    // Counts over both runs, as the same simulator served them.
    EXPECT_EQ(upses[0]->Results().flashCommands, 0);
}

TEST_F(FleetFixture, LinksPlantedInTheReportFolderAreNotWrittenThrough)
{
    AddUps({});
    TempFolder elsewhere;
    const std::filesystem::path target = elsewhere.Write("precious", "keep me");
    const std::filesystem::path report = reports.Path() / (UnitOf(*upses[0]) + ".json");
    // The link sits at the very name the unit's report will get.
    std::filesystem::create_symlink(target, report);
    std::vector<std::string> args = Args();
    CliProcess fleet(args);
    EXPECT_EQ(fleet.Wait(), 0) << ::testing::PrintToString(fleet.Lines());
    // The name now holds a file of its own: the link was replaced, and the file it pointed to
    // keeps its text, as checked below.
    EXPECT_FALSE(std::filesystem::is_symlink(report));
    EXPECT_EQ(ReadJson(report)["status"], "success");
    std::ifstream kept(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");

    // A unit's working folder that is a link: nothing starts, nothing lands behind it.
    AddUps({});
    std::filesystem::create_directory_symlink(elsewhere.Path(), reports.Path() / UnitOf(*upses[1]));
    CliProcess refused(Args());
    // Args now names both units, and the bad folder of the second one stops the whole fleet.
    EXPECT_EQ(refused.Wait(), 3) << ::testing::PrintToString(refused.Lines());
    EXPECT_FALSE(std::filesystem::exists(elsewhere.Path() / "IAPConfigFile.ini"));
    // Still the one command from the first run: the first unit had nothing wrong with it and was
    // not started either.
    EXPECT_EQ(upses[0]->Results().flashCommands, 1);
}

// --report DIR and the unit folders in it must be ours alone: anything else there could
// take what root writes, or hand the units what it likes. Refused before anything starts.
TEST_F(FleetFixture, AReportFolderNotOursStartsNothing)
{
    AddUps({});
    // The lambdas below capture this name by reference to plant the unit's folder, so it has to
    // live as long as the table.
    const std::string unit = UnitOf(*upses[0]);
    struct Case {
        const char* name;
        // Plants the fault in `root` (a fresh folder of the test's) and returns the DIR to give.
        std::function<std::filesystem::path(const std::filesystem::path& root)> plant;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"a link at DIR",
         [](const auto& root) {
             // The target is a real and empty folder, so that anything written through the link
             // would be found in it after the run.
             std::filesystem::create_directory(root / "theirs");
             std::filesystem::create_directory_symlink(root / "theirs", root / "dir");
             return root / "dir";
         },
         "it is a symbolic link"},
        {"DIR of another user",
         [](const auto& root) {
             std::filesystem::create_directory(root / "dir");
             // Giving a folder away needs root, so the test has to run as root. EXPECT is used
             // because ASSERT does not compile in a lambda that returns a value.
             EXPECT_EQ(::chown((root / "dir").c_str(), kNobody, kNobody), 0);
             return root / "dir";
         },
         "it belongs to another user"},
        {"DIR others may write",
         [](const auto& root) {
             std::filesystem::create_directory(root / "dir");
             ::chmod((root / "dir").c_str(), 0777);
             return root / "dir";
         },
         "others may write to it"},
        {"a unit folder of another user",
         [&](const auto& root) {
             // The report folder around it is made by this process and is in order, so the unit's
             // folder is the single fault of this row.
             std::filesystem::create_directories(root / "dir" / unit);
             EXPECT_EQ(::chown((root / "dir" / unit).c_str(), kNobody, kNobody), 0);
             return root / "dir";
         },
         "it belongs to another user"},
        {"a unit folder others may write",
         [&](const auto& root) {
             std::filesystem::create_directories(root / "dir" / unit);
             ::chmod((root / "dir" / unit).c_str(), 0777);
             return root / "dir";
         },
         "others may write to it"},
    };
    for (const Case& c : cases) {
        // A fresh folder for each row, so that no fault carries over into the next.
        TempFolder root;
        const std::filesystem::path dir = c.plant(root.Path());
        CliProcess fleet(Args(dir));
        EXPECT_EQ(fleet.Wait(), 3) << c.name << ::testing::PrintToString(fleet.Lines());
        EXPECT_THAT(fleet.Lines(), ::testing::Contains(HasSubstr(c.why))) << c.name;
        EXPECT_FALSE(std::filesystem::exists(dir / "summary.json")) << c.name;
        EXPECT_FALSE(std::filesystem::exists(dir / (unit + ".log"))) << c.name;
        // Only the first row makes this folder. There the two checks above look through the link
        // as well, and this one catches files of any other name.
        if (std::filesystem::exists(root.Path() / "theirs"))
            EXPECT_TRUE(std::filesystem::is_empty(root.Path() / "theirs")) << c.name;
    }
    EXPECT_EQ(upses[0]->Results().flashCommands, 0);
}

// A unit's log lands in DIR finished, by a new file renamed over the name: what was planted
// there (someone's own file, or a link to one) is replaced, never appended to.
TEST_F(FleetFixture, APlantedUnitLogIsReplacedNotWrittenThrough)
{
    AddUps({});
    const std::filesystem::path log = reports.Path() / (UnitOf(*upses[0]) + ".log");
    TempFolder elsewhere;
    const std::filesystem::path theirs = elsewhere.Write("theirs.log", "their own\n");
    // Without the change of owner the check of st_uid below would pass for a file that was merely
    // written over, so a failure ends the test.
    ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    // The hard link looks like an ordinary file, so a check for symbolic links would not notice
    // it; writing to the name would change their file. The symbolic link covers the other way to
    // reach it.
    const std::vector<Case> cases = {
        {"their file", [&] { std::filesystem::create_hard_link(theirs, log); }},
        {"a link to a file of theirs", [&] { std::filesystem::create_symlink(theirs, log); }},
    };
    for (const Case& c : cases) {
        // The first row leaves a finished log behind, and creating a link at a name that exists
        // would throw.
        std::filesystem::remove(log);
        c.plant();
        CliProcess fleet(Args());
        EXPECT_EQ(fleet.Wait(), 0) << c.name << ::testing::PrintToString(fleet.Lines());
        EXPECT_EQ(ReadText(theirs), "their own\n") << c.name;
        struct stat st {};
        // lstat looks at the name itself; stat would follow a link and report on the file behind
        // it.
        ASSERT_EQ(::lstat(log.c_str(), &st), 0) << c.name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
        EXPECT_EQ(st.st_uid, ::geteuid()) << c.name;
        // The planted hard link would show 2 here, so a count of 1 means a new file took over the
        // name.
        EXPECT_EQ(st.st_nlink, 1u) << c.name;
        EXPECT_THAT(ReadText(log), HasSubstr("UPS firmware update successful!")) << c.name;
    }
}

// Someone who can write in the unit's folder swaps its configuration the moment one
// appears there: the unit must still use the configuration the parent checked.
TEST_F(FleetFixture, ASwappedUnitConfigurationIsNotUsed)
{
    AddUps({});
    const std::filesystem::path folder = reports.Path() / UnitOf(*upses[0]);
    // Made before the fleet starts, because the watch can only be set on a folder that exists.
    std::filesystem::create_directory(folder);
    DeviceSection hostile = FirmwareLayout::Short(16).Device();
    // A flash command of its own marks this configuration: which of the two the unit used can be
    // read from what the UPS received.
    hostile.FLASHCMD = "S00R0000#";
    const std::string theirs = ConfigText({hostile});

    const int watch = ::inotify_init1(IN_CLOEXEC);
    // Wakes the thread for its end; poll waits without a time limit, so a plain flag would go
    // unseen.
    const int stop = ::eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Both events are needed: one covers a configuration renamed into place, the other one written
    // there directly.
    ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        const std::filesystem::path config = folder / "IAPConfigFile.ini";
        for (;;) {
            pollfd fds[2] = {{watch, POLLIN, 0}, {stop, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN))
                return;
            // Aligned as the kernel's event records require. The records are not looked at;
            // reading them empties the queue so that poll can wait again.
            alignas(inotify_event) char events[4096];
            if (::read(watch, events, sizeof events) <= 0)
                return;
            // The thread's own writes and renames raise events too. Comparing with its own text
            // ends that chain, which would otherwise go on swapping for ever.
            if (!std::filesystem::exists(config) || ReadText(config) == theirs)
                continue;
            // Written beside the target and renamed over it, so that a reader finds one whole
            // configuration or the other, not half a file.
            std::ofstream(folder / "swap", std::ios::binary) << theirs;
            std::filesystem::rename(folder / "swap", config);
            ++swaps;
        }
    });
    CliProcess fleet(Args());
    // Kept for later: the thread is stopped and joined before the first assertion that could leave
    // the test, since destroying a thread not yet joined ends the program.
    const int status = fleet.Wait();
    // An eventfd takes exactly eight bytes per write, hence the 64-bit type.
    const std::uint64_t one = 1;
    EXPECT_EQ(::write(stop, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    // Joined before the descriptors are closed, as the thread is still polling them until then.
    swapper.join();
    ::close(watch);
    ::close(stop);

    EXPECT_EQ(status, 0) << ::testing::PrintToString(fleet.Lines());
    const UpsResults results = upses[0]->Results();
    const auto command = std::find_if(results.messages.begin(), results.messages.end(),
                                      [](const UpsMessage& m) { return m.kind == UpsMessage::Kind::FlashCommand; });
    // Checked before it is dereferenced below; a run without a flash command would leave the
    // search at the end.
    ASSERT_NE(command, results.messages.end());
    // The command from the checked configuration; the swapped one would have made it begin with
    // "S00R".
    EXPECT_EQ(std::string(command->bytes.begin(), command->bytes.end()), "IAP\r");
    EXPECT_EQ(results.updatesCompleted, 1);
}

// The manifest is checked once with the firmware and goes with it to every unit, which holds
// its update to it again.
TEST_F(FleetFixture, TheManifestGoesWithTheFirmwareToEveryUnit)
{
    AddUps({});
    AddUps({});
    const std::string bytes = ReadText(firmware.path);
    FirmwareManifest manifest;
    manifest.firmwareSha256 = xferhex::LowerHex(Sha256(bytes.data(), bytes.size()));
    // The digest of another layout, on purpose: the folder holds the Short configuration, so this
    // manifest fits the firmware but not the device.
    manifest.configSha256 = {DeviceDescriptionSha256(CIniFile::Parse(ConfigText({FirmwareLayout::Long(16).Device()})))};
    manifest.version = "2.1";
    // The name is found from the firmware's, so it has to stay beside it; no argument gives its
    // path.
    const std::filesystem::path manifestPath = work.Path() / "fw.manifest";

    std::vector<std::string> required = Args();
    // The manifest has not been written yet, and this option turns its absence into a refusal.
    required.push_back("--require-manifest");
    CliProcess missing(required);
    EXPECT_EQ(missing.Wait(), 3);
    EXPECT_THAT(missing.Lines(), ::testing::Contains(HasSubstr("Update refused by the firmware manifest: required")));

    // Signed, and right about the firmware, so the configuration digest is the one thing left to
    // refuse.
    WriteSignedManifest(manifestPath, FirmwareManifestText(manifest));
    CliProcess otherConfig(required);
    EXPECT_EQ(otherConfig.Wait(), 3);
    EXPECT_THAT(otherConfig.Lines(),
                ::testing::Contains(HasSubstr("Update refused by the firmware manifest: configuration digest")));
    // Covers both refused runs: the simulators got no flash command, and no unit left a log.
    for (const auto& ups : upses) {
        EXPECT_EQ(ups->Results().flashCommands, 0);
        EXPECT_FALSE(std::filesystem::exists(reports.Path() / (UnitOf(*ups) + ".log")));
    }

    // Now the digest of the configuration in the folder. The same manifest is signed anew and
    // written over the old one, and the same arguments succeed.
    manifest.configSha256 = {
        DeviceDescriptionSha256(CIniFile::Parse(ConfigText({FirmwareLayout::Short(16).Device()})))};
    WriteSignedManifest(manifestPath, FirmwareManifestText(manifest));
    CliProcess fleet(required);
    EXPECT_EQ(fleet.Wait(), 0) << ::testing::PrintToString(fleet.Lines());
    // The line comes from each unit's own log, so it shows the check made again in the unit and
    // not the one in the parent.
    for (const auto& ups : upses)
        EXPECT_THAT(ReadText(reports.Path() / (UnitOf(*ups) + ".log")),
                    HasSubstr("fw.manifest verified: version 2.1"));
}

// A silent UPS fails a fleet of two; once it answers, --retry-failed runs it alone, with the
// same firmware, into a folder of its own, and leaves the first run's reports as they were.
TEST_F(FleetFixture, RetryFailedRunsOnlyTheFailedUnitIntoANewFolder)
{
    AddUps({});
    UpsFaults silent;
    silent.silent = true;
    AddUps(silent);
    CliProcess fleet(Args());
    ASSERT_EQ(fleet.Wait(), 6) << ::testing::PrintToString(fleet.Lines());
    const std::string summaryBefore = ReadText(reports.Path() / "summary.json");
    // The simulators go on counting from run to run, so these values are the base for telling what
    // the retry added.
    const int goodFlashCommands = upses[0]->Results().flashCommands;
    const int silentFlashCommands = upses[1]->Results().flashCommands;
    upses[1]->SetFaults({});

    // The folder the program picks by itself when no --report is given. It lies beside the reports
    // folder and not in it, so the fixture does not remove it.
    const std::filesystem::path again = reports.Path().string() + "-retry-1";
    // Called before the retry, in case an earlier run was stopped and left the folder, and again
    // at the end. The error code keeps a missing folder from throwing.
    const auto removeAgain = [&again] {
        std::error_code ignored;
        std::filesystem::remove_all(again, ignored);
    };
    removeAgain();
    // Another firmware, signed as well, under the same name: not what the units were sent.
    FirmwareLayout other = FirmwareLayout::Short(16);
    // Another seed gives other bytes under the same name. The file is signed, so the signature
    // passes and the digest recorded by the first run has to catch it.
    other.seed = 2;
    MakeSignedFirmware(work.Path(), "fw", other);
    const CliResult changed = RunCli("--workdir " + Quoted(work.Path()) + " --retry-failed " + Quoted(reports.Path()));
    EXPECT_EQ(changed.exitCode, 3) << changed.Text();
    EXPECT_THAT(changed.Text(), HasSubstr("is not the one the units were sent"));
    // Refused before the new folder is made, so a later retry still finds the name free.
    EXPECT_FALSE(std::filesystem::exists(again));
    EXPECT_EQ(upses[1]->Results().flashCommands, silentFlashCommands);
    // The same layout has to give the same bytes again, or the digest would not match and the
    // retry would be refused.
    firmware = MakeSignedFirmware(work.Path(), "fw", FirmwareLayout::Short(16));

    // No --file, --port or --report: the firmware and the failed unit's port come from the first
    // run's reports.
    CliProcess retry({"--workdir", work.Path().string(), "--retry-failed", reports.Path().string()});
    EXPECT_EQ(retry.Wait(), 0) << ::testing::PrintToString(retry.Lines());
    // Unchanged, so the unit that had succeeded was not touched again.
    EXPECT_EQ(upses[0]->Results().flashCommands, goodFlashCommands);
    EXPECT_EQ(upses[1]->Results().updatesCompleted, 1);
    EXPECT_EQ(ReadText(reports.Path() / "summary.json"), summaryBefore);
    const CliResult check = CheckReports(again);
    EXPECT_EQ(check.exitCode, 0) << ::testing::PrintToString(check.lines);
    const nlohmann::json summary = ReadJson(again / "summary.json");
    // An assertion, since the single entry is read by index below.
    ASSERT_EQ(summary["units"].size(), 1u) << summary;
    EXPECT_EQ(summary["units"][0]["name"], UnitOf(*upses[1]));
    EXPECT_EQ(summary["units"][0]["status"], "success");
    EXPECT_EQ(summary["firmware_sha256"], ReadJson(reports.Path() / "summary.json")["firmware_sha256"]);

    // The retry folder is a complete set of reports itself and can be given to --retry-failed;
    // with no failure in it, that is a success with nothing to do.
    const CliResult nothing = RunCli("--workdir " + Quoted(work.Path()) + " --retry-failed " + Quoted(again));
    EXPECT_EQ(nothing.exitCode, 0) << nothing.Text();
    EXPECT_THAT(nothing.lines, ::testing::ElementsAre("Nothing to retry: every unit of " + again.string() +
                                                      " succeeded"));
    // Writing the retry into the folder it reads from would replace the reports of the first run,
    // so it is refused as a bad argument.
    const CliResult same = RunCli("--workdir " + Quoted(work.Path()) + " --retry-failed " + Quoted(reports.Path()) +
                                  " --report " + Quoted(reports.Path()));
    EXPECT_EQ(same.exitCode, 2) << same.Text();
    EXPECT_EQ(ReadText(reports.Path() / "summary.json"), summaryBefore);
    removeAgain();
}

// The report folder to retry is outside input: anything but a fleet's own reports is refused
// with the reason, and nothing a report holds can become an option of a unit.
TEST(FleetRetry, RefusesWhatIsNotAFleetsReports)
{
    // 64 characters, the length of a SHA-256 digest in hex; only its form matters here, as no
    // firmware is read.
    const std::string sha(64, 'a');
    // A valid summary with one good and one failed unit. Each row changes a copy of it, so that a
    // refusal can be put down to that change.
    const nlohmann::json summary = {
        {"report", "summary"}, {"schema", 3},   {"firmware", "/fw/ups.S19"}, {"firmware_sha256", sha},
        {"started", "x"},      {"ended", "x"},  {"exit_code", 6},            {"succeeded", 1},
        {"failed", 1},         {"proven", 0},
        {"units",
         {{{"name", "ttyUSB0"}, {"port", "/dev/ttyUSB0"}, {"status", "success"}, {"exit_code", 0},
           {"ups_state", "updated"}, {"report", "ttyUSB0.json"}},
          {{"name", "ttyUSB1"}, {"port", "/dev/ttyUSB1"}, {"status", "failed"}, {"exit_code", 4},
           {"ups_state", "unchanged"}, {"report", "ttyUSB1.json"}}}}};
    // The report of the failed unit. None is written for ttyUSB0, and the unchanged row is still
    // accepted: a unit that succeeded needs no report to plan a retry.
    const nlohmann::json unit = {
        {"report", "unit"},
        {"schema", 3},
        {"unit", {{"name", "ttyUSB1"}, {"port", "/dev/ttyUSB1"}, {"link", "serial"}}},
        {"status", "failed"},
        {"nut", "ups1@localhost:3493"},
        {"expected_version", "3.1"}};
    struct Case {
        const char* name;
        std::function<void(nlohmann::json& summary, nlohmann::json& unit)> change;
        const char* why; // empty: accepted
    };
    // The port "--force" is set in the summary and in the unit's report alike; in one of them
    // alone, the check that both name the same port could refuse it first and hide the check meant
    // here.
    const std::vector<Case> cases{
        {"as written", [](auto&, auto&) {}, ""},
        {"another schema", [](auto& s, auto&) { s["schema"] = 2; }, "summary.json: schema is not 3"},
        {"no digest", [](auto& s, auto&) { s["firmware_sha256"] = nullptr; }, "names no firmware that was checked"},
        {"a port read as an option", [](auto& s, auto& u) { s["units"][1]["port"] = u["unit"]["port"] = "--force"; },
         "device \"--force\" is not one"},
        {"a name that leaves the folder", [](auto& s, auto&) { s["units"][1]["name"] = "../ttyUSB1"; },
         "unit name \"../ttyUSB1\" is not one"},
        {"a NUT name read as an option", [](auto&, auto& u) { u["nut"] = "-x@y"; }, "NUT name \"-x@y\" is not one"},
        {"a report of another device", [](auto&, auto& u) { u["unit"]["port"] = "/dev/ttyUSB9"; },
         "ttyUSB1.json: port is not \"/dev/ttyUSB1\""},
        {"another link", [](auto&, auto& u) { u["unit"]["link"] = "ethernet"; }, "is not serial or usb"},
        {"units not a list", [](auto& s, auto&) { s["units"] = "all"; }, "units is not a list"},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        // Copies, so that one row's change does not reach the next.
        nlohmann::json s = summary;
        nlohmann::json u = unit;
        c.change(s, u);
        folder.Write("summary.json", s.dump());
        folder.Write("ttyUSB1.json", u.dump());
        std::string why;
        const std::optional<RetryPlan> plan = ReadRetryPlan(folder.Path(), why);
        // An empty reason marks the row that must be accepted, and the checks of the plan below
        // are for that row.
        if (*c.why) {
            EXPECT_FALSE(plan) << c.name;
            EXPECT_THAT(why, HasSubstr(c.why)) << c.name;
            continue;
        }
        ASSERT_TRUE(plan) << c.name << ": " << why;
        EXPECT_EQ(plan->firmware, "/fw/ups.S19");
        EXPECT_EQ(plan->firmwareSha256, sha);
        // The port of ttyUSB0 is absent because it succeeded; it appears only in the count checked
        // below.
        EXPECT_THAT(plan->ports, ::testing::ElementsAre("/dev/ttyUSB1"));
        // Ports and NUT names are lists in the same order, so the retried unit keeps the NUT name
        // its own report gave.
        EXPECT_THAT(plan->nuts, ::testing::ElementsAre("ups1@localhost:3493"));
        EXPECT_EQ(plan->expectVersion, "3.1");
        EXPECT_EQ(plan->succeeded, 1u);
    }

    // Read as a file of the folder, never through a link planted at its name.
    TempFolder elsewhere;
    // The summary behind the link is the valid one and the unit's report is in place, so the link
    // is the only ground for a refusal.
    elsewhere.Write("summary.json", summary.dump());
    TempFolder planted;
    planted.Write("ttyUSB1.json", unit.dump());
    std::filesystem::create_symlink(elsewhere.Path() / "summary.json", planted.Path() / "summary.json");
    std::string why;
    EXPECT_FALSE(ReadRetryPlan(planted.Path(), why));
    EXPECT_THAT(why, HasSubstr("not a regular file"));
}
