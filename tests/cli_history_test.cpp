// SPDX-License-Identifier: MIT
// The update history: korvan-cli records each update in KORVAN_STATE_DIR/history.jsonl, tells
// the next run of a UPS whose update was killed, and shows the records with --history.

#include "CliRunner.h"
#include "FirmwareFactory.h"
#include "PtyUpsServer.h"
#include "UpdateHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// Runs the real korvan-cli against UPS servers on pseudo-terminals and checks what its history
// holds on disk and what --history makes of it. Update tests start a server, hand its path to a
// child process as --port and read history.jsonl once the child has ended. Reading tests skip the
// update and write the file themselves from Started and Ended, where a shared id joins a start to
// its end. The fixture gives both kinds a state folder of their own, named to the program through
// KORVAN_STATE_DIR, so the history of the user running the tests is not touched.
constexpr const char* kSeparator = "------------------------------------";

// For paths that go into a shell command: within single quotes, spaces and special characters stay
// literal. The path itself must not contain a single quote.
std::string Quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Records as korvan writes them, for the files --history is given to read.
std::string Started(const std::string& id, const std::string& day, const std::string& unit)
{
    // Written out as text, because the --json test compares the program's output with these
    // strings byte for byte; changing the order of fields or the spacing here changes what is
    // expected there. The unit fills three fields: "ttyUSB0" also gives "path:/dev/ttyUSB0" and
    // "/dev/ttyUSB0".
    return R"({"record":"started","schema":1,"id":")" + id + R"(","time":"2026-01-)" + day +
           R"(T10:00:00.000+01:00","pid":4242,"unit":")" + unit + R"(","ups":"path:/dev/)" + unit +
           R"(","device":"/dev/)" + unit +
           R"(","link":"serial","by_id":null,"usb_serial":null,"usb_port":null,"nut":"rack1@localhost:3493",)"
           R"("nut_driver_stopped":true,"firmware_sha256":null,"key_fingerprint":null,"config_sha256":null,)"
           R"("expected_version":"3.1","version_before":"2.0","frames":75})";
}
std::string Ended(const std::string& id, const std::string& day, const std::string& unit, const std::string& outcome)
{
    // One flag settles all dependent fields, so a record cannot contradict itself: success means
    // exit code 0, 75 of 75 frames, verified and version 3.1; any other outcome means exit code 1,
    // 10 frames, no version and a reason. The duration is a field of its own: the times lie 31 s
    // apart, yet --history shows 31.5 s or 12.0 s.
    const bool success = outcome == "success";
    return R"({"record":"ended","schema":1,"id":")" + id + R"(","time":"2026-01-)" + day +
           R"(T10:00:31.000+01:00","pid":4242,"unit":")" + unit + R"(","ups":"path:/dev/)" + unit + R"(","status":")" +
           outcome + R"(","exit_code":)" + (success ? "0" : "1") + R"(,"frames_sent":)" + (success ? "75" : "10") +
           R"(,"frames":75,"verified":)" + (success ? "true" : "false") + R"(,"version_after":)" +
           (success ? R"("3.1")" : "null") + R"(,"reason":)" + (success ? "null" : R"("read data Err")") +
           R"(,"duration_seconds":)" + (success ? "31.5" : "12") + "}";
}

// Work holds the firmware, the configuration and scratch output; state holds the history alone.
// Keeping them apart lets a test remove or inspect the state folder without disturbing the rest.
struct HistoryFixture : ::testing::Test {
    TempFolder work;
    TempFolder state;
    // The 16 here must agree with the recordSize StartUps gives the server, or image and device
    // would disagree about the size of a record.
    FirmwareLayout layout = FirmwareLayout::Short(16);
    Firmware firmware;

