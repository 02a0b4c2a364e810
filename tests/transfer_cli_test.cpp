// SPDX-License-Identifier: MIT
// korvan-cli as the operator's script would run it: exit status and what it prints.

#include "CliRunner.h"
#include "NutServer.h"
#include "UpdateHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <unistd.h>

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;

namespace {
// The quotes are the shell's: a result of this goes into a command line that sh takes apart. The
// path must hold no single quote of its own, since nothing is escaped.
std::string Quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Each test gets its own folder with a freshly signed firmware file in it, but no configuration: a
// test that wants one beside the firmware calls Configure() itself, so the search for a
// configuration elsewhere can be tested with the same fixture.
struct CliUpdate : ::testing::Test {
    TempFolder work;
    Firmware firmware;
    void SetUp() override { firmware = MakeSignedFirmware(work.Path(), "fw", FirmwareLayout::Short(16)); }
    // The device written is that of the layout SetUp() signed the firmware for; the two must
    // change together. The extra text carries whole INI sections, such as a [PORTS] section that
    // sends COM1 to a pseudo-terminal.
    void Configure(const std::string& extra = {})
    {
        work.Write("IAPConfigFile.ini", ConfigText({FirmwareLayout::Short(16).Device()}, extra));
    }
    // Gives shell text, with the interface unquoted, so callers pass a plain word. Tests that
    // start the tool from a list of arguments spell the same options out there, with the paths
    // unquoted.
    std::string Args(const std::string& interface) const
    {
        return "--workdir " + Quoted(work.Path()) + " --interface " + interface + " --file " + Quoted(firmware.path);
    }
};
} // namespace

// The exact match also fixes the order of the search: the working folder, the user's folder, then
// /etc. It holds only where neither of the last two has a configuration of its own.
TEST(Cli, EmptyWorkingFolderNeedsAConfiguration)
{
    TempFolder empty;
    CliResult r = RunCli("--workdir " + Quoted(empty.Path()));
    EXPECT_EQ(r.exitCode, 3);
    // getenv gives null for an unset variable, and a std::string must not be built from null; the
    // empty text stands in for it and the assertion below stops the test with a reason.
    const std::string userFolder = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    ASSERT_FALSE(userFolder.empty()) << "the tests run with XDG_CONFIG_HOME set";
    EXPECT_THAT(r.lines,
                ElementsAre("[korvan] IAP Config File is not exist", "A config file is needed for IAP progress",
                            "Configuration looked for in: " + (empty.Path() / "IAPConfigFile.ini").string() + ", " +
                                userFolder + "/korvan/IAPConfigFile.ini, /etc/korvan/IAPConfigFile.ini"));
}

// A configuration beside the firmware in a shared folder pins nothing; the operator's own
// pins another key. The operator's pins hold, and the log names both files.
TEST_F(CliUpdate, TheOperatorsPinsHoldAnUnpinnedConfigurationBesideTheFirmware)
{
    // Written without extra text, so this configuration holds no pin: a refusal can come only from
    // the pin in the other folder.
    Configure();
    TempFolder home;
    // The pin has the form of a key fingerprint, 64 hexadecimal digits, but is not that of the key
    // the firmware was signed with. The signature check therefore fails exactly when this pin is
    // applied.
    home.Write("korvan/IAPConfigFile.ini",
               ConfigText({FirmwareLayout::Short(16).Device()}, "[SECURITY]\nKEYPIN1=" + std::string(64, 'a') + "\n"));
    // The assignment in front of the program sets the variable for this one run, leaving the
    // environment of the test process as it was.
    const CliResult r =
        RunProgram("XDG_CONFIG_HOME=" + Quoted(home.Path()) + " " KORVAN_BINARY_DIR "/cli/korvan-cli", Args("COM1"));
    EXPECT_EQ(r.exitCode, 3) << ::testing::PrintToString(r.lines);
    EXPECT_THAT(r.lines, ::testing::IsSupersetOf(
                             {"Configuration: " + (work.Path() / "IAPConfigFile.ini").string(),
                              "Key pins from " + (home.Path() / "korvan" / "IAPConfigFile.ini").string() + " apply",
                              std::string("Firmware signature verification failed!")}));
    // A run without pins warns that the key is not pinned; that warning here would mean the pin
    // had been found but not counted.
    EXPECT_THAT(r.lines, Not(::testing::Contains(HasSubstr("not pinned"))));
}

