// SPDX-License-Identifier: MIT
// korvan-cli --status: the status file of an update while it runs, read from another
// process; what is left of an update that was killed; and that an update leaves none behind.

#include "CliRunner.h"
#include "LiveStatus.h"
#include "LiveStatusList.h"
#include "UpdateHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Opening with an error code turns a missing folder into an empty list instead of an exception, so
// an expected empty list also holds when the folder was never made.
std::vector<std::string> FilesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    return names;
}

// korvan-cli updating a simulated UPS on a pseudo-terminal, its status folder a private one.
struct LiveStatusRun : ::testing::Test {
    // One layout serves the firmware, the configuration and the simulated UPS, so that all three
    // agree on the record size.
    FirmwareLayout layout = FirmwareLayout::Short(16);
    TempFolder work;
    TempFolder state;
    Firmware firmware;
    // Null until Start has run; Launch and Unit dereference it, so Start comes first in each test.
    std::unique_ptr<CPtyUpsServer> ups;

    // Set in the test's own environment, from which the started programs inherit it; the update
    // and the --status runs thus look in the same private folder.
    void SetUp() override { ::setenv("KORVAN_STATE_DIR", state.Path().c_str(), 1); }
    // The temporary folder goes with the fixture, so the variable must not go on naming it for
    // later tests.
    void TearDown() override { ::unsetenv("KORVAN_STATE_DIR"); }
    void Start(const UpsFaults& faults = {}, int paceBaud = 0)
    {
        firmware = MakeSignedFirmware(work.Path(), "fw", layout);
        work.Write("IAPConfigFile.ini", ConfigText({layout.Device()}));
        PtyUpsOptions options;
        options.device.recordSize = layout.recordSize;
        options.device.faults = faults;
        options.paceBaud = paceBaud;
        ups = std::make_unique<CPtyUpsServer>(options);
        ups->Start();
    }
    // Returns while the tool is still running; the caller owns the process and decides when to
    // signal it or wait for it.
    std::unique_ptr<CliProcess> Launch() const
    {
        return std::make_unique<CliProcess>(std::vector<std::string>{
            "--workdir", work.Path().string(), "--port", ups->SlavePath(), "--file", firmware.path.string()});
    }
    // The fixture does not create it: the tool does, except in the test that puts one with the
    // wrong rights there first.
    std::filesystem::path Folder() const { return state.Path() / "status"; }
    // Turns "/dev/pts/5" into "pts-5" by cutting nine characters, so the path must start with
    // "/dev/pts/".
    std::string Unit() const { return "pts-" + ups->SlavePath().substr(std::string("/dev/pts/").size()); }
};

} // namespace