    void SetUp() override
    {
        firmware = MakeSignedFirmware(work.Path(), "fw", layout);
        // Taken from the same layout as the image, so that configuration and firmware describe one
        // device.
        work.Write("IAPConfigFile.ini", ConfigText({layout.Device()}));
    }
    std::filesystem::path HistoryFile() const { return state.Path() / "history.jsonl"; }
    // Returns a server that is already running. The caller must keep the pointer for as long as a
    // child process talks to it.
    static std::unique_ptr<CPtyUpsServer> StartUps()
    {
        PtyUpsOptions options;
        options.device.recordSize = 16;
        auto ups = std::make_unique<CPtyUpsServer>(options);
        ups->Start();
        return ups;
    }
    // Only describes the command; nothing runs until the result is given to a ChildProcess. Each
    // port adds its own --port pair, so two ports make one command that updates two units.
    ChildSpec Update(const std::vector<std::string>& ports) const
    {
        ChildSpec spec;
        spec.argv = {KORVAN_BINARY_DIR "/cli/korvan-cli", "--workdir", work.Path().string(), "--file",
                     firmware.path.string()};
        for (const std::string& port : ports)
            spec.argv.insert(spec.argv.end(), {"--port", port});
        spec.environment = {"KORVAN_STATE_DIR=" + state.Path().string()};
        // With no input behind it, the program cannot sit waiting for a key and hang the test.
        spec.inputFromNull = true;
        return spec;
    }
    // korvan-cli --history with `options`: standard output's lines, and standard error's.
    CliResult ShowHistory(const std::string& options, std::vector<std::string>* errors = nullptr) const
    {
        // Standard error goes to the work folder, not to state, because NothingRecordedIsNoError
        // checks that a look at the history does not create the state folder.
        const std::filesystem::path err = work.Path() / "history.err";
        // A shell is needed for the variable in front and the redirection behind. The options are
        // inserted unquoted and so may hold several words.
        CliResult r = RunShell("KORVAN_STATE_DIR=" + Quoted(state.Path()) + " " KORVAN_BINARY_DIR
                               "/cli/korvan-cli --history " +
                               options + " 2>" + Quoted(err));
        if (errors)
            *errors = EndedLines(ReadTextFile(err));
        return r;
    }
    // Each line of `file` a record of docs/history.schema.json.
    static void ExpectSchemaRecords(const std::filesystem::path& file)
    {
        const CliResult check = RunProgram(KORVAN_SOURCE_DIR "/scripts/check-json-records.py",
                                           KORVAN_SOURCE_DIR "/docs/history.schema.json " + Quoted(file));
        EXPECT_EQ(check.exitCode, 0) << check.Text();
    }
};

} // namespace

// The start is on the disk before the flash command; a SIGKILL in the transfer leaves it
// without its end, and the next update of that UPS says so before anything else it does.
TEST_F(HistoryFixture, AKilledUpdateIsToldFirstByTheNextRun)
{
    const auto ups = StartUps();
    // Shared between this thread, which is blocked in Wait during the transfer, and the observer
    // called by the server. The value 0 means there is nobody to kill.
    std::atomic<int> pid{0};
    ups->SetObserver([&pid](const UpsMessage& m) {
        // The fourth data frame, counting from record 0, puts the kill inside the transfer. The
        // exchange sets pid to 0 in the same step, so the signal is sent once and cannot reach
        // another process that is later given the same number.
        if (m.kind == UpsMessage::Kind::DataFrame && m.record == 3 && pid.load() > 0)
            ::kill(pid.exchange(0), SIGKILL);
    });
    // A second copy is needed, because the observer clears pid and the next run must still be
    // checked for naming this process.
    int killedPid = 0;
    {
        ChildProcess cli(Update({ups->SlavePath()}));
        pid = killedPid = cli.Pid();
        // A child ended by a signal is reported as 128 plus its number, here 128 + 9 = 137.
        EXPECT_EQ(cli.Wait(), 128 + SIGKILL);
    }
    ups->SetObserver(nullptr);
    const std::vector<std::string> killed = EndedLines(ReadTextFile(HistoryFile()));
    ASSERT_EQ(killed.size(), 1u);
    EXPECT_THAT(killed[0], StartsWith(R"({"record":"started")"));
    // The count of frames sent is part of the end record. That was never written, so the display
    // has a question mark there, while the total is known from the start record.
    EXPECT_THAT(ShowHistory("").lines, ElementsAre(HasSubstr("  interrupted  not verified  frames ? of ")));

    // Runs against the same server, since the warning depends on meeting the same UPS again.
    ChildProcess again(Update({ups->SlavePath()}));
    ASSERT_EQ(again.Wait(), 0) << ::testing::PrintToString(again.Lines());
    const std::vector<std::string>& lines = again.Lines();
    // "File" prepares the image between two separator lines; the update's first words follow.
    const auto fileEnd = std::find(std::find(lines.begin(), lines.end(), kSeparator) + 1, lines.end(), kSeparator);
    // Guards the three lines read after the separator. It also fails cleanly when a separator is
    // missing and the search ran to the end.
    ASSERT_LT(fileEnd + 3, lines.end());
    EXPECT_THAT(*(fileEnd + 1), AllOf(StartsWith("[korvan] The last update of this UPS (started "),
                                      HasSubstr(" by process " + std::to_string(killedPid) + ") did not end"),
                                      HasSubstr("before the end of its " + std::to_string(RecordCount(layout)) +
                                                " frames")));
    EXPECT_THAT(*(fileEnd + 2), HasSubstr("do not power it off. This update will finish it."));
    EXPECT_THAT(*(fileEnd + 3), AllOf(StartsWith("The last update of " + ups->SlavePath()), HasSubstr("did not end")));

    const std::vector<std::string> records = EndedLines(ReadTextFile(HistoryFile()));
    // Three records: the start of the killed update, then the start and end of this one. The
    // killed start gets no end added afterwards, so --history goes on listing it as interrupted
    // below the newer success.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_THAT(records[2], AllOf(StartsWith(R"({"record":"ended")"), HasSubstr(R"("status":"success")")));
    ExpectSchemaRecords(HistoryFile());
    EXPECT_THAT(ShowHistory("").lines, ElementsAre(HasSubstr("  success  not verified  frames "),
                                                   HasSubstr("  interrupted  not verified  frames ? of ")));
    // The update that finished the cut one leaves nothing to warn of.
    ChildProcess third(Update({ups->SlavePath()}));
    ASSERT_EQ(third.Wait(), 0);
    EXPECT_THAT(third.Lines(), Not(Contains(HasSubstr("The last update of"))));
}