// The strings pass through the shell, so '' reaches the tool as an empty argument, which is not
// the same as a missing one. Names are taken literally: "usb" is refused although "USB" is an
// interface. Only the exit status is compared, so a new case needs no message text.
TEST(Cli, BadArgumentsExitTwo)
{
    for (const char* args :
         {"--interface COM31", "--interface usb", "--no-such-option", "--prepare-only", "--simulate-ups=refuse=x",
          "--port /dev/ttyS0 --interface USB", "--quiet --verbose", "--quiet --json", "--quiet --list",
          "--quiet --doctor", "--quiet --port /dev/ttyS0 --port /dev/ttyS1 --file x",
          // a script's unset variable: never the default device or folder
          "--port ''", "--port= --interface COM2", "--hidraw ''", "--report ''", "--log ''", "--config ''",
          "--workdir ''", "--nut ''", "--port /dev/ttyS0 --port ''", "--file ''",
          // a training run never reaches the device named beside it
          "--simulate-ups --port /dev/ttyS0", "--simulate-ups --interface COM1",
          "--simulate-ups=silent --interface COM2 --port /dev/ttyS1", "--simulate-ups --hidraw /dev/hidraw0",
          // a NUT name per unit, or one for all: never paired by guess
          "--port /dev/null --port /dev/zero --nut a@h --nut b@h --nut c@h", "--nut a@h --nut b@h",
          "--expect-version ''", "--proof-timeout 0", "--proof-timeout 3601",
          // a rehearsal needs the firmware it would send, and is no other kind of run
          "--check", "--check --port /dev/ttyS0 --port /dev/ttyS1", "--check --file x --prepare-only",
          "--check --file x --doctor", "--check --file x --list"})
        EXPECT_EQ(RunCli(args).exitCode, 2) << args;
}

// COM1 is led to a simulated UPS on a pseudo-terminal through the [PORTS] section. The log proves
// the first case; with standard output closed there is none to read, so what the UPS recorded and
// what its flash holds must prove both.
TEST_F(CliUpdate, WholeUpdateOverCom1)
{
    struct Case {
        const char* name;
        const char* redirections;
        bool printed;
    };
    // Closed, descriptors 0 and 1 would go to the next files opened, the serial port among
    // them, and the log lines with it: to the UPS, between the frames.
    for (const Case& c :
         {Case{"as usual", "", true}, Case{"started with standard input and output closed", " 0<&- 1>&-", false}}) {
        // A new server for each case, since the one before has already taken its update. Its path
        // may differ, which is why the configuration is written again after Start(). The record
        // size must be the 16 of the firmware's layout.
        PtyUpsOptions options;
        options.device.recordSize = 16;
        CPtyUpsServer ups(options);
        ups.Start();
        Configure("[PORTS]\nCOM1=" + ups.SlavePath() + "\n");
        // The group opens in the program text and closes in the arguments, so the two strings
        // belong together. Inside it the redirections act on korvan-cli itself: 0<&- closes its
        // standard input, 1>&- its standard output.
        CliResult r = RunProgram("{ " KORVAN_BINARY_DIR "/cli/korvan-cli", Args("COM1") + c.redirections + " ; }");
        EXPECT_EQ(r.exitCode, 0) << c.name << ::testing::PrintToString(r.lines);
        if (c.printed) {
            EXPECT_THAT(r.lines,
                        IsSupersetOf({"Com1 Is Finded", "UPS ready for firmware update",
                                      "UPS firmware update successful!", "[korvan] Programming successfully !"}));
        }
        // The tool's exit does not show that the server has finished with what it received.
        // Results and flash are read only once it has ended, and the test stops here if that takes
        // more than five seconds.
        ASSERT_TRUE(ups.WaitForEnd(std::chrono::seconds(5))) << c.name;
        EXPECT_EQ(ups.Results().framesRefused, 0) << c.name;
        EXPECT_TRUE(ups.Results().protocolErrors.empty()) << ::testing::PrintToString(ups.Results().protocolErrors);
        // Goes by the addresses the firmware file defines; flash outside them is not compared. The
        // first wrong byte ends the test instead of printing a line for each one.
        for (auto [address, byte] : firmware.bytes)
            ASSERT_EQ(ups.Flash().At(address), byte) << c.name << " " << address;
    }
}