// While the UPS keeps korvan-cli waiting for the answer to frame 3, --status shows the update
// at frame 2; killed outright, it is shown once as interrupted and its file goes.
TEST_F(LiveStatusRun, StatusDuringAnUpdateThenInterruptedAfterSigkill)
{
    UpsFaults faults;
    // Frames 1 and 2 are answered and the third is not, which holds the tool in the transfer while
    // the other processes read its status.
    faults.silentFromFrame = 3;
    Start(faults);
    auto tool = Launch();
    // Its frame lines follow the status written for the frame before.
    ASSERT_TRUE(ReadUntilLine(*tool, "3 Wr")) << ::testing::PrintToString(tool->Lines());
    const std::string file = LiveStatusFileName(tool->Pid(), Unit());
    EXPECT_THAT(FilesIn(Folder()), ElementsAre(file));
    struct stat folder {};
    ASSERT_EQ(::stat(Folder().c_str(), &folder), 0);
    // The mask removes the file type bits and leaves the rights: the owner has them all, group and
    // others none.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    const CliResult json = RunCli("--status --json");
    EXPECT_EQ(json.exitCode, 0) << json.Text();
    // Stops the test unless there is exactly one line, as lines[0] is read next.
    ASSERT_EQ(json.lines.size(), 1u) << json.Text();
    const nlohmann::json record = nlohmann::json::parse(json.lines[0]);
    EXPECT_EQ(record["state"], "running");
    EXPECT_EQ(record["pid"], tool->Pid());
    EXPECT_EQ(record["unit"], Unit());
    EXPECT_EQ(record["device"], ups->SlavePath());
    EXPECT_EQ(record["stage"], "transfer");
    // The last accepted frame counts, although frame 3 has been sent already.
    EXPECT_EQ(record["frame"], 2);
    const int frames = record["frames"];
    // More than three frames means the silence falls inside the transfer; it also keeps the
    // division below away from zero.
    ASSERT_GT(frames, 3);
    // Two frames of the total in whole percents, rounded down: with 30 frames 200 / 30 gives 6.
    EXPECT_EQ(record["percent"], 200 / frames);
    const std::filesystem::path out = work.Write("status.jsonl", json.Text());
    // The record is also held against the published schema, so a field changed in the code but not
    // in the schema fails here.
    const CliResult check = RunProgram(KORVAN_SOURCE_DIR "/scripts/check-json-records.py",
                                       KORVAN_SOURCE_DIR "/docs/status.schema.json '" + out.string() + "'");
    EXPECT_EQ(check.exitCode, 0) << check.Text();

    const CliResult shown = RunCli("--status");
    EXPECT_EQ(shown.exitCode, 0) << shown.Text();
    // The time after "since" differs from run to run, so the text before it and the process id are
    // matched separately.
    EXPECT_THAT(shown.lines,
                ElementsAre(AllOf(StartsWith(Unit() + "  " + ups->SlavePath() + "  transfer  " +
                                             std::to_string(200 / frames) + " %  frame 2/" + std::to_string(frames) +
                                             "  since "),
                                  HasSubstr("(pid " + std::to_string(tool->Pid()) + ")"))));

    tool->Signal(SIGKILL);
    // Death by a signal is reported as 128 plus its number, here 137. Waiting also makes sure the
    // process is over before --status judges it.
    EXPECT_EQ(tool->Wait(), 128 + SIGKILL);
    EXPECT_THAT(FilesIn(Folder()), ElementsAre(file)); // nothing of its own could remove it
    // This run both reports the dead update and removes its file, which is why the folder is empty
    // afterwards and the next run finds nothing.
    const CliResult interrupted = RunCli("--status");
    EXPECT_EQ(interrupted.exitCode, 0) << interrupted.Text();
    EXPECT_THAT(interrupted.lines,
                ElementsAre(AllOf(StartsWith(Unit() + "  " + ups->SlavePath() + "  interrupted in transfer  "),
                                  HasSubstr(", gone)")),
                            "  " + Unit() + " may be waiting in update mode: do not power it off, run the update again"));
    EXPECT_THAT(FilesIn(Folder()), ::testing::IsEmpty());
    EXPECT_THAT(RunCli("--status").lines, ElementsAre("No update is running on this host"));
}

// Whatever way the update ends, its status file goes with it.
TEST_F(LiveStatusRun, NoStatusFileAfterTheEnd)
{
    // Pacing the line at 9600 baud gives the signal time to arrive while frames are still being
    // sent.
    Start({}, 9600);
    auto cancelled = Launch();
    ASSERT_TRUE(ReadUntilLine(*cancelled, "3 Wr")) << ::testing::PrintToString(cancelled->Lines());
    EXPECT_THAT(FilesIn(Folder()), ElementsAre(LiveStatusFileName(cancelled->Pid(), Unit())));
    cancelled->Signal(SIGTERM);
    // Unlike SIGKILL, SIGTERM lets the tool end by itself: it returns its own status 5 and has
    // removed its file by then.
    EXPECT_EQ(cancelled->Wait(), 5) << ::testing::PrintToString(cancelled->Lines());
    EXPECT_THAT(FilesIn(Folder()), ::testing::IsEmpty());

    // The same simulated UPS takes the second update, again without faults, so a cancelled run
    // must not stand in the way of a complete one.
    ups->SetFaults({});
    auto completed = Launch();
    EXPECT_EQ(completed->Wait(), 0) << ::testing::PrintToString(completed->Lines());
    EXPECT_THAT(FilesIn(Folder()), ::testing::IsEmpty());
}