// Two units updated at once by processes of their own: every line of the history one whole
// record, each unit's start paired with its end.
TEST_F(HistoryFixture, TwoUnitsAtOnceAppendWholeRecords)
{
    const auto a = StartUps();
    const auto b = StartUps();
    // One command with two ports, and both units write to the same history.jsonl. Lines mixed into
    // each other would break the count of 4 or the schema check.
    ChildProcess fleet(Update({a->SlavePath(), b->SlavePath()}));
    ASSERT_EQ(fleet.Wait(), 0) << ::testing::PrintToString(fleet.Lines());
    const std::vector<std::string> records = EndedLines(ReadTextFile(HistoryFile()));
    ASSERT_EQ(records.size(), 4u);
    ExpectSchemaRecords(HistoryFile());
    for (const auto* ups : {a.get(), b.get()}) {
        // The closing quote belongs to the search text: without it "/dev/pts/1" would also match
        // "/dev/pts/10" and the count of 2 could be wrong.
        const std::string path = "\"ups\":\"path:" + ups->SlavePath() + "\"";
        EXPECT_EQ(std::count_if(records.begin(), records.end(),
                                [&](const std::string& r) { return r.find(path) != std::string::npos; }),
                  2);
    }
    const CliResult shown = ShowHistory("");
    // Both matchers are the same because either unit may start first, which leaves the order of
    // the two lines open.
    EXPECT_THAT(shown.lines, ElementsAre(HasSubstr("  success  "), HasSubstr("  success  ")));
}

TEST_F(HistoryFixture, NothingRecordedIsNoError)
{
    // Takes away the folder itself, not just its contents, to reproduce a machine on which no
    // update has ever run.
    std::filesystem::remove(state.Path());
    std::vector<std::string> errors;
    CliResult r = ShowHistory("", &errors);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_THAT(r.lines, ElementsAre("No updates recorded in " + HistoryFile().string()));
    EXPECT_THAT(errors, IsEmpty());
    // A look makes nothing.
    EXPECT_FALSE(std::filesystem::exists(state.Path()));

    // The folder has to be back before Write can put a file in it. The second half covers the
    // other empty state: a history that exists with no records.
    std::filesystem::create_directory(state.Path());
    std::filesystem::permissions(state.Path(), std::filesystem::perms::owner_all);
    state.Write("history.jsonl", "");
    r = ShowHistory("--json", &errors);
    EXPECT_EQ(r.exitCode, 0);
    // With --json even the sentence about nothing recorded is left out, so a script reading line
    // by line gets no line that is not a record.
    EXPECT_THAT(r.lines, IsEmpty());
    EXPECT_THAT(errors, IsEmpty());
}