TEST_F(CliUpdate, SimulatedUsbUpdateAndItsFaults)
{
    Configure();
    CliResult good = RunCli(Args("USB") + " --simulate-ups");
    EXPECT_EQ(good.exitCode, 0);
    EXPECT_THAT(good.lines, Contains("UPS firmware update successful!"));

    // The simulated UPS takes frames 1 to 3 and refuses the fourth, so the update breaks off with
    // the flash partly written: the state the closing advice is about.
    CliResult refused = RunCli(Args("USB") + " --simulate-ups=refuse=4");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_THAT(refused.lines, IsSupersetOf({"Send the UPS firmware data Err", "[korvan] Receive Error !"}));
    EXPECT_THAT(refused.lines, Not(Contains("UPS firmware update successful!")));
    // After the procedure's lines: the UPS's state, and the way out in this face's terms.
    ASSERT_GE(refused.lines.size(), 2u);
    // Taking the last two lines, not merely looking for them, checks that the advice ends the
    // output. The size assertion above keeps end() - 2 inside the vector.
    EXPECT_THAT(std::vector<std::string>(refused.lines.end() - 2, refused.lines.end()),
                ElementsAre("The UPS is now in update mode without working firmware: do not power it off",
                            "Run the update again: the same korvan-cli command"));
    EXPECT_THAT(good.lines, Not(Contains(HasSubstr("without working firmware"))));
}

// Status 4 means the run got as far as looking for the device, which comes after the signature
// check. It needs a machine with no matching HID device attached, as nothing is simulated.
TEST_F(CliUpdate, SignedFileGetsPastTheCheckWithoutAUps)
{
    Configure();
    CliResult r = RunProgram(KORVAN_BINARY_DIR "/cli/korvan-cli", Args("USB"));
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_THAT(r.lines, Not(Contains("[ERROR] Firmware signature verification failed!")));
    EXPECT_THAT(r.lines, Contains("Can not find the HID Device!"));
}

// The record is added after SetUp() signed the file, so the signature beside it belongs to the old
// bytes. Status 3, not the 4 of a missing device, shows that the refusal comes before the search
// for a UPS.
TEST_F(CliUpdate, TamperedFileIsRefusedBeforeAnyLink)
{
    Configure();
    // Prepared from the tampered bytes: the image builds, the signature does not hold.
    std::ofstream(firmware.path, std::ios::app | std::ios::binary) << "S5030001FB\r\n";
    CliResult r = RunCli(Args("USB"));
    EXPECT_EQ(r.exitCode, 3);
    // The message is printed twice, first as a box with its [ERROR] mark and then as a plain log
    // line. Finding the box first lets the next line be checked for its place as well as its text.
    auto box = std::find(r.lines.begin(), r.lines.end(), "[ERROR] Firmware signature verification failed!");
    ASSERT_NE(box, r.lines.end()) << ::testing::PrintToString(r.lines);
    ASSERT_NE(box + 1, r.lines.end());
    EXPECT_EQ(*(box + 1), "Firmware signature verification failed!");
    EXPECT_THAT(r.lines, Not(Contains("Open The HID Interface!")));
}