// A status folder others may write to is not used; the update goes on and its log says why.
TEST_F(LiveStatusRun, AFolderNotOursIsSaidAndTheUpdateGoesOn)
{
    Start();
    // Made before the tool starts, so the tool meets an existing folder. The rights are set by a
    // separate chmod because the umask would trim those given at creation.
    std::filesystem::create_directory(Folder());
    ::chmod(Folder().c_str(), 0777);
    auto tool = Launch();
    EXPECT_EQ(tool->Wait(), 0) << ::testing::PrintToString(tool->Lines());
    EXPECT_THAT(tool->Lines(), ::testing::Contains("No live status of this update for korvan-cli --status: Can not use "
                                                   "the folder " + Folder().string() + ": others may write to it"));
    // The refusal has to come before anything is written, so the shared folder stays empty.
    EXPECT_THAT(FilesIn(Folder()), ::testing::IsEmpty());
}

// What --status makes of the files it finds: a file that is none is skipped and said, a
// process that is gone or is another one by now is an interrupted update.
TEST(LiveStatusList, JudgesEveryFile)
{
    TempFolder state;
    std::string problem;
    const std::optional<COwnFolder> folder = COwnFolder::Open(state.Path(), problem);
    ASSERT_TRUE(folder) << problem;
    // The extra text is spliced in right after the pid, so it must be empty or start with a comma,
    // as in ,"pid_start":123.
    auto record = [](long long pid, const std::string& extra) {
        return R"({"record":"status","schema":1,"pid":)" + std::to_string(pid) + extra +
               R"(,"unit":"u","device":"/dev/ttyS0","stage":"transfer","frame":3,"frames":10,"percent":30,)"
               R"("started":"2026-01-01T10:00:00.000+00:00","updated":"2026-01-01T10:00:01.000+00:00"})";
    };
    // A child that has ended supplies a process id that was real but is no longer in use; _exit
    // keeps it from running the test program's exit handlers.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    // Until it is waited for, an ended child stays in the process table as a zombie and its id
    // would still look taken.
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const unsigned long long myStart = ProcessStartTicks(::getpid()).value_or(0);
    ASSERT_NE(myStart, 0u);
    state.Write("1-running.json", record(::getpid(), R"(,"pid_start":)" + std::to_string(myStart)));
    state.Write("2-gone.json", record(gone, ""));
    // The process id is alive but the start time is one tick off, which stands for an id given to
    // another process since.
    state.Write("3-reused.json", record(::getpid(), R"(,"pid_start":)" + std::to_string(myStart + 1)));
    state.Write("4-broken.json", "{\"record\":\"status\"");
    std::string percent = record(::getpid(), "");
    // Replaces the 12 characters of "percent":30, leaving valid JSON whose one flaw is a value
    // above 100.
    percent.replace(percent.find("\"percent\":30"), 12, "\"percent\":300");
    state.Write("5-percent.json", percent);
    // Expected in neither the entries nor the problems: a name starting with a dot is passed over
    // in silence.
    state.Write(".6-incoming.json", "partial");
    // The target is an ordinary file, so the complaint "not a regular file" shows that the link
    // itself is judged and not followed.
    std::filesystem::create_symlink("/etc/passwd", state.Path() / "7-link.json");

    const LiveStatusListing listing = ListLiveStatus(*folder);
    std::vector<std::pair<std::string, bool>> judged;
    for (const LiveStatusEntry& e : listing.entries)
        judged.emplace_back(e.file, e.running);
    EXPECT_THAT(judged, ::testing::UnorderedElementsAre(std::pair<std::string, bool>{"1-running.json", true},
                                                        std::pair<std::string, bool>{"2-gone.json", false},
                                                        std::pair<std::string, bool>{"3-reused.json", false}));
    // Problems are compared in order, so they must come sorted by file name; the entries above may
    // come in any order.
    EXPECT_THAT(listing.problems,
                ElementsAre(AllOf(HasSubstr("4-broken.json"), HasSubstr("not a JSON object")),
                            AllOf(HasSubstr("5-percent.json"), HasSubstr("percent is out of range")),
                            AllOf(HasSubstr("7-link.json"), HasSubstr("not a regular file"))));
    // Deletes the files of entries that are not running. The running one stays, and so does the
    // broken file, which never became an entry.
    EXPECT_THAT(RemoveInterrupted(*folder, listing.entries), ::testing::IsEmpty());
    EXPECT_TRUE(std::filesystem::exists(state.Path() / "1-running.json"));
    EXPECT_FALSE(std::filesystem::exists(state.Path() / "2-gone.json"));
    EXPECT_FALSE(std::filesystem::exists(state.Path() / "3-reused.json"));
    EXPECT_TRUE(std::filesystem::exists(state.Path() / "4-broken.json"));
}