// An update begun before the file was rotated ends in the new one: the two generations are
// read as one history, newest first.
TEST_F(HistoryFixture, TheOlderGenerationIsReadWithTheCurrentOne)
{
    // Unit a is complete within the older file, while b has only its start here. Its end is the
    // first line of the newer file, so b comes out as one finished update only if pairing spans
    // both files.
    state.Write("history.jsonl.1", Started("000000000000000a", "01", "ttyUSB0") + "\n" +
                                       Ended("000000000000000a", "01", "ttyUSB0", "failed") + "\n" +
                                       Started("000000000000000b", "02", "ttyUSB1") + "\n");
    state.Write("history.jsonl", Ended("000000000000000b", "02", "ttyUSB1", "success") + "\n" +
                                     Started("000000000000000c", "03", "ttyUSB2") + "\n");
    std::vector<std::string> errors;
    const CliResult r = ShowHistory("", &errors);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_THAT(errors, IsEmpty());
    // Newest start first: c, b, a. Without an end, c is interrupted with "? of 75". The version is
    // marked "(expected)" unless the end record names the one found afterwards, as it does for b.
    EXPECT_THAT(r.lines,
                ElementsAre("2026-01-03T10:00:00.000+01:00  ttyUSB2  2.0 -> 3.1 (expected)  interrupted  not verified  "
                            "frames ? of 75",
                            "2026-01-02T10:00:00.000+01:00  ttyUSB1  2.0 -> 3.1  success  verified  frames 75 of 75  "
                            "31.5 s",
                            "2026-01-01T10:00:00.000+01:00  ttyUSB0  2.0 -> 3.1 (expected)  failed  not verified  "
                            "frames 10 of 75  12.0 s"));

    const CliResult json = ShowHistory("--json");
    EXPECT_EQ(json.exitCode, 0);
    // The records come out unchanged and unpaired, in the reverse of the order they were written,
    // across both files. All five are present, so an end stands above its own start.
    EXPECT_THAT(json.lines, ElementsAre(Started("000000000000000c", "03", "ttyUSB2"),
                                        Ended("000000000000000b", "02", "ttyUSB1", "success"),
                                        Started("000000000000000b", "02", "ttyUSB1"),
                                        Ended("000000000000000a", "01", "ttyUSB0", "failed"),
                                        Started("000000000000000a", "01", "ttyUSB0")));
    const std::filesystem::path out = work.Write("history.out", json.Text());
    ExpectSchemaRecords(out);
}

TEST_F(HistoryFixture, ABadLineIsSkippedAndSaidOnStandardError)
{
    state.Write("history.jsonl", Started("000000000000000a", "01", "ttyUSB0") + "\n" + "{not json\n" +
                                     R"({"record":"stopped","schema":1})" + "\n" + R"({"record":"ended"})" + "\n" +
                                     Ended("000000000000000a", "01", "ttyUSB0", "success") + "\n" +
                                     Started("000000000000000b", "02", "ttyUSB1"));
    std::vector<std::string> errors;
    const CliResult r = ShowHistory("", &errors);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_THAT(r.lines, ElementsAre(StartsWith("2026-01-01T10:00:00.000+01:00  ttyUSB0  2.0 -> 3.1  success")));
    // Bad lines count too, so the numbers match what an editor shows. The messages go to standard
    // error, which keeps standard output clean for --json, and the exit code stays 0.
    EXPECT_THAT(errors, ElementsAre("korvan-cli: history.jsonl line 2: not a JSON object; skipped",
                                    "korvan-cli: history.jsonl line 3: \"record\" is neither \"started\" nor "
                                    "\"ended\"; skipped",
                                    "korvan-cli: history.jsonl line 4: no \"schema\"; skipped",
                                    "korvan-cli: history.jsonl line 6: no end of line (cut off); skipped"));
    EXPECT_THAT(ShowHistory("--json").lines, ElementsAre(HasSubstr(R"("record":"ended")"), HasSubstr(R"("record":"started")")));
}

// A link planted where the history goes is never written through: the update goes on, and
// says that it was not recorded.
TEST_F(HistoryFixture, ALinkInPlaceOfTheHistoryIsRefusedAndTheUpdateGoesOn)
{
    TempFolder elsewhere;
    const std::filesystem::path target = elsewhere.Write("target", "someone else's\n");
    // The target lies outside the state folder and has known content, so that writing through the
    // link would show up in it.
    std::filesystem::create_symlink(target, HistoryFile());
    const auto ups = StartUps();
    ChildProcess cli(Update({ups->SlavePath()}));
    EXPECT_EQ(cli.Wait(), 0) << ::testing::PrintToString(cli.Lines());
    const std::string refused = "The update history was not written: Can not write " + HistoryFile().string() +
                                ": it is a symbolic link; the update goes on";
    // Exactly one message, although an update has both a start and an end to record.
    EXPECT_EQ(std::count(cli.Lines().begin(), cli.Lines().end(), refused), 1) << ::testing::PrintToString(cli.Lines());
    EXPECT_THAT(cli.Lines(), Contains("UPS firmware update successful!"));
    EXPECT_EQ(ReadTextFile(target), "someone else's\n");
    // The link must survive as well: replacing it with a regular file would leave the target
    // intact but still change what was there.
    EXPECT_TRUE(std::filesystem::is_symlink(HistoryFile()));

    std::vector<std::string> errors;
    const CliResult r = ShowHistory("", &errors);
    // Reading refuses the link too, and here that is an error with exit code 1, unlike a missing
    // history or a bad line, which both leave it at 0.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(errors, ElementsAre("korvan-cli: Can not read " + HistoryFile().string() + ": it is a symbolic link"));
}