namespace {

// korvan-cli with its standard output on a terminal of ours, as an operator runs it.
struct TerminalRun {
    // No exit status of a process is negative, so -1 cannot be mistaken for one.
    int exitCode = -1;
    std::string screen; // every byte written to the terminal
};

// The arguments go to the process as a list, without a shell, and so need no quotes. All output is
// read before the wait: a child whose terminal buffer is full would block, and Wait() would never
// see it end.
TerminalRun RunOnTerminal(const std::vector<std::string>& arguments)
{
    ChildSpec spec;
    spec.argv = {KORVAN_BINARY_DIR "/cli/korvan-cli"};
    spec.argv.insert(spec.argv.end(), arguments.begin(), arguments.end());
    spec.output = ChildSpec::Output::Terminal;
    ChildProcess tool(spec);
    TerminalRun run;
    run.screen = tool.ReadAll();
    run.exitCode = tool.Wait();
    return run;
}

// A file that cannot be opened gives an empty list, just as an empty file does, so callers that
// take back() assert first that there are lines.
std::vector<std::string> ReadLines(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

TEST_F(CliUpdate, TerminalShowsOneProgressLineInsteadOfTheFrames)
{
    Configure();
    const std::vector<std::string> args = {"--workdir", work.Path().string(),   "--interface",   "USB",
                                           "--file",    firmware.path.string(), "--simulate-ups"};
    // In the pattern below, \\1 repeats the number captured as the frame, so the line kept on the
    // screen must read N of N. A progress line that stopped one frame early would not match.
    const TerminalRun folded = RunOnTerminal(args);
    EXPECT_EQ(folded.exitCode, 0) << folded.screen;
    // Rewritten in place, ending at every frame acknowledged, and kept above what follows.
    EXPECT_TRUE(std::regex_search(folded.screen, std::regex("\r\033\\[K100 %  frame ([0-9]+) of \\1  .*\r\n"
                                                            "Send EOF Command OK\r\n")))
        << folded.screen;
    EXPECT_THAT(folded.screen, HasSubstr("Map bin file OK\r\n"));
    EXPECT_THAT(folded.screen, HasSubstr("[korvan] Programming successfully !\r\n"));
    EXPECT_THAT(folded.screen, Not(HasSubstr("1 Wr")));

    std::vector<std::string> verbose = args;
    verbose.push_back("--verbose");
    const TerminalRun every = RunOnTerminal(verbose);
    EXPECT_EQ(every.exitCode, 0);
    // The line break in front makes it a line of its own: without it, "11 Wr" would match too. The
    // folded run is checked without one, which rules out the lines of frames 11 and 21 as well.
    EXPECT_THAT(every.screen, HasSubstr("\r\n1 Wr\r\n"));
    EXPECT_THAT(every.screen, Not(HasSubstr("\033[K")));
}

TEST_F(CliUpdate, LogFileKeepsEveryLineStampedWhateverHappensToStandardOutput)
{
    Configure();
    const auto logPath = work.Path() / "update.log";
    // The first group is the time with milliseconds and the offset from UTC, the second the text.
    // [\\s\\S] is used since a dot does not match a carriage return in this syntax, and a line
    // holding one should still be compared.
    const std::regex stamped(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d) ([\s\S]*))");
    // Reads the file anew at each call, so it serves both runs. A line without a stamp is reported
    // and adds an empty text, which makes the comparison with the printed lines fail too.
    auto logged = [&] {
        std::vector<std::string> texts;
        for (const std::string& line : ReadLines(logPath)) {
            std::smatch match;
            EXPECT_TRUE(std::regex_match(line, match, stamped)) << line;
            texts.push_back(match[2]);
        }
        return texts;
    };

    CliResult r = RunCli(Args("USB") + " --simulate-ups --log " + Quoted(logPath));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(logged(), r.lines);

    // The reader of standard output goes away after one line: the log still gets it all.
    std::filesystem::remove(logPath);
    CliProcess process({"--workdir", work.Path().string(), "--interface", "USB", "--file", firmware.path.string(),
                        "--simulate-ups", "--log", logPath.string()});
    std::string first;
    ASSERT_TRUE(process.ReadLine(first));
    // From here on, what the tool writes to standard output has no reader. It must neither die of
    // the broken pipe nor count it as a failed update: the status is still 0.
    process.CloseOutput();
    EXPECT_EQ(process.Wait(), 0);
    // Compared with the first run's lines, as this run's own output was cut off. That works
    // because the same arguments give the same text; the times stand only in the stamps, which
    // logged() takes off.
    EXPECT_EQ(logged(), r.lines);
}

TEST_F(CliUpdate, LogFileIsNeverWrittenThroughALink)
{
    Configure();
    const auto victim = work.Write("victim", "keep me\n");
    const auto link = work.Path() / "update.log";
    std::filesystem::create_symlink(victim, link);
    CliResult r = RunCli(Args("USB") + " --simulate-ups --log " + Quoted(link));
    // Status 2 with a single line of output: the run ends at the log file, before the simulated
    // update starts.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.lines,
                ElementsAre("korvan-cli: Can not open the log file " + link.string() + ": it is a symbolic link"));
    EXPECT_THAT(ReadLines(victim), ElementsAre("keep me"));
}