// The file follows the update's stages and whole percents, not each frame, and goes with the
// update's outcome or with the face.
TEST(LiveStatusFile, FollowsTheStagesAndWholePercents)
{
    TempFolder state;
    std::string problem;
    std::optional<COwnFolder> folder = COwnFolder::Open(state.Path(), problem);
    ASSERT_TRUE(folder) << problem;
    std::vector<std::string> notes;
    // The folder is moved in and must not be used here again. A pointer lets the test destroy the
    // status by hand further down, and notes, declared earlier, outlives it.
    auto status = std::make_unique<CLiveStatus>(std::move(folder), "ttyUSB0", "/dev/ttyUSB0",
                                                [&](const std::string& note) { notes.push_back(note); });
    const std::filesystem::path file = state.Path() / LiveStatusFileName(::getpid(), "ttyUSB0");
    // Reads the file afresh on each call. A missing file gives a null value, whose fields compare
    // unequal, so a check fails instead of throwing.
    auto shown = [&]() -> nlohmann::json {
        std::ifstream in(file);
        return in ? nlohmann::json::parse(in, nullptr, false) : nlohmann::json();
    };
    // With 300 frames one percent is three frames, which the steps below rely on.
    auto event = [](UpdateEvent::Kind kind, int frame = 0) {
        UpdateEvent e;
        e.kind = kind;
        e.frame = frame;
        e.frames = 300;
        return e;
    };

    status->Take(event(UpdateEvent::Kind::ImagePrepared)); // "File": no update yet
    EXPECT_FALSE(std::filesystem::exists(file));
    status->Take(event(UpdateEvent::Kind::SignatureChecked));
    EXPECT_EQ(shown()["stage"], "signature_checked");
    UpdateEvent opened = event(UpdateEvent::Kind::LinkOpened);
    opened.device.path = "/dev/serial/by-id/usb-FTDI_A10K-if00-port0";
    status->Take(opened);
    EXPECT_EQ(shown()["stage"], "link_opened");
    // The path reported on opening replaces the one given to the constructor.
    EXPECT_EQ(shown()["device"], opened.device.path);
    status->Take(event(UpdateEvent::Kind::UpdateModeEntered));
    struct Step {
        int accepted;
        int shownFrame; // the frame the file holds afterwards
        int percent;
    };
    // Frame 1 is written because the stage changes, frame 2 is not as it is still 0 percent, and
    // frame 3 reaches 1. Percents round down: 299 * 100 / 300 is 99.
    for (const Step& s : {Step{1, 1, 0}, Step{2, 1, 0}, Step{3, 3, 1}, Step{4, 3, 1}, Step{150, 150, 50},
                          Step{299, 299, 99}, Step{300, 300, 100}}) {
        status->Take(event(UpdateEvent::Kind::FrameAccepted, s.accepted));
        const nlohmann::json now = shown();
        EXPECT_EQ(now["stage"], "transfer") << s.accepted;
        EXPECT_EQ(now["frame"], s.shownFrame) << s.accepted;
        EXPECT_EQ(now["percent"], s.percent) << s.accepted;
    }
    status->Take(event(UpdateEvent::Kind::EndFrameSent));
    EXPECT_EQ(shown()["stage"], "end_frame_sent");
    status->Take(event(UpdateEvent::Kind::Outcome));
    EXPECT_FALSE(std::filesystem::exists(file));

    // The next update of the same face, ended by the face itself.
    status->Take(event(UpdateEvent::Kind::SignatureChecked));
    EXPECT_TRUE(std::filesystem::exists(file));
    // No outcome is reported this time, so the destructor alone has to remove the file.
    status.reset();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_THAT(notes, ::testing::IsEmpty());
}