// Every way a run ends, as a script sees it: JSON Lines that the published schema accepts,
// a result event that agrees with the exit status.
TEST_F(CliUpdate, JsonEventsForEveryOutcome)
{
    Configure();
    // The one place that turns a case's name into its file; the redirection, the checks after the
    // loop and the schema check all go through it.
    const auto output = [&](const char* name) { return work.Path() / (std::string(name) + ".jsonl"); };
    // Status and exit status are both given because neither tells the whole: "failed" goes with 1
    // when the UPS refused a frame and with 4 when no device was found, and 0 goes with "success"
    // and with "checked".
    const struct {
        const char* name;
        std::string arguments;
        int exitCode;
        const char* status;
    } cases[] = {
        {"success", Args("USB") + " --simulate-ups", 0, "success"},
        {"verbose", Args("USB") + " --simulate-ups --verbose", 0, "success"},
        {"failed", Args("USB") + " --simulate-ups=refuse=4", 1, "failed"},
        {"nolink", Args("USB"), 4, "failed"},
        {"refused", "--workdir " + Quoted(work.Path() / "nowhere") + " --interface USB", 3, "refused"},
        // Nothing sent is never a success, though the check passed.
        {"checked", "--workdir " + Quoted(work.Path()), 0, "checked"},
        {"prepared", Args("USB") + " --prepare-only", 0, "checked"},
        // Sent whole, but no NUT server to show the UPS running it afterwards.
        {"unverified",
         Args("USB") +
             " --simulate-ups --force --proof-timeout 1 --nut ups@127.0.0.1:" + std::to_string(FreeLocalPort()),
         7, "unverified"},
    };
    // Left empty on purpose: the "refused" case takes it as its working folder and must find no
    // configuration there. It has to exist before the loop runs that case.
    std::filesystem::create_directory(work.Path() / "nowhere");
    std::vector<std::string> files;
    for (const auto& c : cases) {
        // The paths in the arguments bring quotes of their own, which close and reopen the outer
        // ones. The command still reaches sh as one word, but only while those paths hold no
        // blanks or other characters special to the shell.
        CliResult r = RunProgram("/bin/sh", "-c " + Quoted(std::string(KORVAN_BINARY_DIR "/cli/korvan-cli --json ") +
                                                           c.arguments + " > " + output(c.name).string()));
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
        const std::vector<std::string> lines = ReadLines(output(c.name));
        ASSERT_FALSE(lines.empty()) << c.name;
        // The comma after the number is part of the match: without it, an expected 1 would accept
        // any status that begins with 1.
        EXPECT_THAT(lines.back(), HasSubstr(std::string("\"status\":\"") + c.status +
                                            "\",\"exit_code\":" + std::to_string(c.exitCode) + ","))
            << c.name;
        files.push_back(Quoted(output(c.name)));
    }
    // The frames' routine lines are log events with --verbose only; the progress events tell them.
    const std::regex frameLine(R"(^\{"event":"log",.*"frame":)");
    // The pattern is tied to the start of a log event, since progress events carry a "frame" field
    // too and would otherwise make the quiet and the verbose run look alike.
    const auto hasFrameLine = [&](const char* name) {
        const auto lines = ReadLines(output(name));
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_search(l, frameLine); });
    };
    EXPECT_FALSE(hasFrameLine("success"));
    EXPECT_TRUE(hasFrameLine("verbose"));
    // Why it failed, and the state it left the UPS in, are errors.
    EXPECT_THAT(ReadLines(output("failed")),
                IsSupersetOf({HasSubstr(R"("level":"error","text":"Send the UPS firmware data Err")"),
                              HasSubstr(R"("level":"error","text":"The UPS is now in update mode without working)")}));
    EXPECT_THAT(ReadLines(output("success")),
                IsSupersetOf({HasSubstr(R"("level":"info","text":"UPS firmware update successful!")"),
                              HasSubstr(R"("level":"warning","text":"Warning: the firmware key is not pinned)")}));
    EXPECT_THAT(ReadLines(output("checked")), Contains(HasSubstr("No update was requested (no --file)")));
    EXPECT_THAT(ReadLines(output("checked")), Contains(HasSubstr("\"frames_sent\":0,")));
    // Without NUT nothing was verified, and the result says so.
    EXPECT_THAT(ReadLines(output("success")).back(),
                HasSubstr("\"verified\":false,\"version_before\":null,\"version_after\":null,\"expected_version\":"
                          "null,\"nut\":null,\"proof\":\"nothing was verified: no NUT name (--nut) was given\""));
    EXPECT_THAT(ReadLines(output("unverified")).back(), HasSubstr("\"verified\":false,"));
    EXPECT_THAT(ReadLines(output("unverified")).back(),
                HasSubstr("\"proof\":\"not seen in time: NUT could not be asked"));
    // What was checked, named: the firmware file's digest and the key's fingerprint.
    EXPECT_TRUE(std::regex_search(ReadLines(output("success")).back(),
                                  std::regex(R"("firmware_sha256":"[0-9a-f]{64}","key_fingerprint":"[0-9a-f]{64}")")));
    // The comma after \\1 makes the two numbers equal as wholes: without it, frame 12 of 120 would
    // match, the total merely beginning with 12.
    const std::regex lastProgress(R"(\{"event":"progress","percent":100,"frame":([0-9]+),"frames":\1,)");
    // Kept in a variable because begin() and end() must come from the same vector; two calls of
    // ReadLines() would give two.
    const auto successLines = ReadLines(output("success"));
    EXPECT_TRUE(std::any_of(successLines.begin(), successLines.end(),
                            [&](const std::string& l) { return std::regex_search(l, lastProgress); }));

    // Cancelled while it waits for the UPS's answer to the flash command.
    CliProcess cancelled({"--json", "--workdir", work.Path().string(), "--interface", "USB", "--file",
                          firmware.path.string(), "--simulate-ups=silent"});
    std::string line;
    // Waits for the log line that shows the flash command is out, so that the signal falls into
    // the wait and not into the start-up. The loop also ends when the output does, so a tool that
    // exits early cannot hang the test.
    while (cancelled.ReadLine(line) && line.find("Waiting for the UPS") == std::string::npos) {}
    ::kill(cancelled.Pid(), SIGTERM);
    EXPECT_EQ(cancelled.Wait(), 5);
    {
        // The block ends the stream's life, which flushes and closes the file before the schema
        // check reads it.
        std::ofstream saved(output("cancelled"));
        for (const std::string& l : cancelled.Lines())
            saved << l << "\n";
    }
    files.push_back(Quoted(output("cancelled")));
    ASSERT_FALSE(cancelled.Lines().empty());
    EXPECT_THAT(cancelled.Lines().back(), HasSubstr("\"status\":\"cancelled\",\"exit_code\":5,"));

    // The schema comes first, then the files of all the outcomes, checked in one run of the
    // script. The file names were quoted when they were collected, so the loop adds them as they
    // are.
    std::string arguments = Quoted(std::filesystem::path(KORVAN_SOURCE_DIR) / "docs" / "events.schema.json");
    for (const std::string& file : files)
        arguments += " " + file;
    const CliResult check = RunProgram(KORVAN_SOURCE_DIR "/scripts/check-json-events.py", arguments);
    EXPECT_EQ(check.exitCode, 0) << ::testing::PrintToString(check.lines);
}

// --quiet: what a script's caller needs of each UPS, whatever way the run ends.
TEST_F(CliUpdate, QuietPrintsTheErrorsTheBoxesAndTheResult)
{
    Configure();
    using ::testing::Matcher;
    // ECMAScript, for the back-reference: every frame of the image went through.
    const auto MatchesRegex = [](const char* pattern) -> Matcher<std::string> {
        // The matcher keeps its own copy of the expression, as it is used long after this call has
        // returned. regex_match must cover the whole line, so extra text before or after it fails.
        const std::regex re(pattern);
        return ::testing::Truly([re](const std::string& line) { return std::regex_match(line, re); });
    };
    // Each list is the complete output in order, so one line too many fails the case. Plain
    // strings stand for equality; only the result lines, which hold counts and times, need a
    // pattern. Where no link was opened, the result line has no frame count.
    const struct {
        const char* name;
        std::string arguments;
        int exitCode;
        std::vector<Matcher<std::string>> lines;
    } cases[] = {
        {"success", Args("USB") + " --simulate-ups", 0,
         {"[korvan] Programming successfully !",
          MatchesRegex(R"(Result: success \(exit status 0\): ([0-9]+) of \1 frames, 0 resends, [0-9]+\.[0-9] s)")}},
        // The fourth frame is refused over USB: three went through.
        {"failed", Args("USB") + " --simulate-ups=refuse=4", 1,
         {"Send the UPS firmware data Err", "[korvan] Receive Error !",
          "The UPS is now in update mode without working firmware: do not power it off",
          "Run the update again: the same korvan-cli command",
          MatchesRegex(R"(Result: failed \(exit status 1\): 3 of [0-9]+ frames, 0 resends, [0-9]+\.[0-9] s)")}},
        {"no UPS", Args("USB"), 4,
         {"Can not find the HID Device!", "[ERROR] Open the Device error", "Please choose the right interface first!",
          MatchesRegex(R"(Result: failed \(exit status 4\), [0-9]+\.[0-9] s)")}},
        {"checked", "--workdir " + Quoted(work.Path()), 0,
         {MatchesRegex(R"(Result: checked \(exit status 0\), [0-9]+\.[0-9] s)")}},
    };
    for (const auto& c : cases) {
        // Standard error apart, as a script's pipe takes standard output alone.
        const std::filesystem::path out = work.Path() / "quiet.out";
        // The redirection empties the file for each case, so the lines of one run never mix with
        // the next. The quotes nest as in the JSON test, with the same condition on the paths.
        const CliResult r = RunProgram("/bin/sh", "-c " + Quoted(std::string(KORVAN_BINARY_DIR "/cli/korvan-cli --quiet ") +
                                                                c.arguments + " 2>/dev/null > " + out.string()));
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
        EXPECT_THAT(ReadLines(out), ElementsAreArray(c.lines)) << c.name;
    }
    // The --log file still gets every line.
    const std::filesystem::path log = work.Path() / "quiet.log";
    // The line looked for in the log is one that the quiet success case above does not print,
    // which shows that --quiet limits standard output alone.
    EXPECT_EQ(RunCli(Args("USB") + " --simulate-ups --quiet --log " + Quoted(log)).exitCode, 0);
    EXPECT_THAT(ReadLines(log), Contains(HasSubstr("UPS ready for firmware update")));
}

// The device named on the command line, the configuration named or found in the user's folder.
TEST_F(CliUpdate, PortAndConfigurationFromTheCommandLine)
{
    PtyUpsOptions options;
    options.device.recordSize = 16;
    CPtyUpsServer ups(options);
    ups.Start();
    // A folder apart from the working one, and a file name the search does not use: the
    // configuration can be found only through --config.
    TempFolder elsewhere;
    const auto config = elsewhere.Write("bench.ini", ConfigText({FirmwareLayout::Short(16).Device()}));
    // No --interface: --port is COM1's device.
    CliResult r = RunCli("--workdir " + Quoted(work.Path()) + " --config " + Quoted(config) + " --port " +
                         Quoted(ups.SlavePath()) + " --file " + Quoted(firmware.path));
    EXPECT_EQ(r.exitCode, 0) << ::testing::PrintToString(r.lines);
    EXPECT_THAT(r.lines, IsSupersetOf(std::vector<std::string>{"Configuration: " + config.string(), "Com1 Is Finded",
                                                               "Device: " + ups.SlavePath(),
                                                               "UPS firmware update successful!"}));
    ASSERT_TRUE(ups.WaitForEnd(std::chrono::seconds(5)));

    // The audit trail names the device from the first event to the last.
    CPtyUpsServer second(options);
    second.Start();
    CliResult json = RunCli("--json --workdir " + Quoted(work.Path()) + " --config " + Quoted(config) + " --port " +
                            Quoted(second.SlavePath()) + " --file " + Quoted(firmware.path));
    EXPECT_EQ(json.exitCode, 0) << ::testing::PrintToString(json.lines);
    ASSERT_GE(json.lines.size(), 2u);
    // The first and the last event are enough to show that the device is known before anything
    // happens and still named in the result.
    for (const std::string& line : {json.lines.front(), json.lines.back()}) {
        const nlohmann::json event = nlohmann::json::parse(line);
        EXPECT_EQ(event["device"]["path"], second.SlavePath()) << line;
        EXPECT_EQ(event["device"]["link"], "serial") << line;
    }
    ASSERT_TRUE(second.WaitForEnd(std::chrono::seconds(5)));

    // A configuration named on the command line is the only place looked in. The line must end
    // with this path, without the user's folder and /etc that follow when no --config is given.
    const auto missing = elsewhere.Path() / "missing.ini";
    CliResult none = RunCli("--workdir " + Quoted(work.Path()) + " --config " + Quoted(missing));
    EXPECT_EQ(none.exitCode, 3);
    EXPECT_THAT(none.lines, Contains("Configuration looked for in: " + missing.string()));
}

// Configure() is not called, so the working folder has the firmware but no configuration, and the
// search has to go on to the user's folder. The log must name the file found there.
TEST_F(CliUpdate, ConfigurationInTheUsersFolder)
{
    TempFolder user;
    std::filesystem::create_directories(user.Path() / "korvan");
    const auto config = user.Write("korvan/IAPConfigFile.ini", ConfigText({FirmwareLayout::Short(16).Device()}));
    CliResult r = RunProgram("env", "XDG_CONFIG_HOME=" + Quoted(user.Path()) +
                                        " " KORVAN_BINARY_DIR "/cli/korvan-cli " + Args("USB") + " --simulate-ups");
    EXPECT_EQ(r.exitCode, 0) << ::testing::PrintToString(r.lines);
    EXPECT_THAT(r.lines, Contains("Configuration: " + config.string()));
}
