// SPDX-License-Identifier: MIT
// korvan-cli --doctor: every finding with a one-line fix, and a status a script can act on.

#include "CliRunner.h"
#include "Doctor.h"
#include "DoctorOutput.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <stdexcept>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Holds the doctor to its exact words at two levels. The first tests fill a DoctorFacts by hand
// and pass it through JudgeFacts and FormatCheck, so severity, wording and order are compared with
// no device present. One test reads udev rules from a temporary folder; the others run the command
// line program, on a mocked bench or against a pseudo-terminal, and look at its lines, its JSON
// records and its exit status. Whole lists are compared where the test controls every fact, and
// single lines are picked out where the machine may add findings of its own.
std::vector<std::string> Judged(const DoctorFacts& facts)
{
    std::vector<std::string> lines;
    for (const DoctorCheck& check : JudgeFacts(facts))
        lines.push_back(FormatCheck(check));
    return lines;
}

// The healthy starting point: judged as it stands, it gives four OK lines. A case then changes
// only the facts it is about. An empty access means the port could be opened, and empty holders
// means nobody has it, so both are left at their defaults here.
DoctorFacts SerialFacts()
{
    DoctorFacts f;
    f.config.places = {"/w/IAPConfigFile.ini"};
    f.config.found = "/w/IAPConfigFile.ini";
    f.port = "COM1";
    f.devicePath = "/dev/ttyUSB0";
    f.deviceExists = true;
    f.deviceGroup = "dialout";
    // Root sees every process, so the line about other processes carries no reservation. Cases
    // that set this to false expect the same line to end in "(of those this user may see)".
    f.root = true;
    return f;
}

TEST(Doctor, JudgesWhatItFoundWithAFixEach)
{
    const std::string ok = "OK    configuration /w/IAPConfigFile.ini";
    const std::string exists = "OK    COM1 is /dev/ttyUSB0";
    const std::string access = "OK    this user may open /dev/ttyUSB0";
    const std::string free = "OK    no other process has /dev/ttyUSB0 open";
    // Used by the last case alone. The 16 comes back in its warning as "up to 16 ms", and the
    // sysfs path becomes the target of the suggested tee command.
    SerialPortEntry ftdi{"/dev/ttyUSB0",
                         "",
                         "ftdi_sio",
                         UsbIdentity{0x0403, 0x6001, "A1", ""},
                         "",
                         16,
                         "/sys/devices/x/ttyUSB0/latency_timer"};
    // Lines are the complete expected output in order, so a finding too many fails a case just as
    // a missing one does. A failed check replaces its OK line in the same position.
    const struct {
        const char* name;
        std::function<void(DoctorFacts&)> change;
        std::vector<std::string> lines;
    } cases[] = {
        {"all well", [](DoctorFacts&) {}, {ok, exists, access, free}},
        {"no configuration",
         [](DoctorFacts& f) { f.config.found.reset(); },
         {"FAIL  no configuration in /w/IAPConfigFile.ini -> put the UPS maker's IAPConfigFile.ini in one of these "
          "places, or name it with --config",
          exists, access, free}},
        {"configuration refused by the dialog",
         [](DoctorFacts& f) { f.configProblems = {"IAP Config File is error"}; },
         {"FAIL  configuration /w/IAPConfigFile.ini: IAP Config File is error -> use the configuration made for this "
          "UPS model",
          exists, access, free}},
        {"no such device",
         [](DoctorFacts& f) { f.deviceExists = false; },
         {ok, "FAIL  COM1 is /dev/ttyUSB0, which does not exist -> plug the adapter in, and name its "
              "/dev/serial/by-id path with --port or in [PORTS]; korvan-cli --list shows the ports"}},
        {"not in the device's group",
         [](DoctorFacts& f) {
             // Root and access change together, because a permission error belongs to an ordinary
             // user. Two lines therefore differ from the healthy list: the access check fails, and
             // the check for other processes admits that it could not see them all.
             f.root = false;
             f.access = "Permission denied";
         },
         {ok, exists,
          "FAIL  /dev/ttyUSB0: Permission denied -> add your user to the dialout group (sudo usermod -aG dialout "
          "\"$USER\"), then log in again",
          "OK    no other process has /dev/ttyUSB0 open (of those this user may see)"}},
        {"the device owned by root's group",
         [](DoctorFacts& f) {
             f.root = false;
             f.access = "Permission denied";
             // The group alone separates this case from the one before, and it turns the advice
             // round: with dialout the user is told to join the group, with root a udev rule is
             // suggested instead.
             f.deviceGroup = "root";
         },
         {ok, exists,
          "FAIL  /dev/ttyUSB0: Permission denied -> have the administrator grant this user the device: a udev rule "
          "with TAG+=\"uaccess\" for the seat's user, or GROUP= a group such as dialout that you are in",
          "OK    no other process has /dev/ttyUSB0 open (of those this user may see)"}},
        {"not a serial port, open in a shell",
         [](DoctorFacts& f) {
             f.terminal = false;
             // A holder is set on purpose although no expected line mentions it. Once the path
             // turns out not to be a serial port, judging stops there, and neither access nor the
             // holder is reported.
             f.holders = {{4242, "bash"}};
         },
         {ok, "FAIL  COM1 is /dev/ttyUSB0, which is not a serial port -> name the adapter's /dev/serial/by-id path "
              "with --port or in [PORTS]; korvan-cli --list shows the ports"}},
        {"held by ModemManager",
         [](DoctorFacts& f) {
             // The name of the holder picks the fix. ModemManager gets its own stop command and
             // udev setting, a NUT driver gets the NUT services, and a program that is neither
             // gets the general advice seen in NamesTheProgramThatHoldsThePort.
             f.holders = {{612, "ModemManager"}};
         },
         {ok, exists, access,
          "FAIL  /dev/ttyUSB0 is held by ModemManager (PID 612) -> stop it for the update (sudo systemctl stop "
          "ModemManager) or keep it off the adapter with ENV{ID_MM_DEVICE_IGNORE}=\"1\" in a udev rule"}},
        {"held by a NUT driver",
         [](DoctorFacts& f) {
             f.holders = {{700, "nutdrv_qx"}};
         },
         {ok, exists, access,
          "FAIL  /dev/ttyUSB0 is held by nutdrv_qx (PID 700) -> stop the UPS monitoring for the update (sudo "
          "systemctl stop nut-driver.target nut-server), start it again afterwards"}},
        {"an FTDI adapter with its default latency, brltty about",
         [&](DoctorFacts& f) {
             f.serialPort = ftdi;
             // A grabber only runs and does not have the port open. Holders stays empty, so the
             // line saying the port is free remains OK and brltty earns a warning rather than a
             // failure. Both warnings follow the four regular checks.
             f.grabbers = {"brltty"};
         },
         {ok, exists, access, free,
          "WARN  brltty runs and may open USB-serial adapters -> remove it when no braille display is used (sudo apt "
          "remove brltty)",
          "WARN  the adapter holds short answers up to 16 ms (latency timer), which slows every frame -> echo 1 | sudo "
          "tee /sys/devices/x/ttyUSB0/latency_timer"}},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so that a change made by one row cannot leak into the next.
        DoctorFacts facts = SerialFacts();
        c.change(facts);
        EXPECT_THAT(Judged(facts), ElementsAreArray(c.lines)) << c.name;
    }
}

// One set of facts grows through three stages: no UPS found, one found but closed to this user,
// then two found beside a device that is passed over. Later stages keep what earlier ones set, so
// their order matters.
TEST(Doctor, JudgesTheUsbLink)
{
    DoctorFacts f;
    f.config.found = "/w/IAPConfigFile.ini";
    f.usb = true;
    // The identity is printed as four hex digits each, with the leading zero kept: 0x0665 and
    // 0x5161 become "0665:5161" in every line about the UPS.
    f.vid = 0x0665;
    f.pid = 0x5161;
    EXPECT_THAT(Judged(f),
                ElementsAre("OK    configuration /w/IAPConfigFile.ini",
                            "FAIL  no hidraw device is the UPS 0665:5161 -> plug the UPS's USB cable in; "
                            "a UPS monitoring driver (NUT's usbhid-ups) takes it away from hidraw while it "
                            "runs",
                            "WARN  no udev rule gives this user access to 0665:5161 -> copy "
                            "/usr/share/korvan/70-korvan-ups.rules to /etc/udev/rules.d/ with this VID and PID"));
    // Two lists describe the same nodes and are joined by path. This one carries the error from
    // opening a node, empty when it opened; upsCandidates carries the reason a node was passed
    // over, empty when it is the UPS.
    f.hidDevices = {{"/dev/hidraw2", UsbIdentity{0x0665, 0x5161, "", "UPS"}, "Permission denied"}};
    f.upsCandidates = {{"/dev/hidraw2", ""}};
    f.udevRulesForUps = {"/usr/lib/udev/rules.d/70-korvan-ups.rules"};
    EXPECT_THAT(Judged(f),
                ElementsAre("OK    configuration /w/IAPConfigFile.ini", "OK    the UPS 0665:5161 is /dev/hidraw2",
                            "FAIL  /dev/hidraw2: Permission denied -> log in at the machine's seat, or use "
                            "the rule's plugdev line",
                            "OK    udev rule /usr/lib/udev/rules.d/70-korvan-ups.rules"));

    // What the link passes over is not the UPS, whatever its VID and PID; two that are the
    // UPS are one too many for korvan-cli.
    f.hidDevices.push_back({"/dev/hidraw3", UsbIdentity{0x0665, 0x5161, "", "UPS"}, ""});
    // Three candidates but only two with an empty reason, hence "2 hidraw devices" in the warning
    // below. The node with a reason gets a single warning and no line about access, which is why
    // /dev/hidraw1 needs no entry in hidDevices.
    f.upsCandidates = {{"/dev/hidraw1", "its release number is 0001; the UPS's is above 0001"},
                       {"/dev/hidraw2", ""},
                       {"/dev/hidraw3", ""}};
    EXPECT_THAT(Judged(f),
                ElementsAre("OK    configuration /w/IAPConfigFile.ini",
                            "WARN  /dev/hidraw1 has the VID and PID of the UPS 0665:5161 but the update passes it "
                            "over: its release number is 0001; the UPS's is above 0001 -> check that the "
                            "configuration's VID and PID are this UPS model's",
                            "OK    the UPS 0665:5161 is /dev/hidraw2",
                            "FAIL  /dev/hidraw2: Permission denied -> log in at the machine's seat, or use "
                            "the rule's plugdev line",
                            "OK    the UPS 0665:5161 is /dev/hidraw3", "OK    this user may open /dev/hidraw3",
                            "WARN  2 hidraw devices are the UPS 0665:5161 -> korvan-cli updates none of them unless "
                            "--hidraw names one",
                            "OK    udev rule /usr/lib/udev/rules.d/70-korvan-ups.rules"));
}

// A rule counts when it gives this user the node: NUT's own rule names the UPS for NUT's group.
TEST(Doctor, CountsOnlyUdevRulesThatGrantThisUser)
{
    // The rule for "a group of this user" must name a group the test process really has, so it is
    // looked up at run time. The assertion has to come before the table, which reads gr_name, and
    // the table copies that name into a string before a later group lookup can overwrite the
    // storage behind the pointer.
    const group* mine = ::getgrgid(::getegid());
    ASSERT_NE(mine, nullptr);
    // Ends in a comma and a space so that a grant can be appended directly. The last row spells
    // its match out instead, because it needs the product 5162, one off from the 5161 asked for.
    const std::string match = "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"0665\", ATTRS{idProduct}==\"5161\", ";
    const struct {
        const char* name;
        std::string rule;
        bool counts;
    } cases[] = {
        {"the seat's user", match + "TAG+=\"uaccess\"\n", true},
        {"a group of this user", match + "MODE=\"0660\", GROUP=\"" + mine->gr_name + "\"\n", true},
        {"NUT's group", "ACTION==\"add\", " + match + "MODE=\"664\", GROUP=\"korvan-no-such-group\"\n", false},
        {"no grant at all", match + "RUN+=\"/bin/true\"\n", false},
        {"commented out", "#" + match + "TAG+=\"uaccess\"\n", false},
        {"another UPS", "ATTRS{idVendor}==\"0665\", ATTRS{idProduct}==\"5162\", TAG+=\"uaccess\"\n", false},
    };
    for (const auto& c : cases) {
        // A folder for each case keeps the count to one rule file: the result is 1 when that rule
        // grants the node and 0 when it does not.
        TempFolder rules;
        rules.Write("70-x.rules", c.rule);
        EXPECT_EQ(RulesGrantingUps({rules.Path()}, 0x0665, 0x5161).size(), c.counts ? 1u : 0u) << c.name;
    }
}

// With DEVICECOUNT=0 the dialog reads no device, so there is no UPS to look for: the doctor
// says so of the configuration rather than hunt for [DEVICE0]'s VID and PID.
TEST(Doctor, AConfigurationWithoutDevicesNamesNoUps)
{
    TempFolder work;
    // The device section is still written after the count of 0. Its VID and PID are there to be
    // found, so a doctor that read the section anyway would produce different lines and fail the
    // test.
    work.Write("IAPConfigFile.ini", "[DEVICELIST]\nDEVICECOUNT=0\n" + DeviceSection{}.Text(0));
    const CliResult r = RunCli("--doctor --workdir '" + work.Path().string() + "'");
    EXPECT_EQ(r.exitCode, 1);
    // The list has exactly one element: the finding about the configuration ends the judging, and
    // no line about a missing UPS or udev rule follows it.
    EXPECT_THAT(r.lines, ElementsAre("FAIL  configuration " + (work.Path() / "IAPConfigFile.ini").string() +
                                     ": DEVICECOUNT is 0: no device section is read, so no UPS is named -> use the "
                                     "configuration made for this UPS model"));
}

// --doctor --json: the same checks as records (docs/doctor.schema.json), the status in the last.
TEST(Doctor, JsonRecordsOfTheSameChecks)
{
    TempFolder work;
    work.Write("IAPConfigFile.ini", "[DEVICELIST]\nDEVICECOUNT=0\n" + DeviceSection{}.Text(0));
    // Both programs run while this table is being built, before the loop starts. The files the
    // loop writes into the work folder therefore cannot influence either run.
    const struct {
        const char* name;
        CliResult run;
        nlohmann::json check; // one of the checks made
        // A value of -1 leaves the status open, for the bench run whose result is not fixed here.
        // The loop compares the number only when it is 0 or more.
        int exitCode;
    } cases[] = {
        {"the UPS on a bench", RunCliOnMockedBench("--doctor --json --workdir " KORVAN_SOURCE_DIR "/samples"),
         {{"record", "check"}, {"level", "ok"}, {"finding", "the UPS 0665:5161 is /dev/hidraw0"}, {"fix", nullptr}},
         -1},
        {"no device section", RunCli("--doctor --json --workdir '" + work.Path().string() + "'"),
         {{"record", "check"},
          {"level", "fail"},
          {"finding", "configuration " + (work.Path() / "IAPConfigFile.ini").string() +
                          ": DEVICECOUNT is 0: no device section is read, so no UPS is named"},
          {"fix", "use the configuration made for this UPS model"}},
         1},
    };
    for (const auto& c : cases) {
        std::string text;
        std::vector<nlohmann::json> records;
        for (const std::string& line : c.run.lines) {
            text += line + "\n";
            // Parsing throws on a line that is not JSON, so stray text on standard output fails
            // the test here, before the schema is consulted.
            records.push_back(nlohmann::json::parse(line));
        }
        const auto output = work.Write("doctor.jsonl", text);
        // The script checks the records against the schema and also their order: a "doctor" record
        // first and a "result" record last.
        const CliResult check =
            RunProgram(KORVAN_SOURCE_DIR "/scripts/check-json-records.py",
                       KORVAN_SOURCE_DIR "/docs/doctor.schema.json --first doctor --last result '" + output.string() + "'");
        EXPECT_EQ(check.exitCode, 0) << c.name << ::testing::PrintToString(check.lines);
        EXPECT_THAT(records, Contains(c.check)) << c.name;
        // Asserted rather than expected, because back() on an empty vector is undefined.
        ASSERT_FALSE(records.empty()) << c.name;
        // The last record agrees with the exit status, whatever it is.
        EXPECT_EQ(records.back()["exit_code"], c.run.exitCode) << c.name;
        EXPECT_EQ(records.back()["passed"], c.run.exitCode == 0) << c.name;
        if (c.exitCode >= 0) {
            EXPECT_EQ(c.run.exitCode, c.exitCode) << c.name;
        }
    }
}

// A pseudo-terminal whose port side nobody has open yet.
class UnopenedPty {
public:
    // The port side cannot be opened until grantpt and unlockpt have succeeded, so the path is
    // stored only after both. Close-on-exec keeps the master out of programs started later, and
    // O_NOCTTY keeps it from becoming the controlling terminal.
    UnopenedPty()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 ||
            ::ptsname_r(m_master, name, sizeof name) != 0)
            throw std::runtime_error("no pseudo-terminal");
        m_path = name;
    }
    ~UnopenedPty() { ::close(m_master); }
    const std::string& Path() const { return m_path; }

private:
    // Kept open for the life of the object, since the path in m_path is usable only while the
    // master exists.
    int m_master = -1;
    std::string m_path;
};

// The whole doctor on real parts: a pseudo-terminal as COM1, then held by another program.
TEST(Doctor, NamesTheProgramThatHoldsThePort)
{
    UnopenedPty pty;
    TempFolder work;
    work.Write("IAPConfigFile.ini", ConfigText({DeviceSection{}}, "[PORTS]\nCOM1=" + pty.Path() + "\n"));
    const std::string args = "--doctor --interface COM1 --workdir '" + work.Path().string() + "'";
    // Run before the holder exists, to show that the same arguments pass on a free port. The
    // failure further down can then come only from the child that opens it.
    const CliResult free = RunCli(args);
    EXPECT_EQ(free.exitCode, 0) << ::testing::PrintToString(free.lines);
    EXPECT_THAT(free.lines, Contains("OK    no other process has " + pty.Path() + " open"));

    // Lets the child report that it has the port open. It writes one byte after opening, and the
    // parent waits for that byte instead of guessing a delay.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        // The port stays open across exec, as standard input of "sleep".
        const int fd = ::open(pty.Path().c_str(), O_RDWR | O_NOCTTY);
        ::dup2(fd, 0);
        (void)!::write(ready[1], "y", 1);
        ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    char answer = 0;
    // Blocks until the child has written. The parent has closed its own write end by now, so a
    // child that dies early yields end of file and a failed assertion instead of an endless wait.
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    // The name is the program's once exec has run; the descriptor was there before it.
    CliResult held;
    // Between the byte and exec the child still bears the name of the test program, so the doctor
    // is run again until it sees "sleep", at most 50 times. The last result stays in held, and the
    // checks below show its lines if the name never came.
    for (int attempt = 0; attempt < 50; ++attempt) {
        held = RunCli(args);
        if (std::find_if(held.lines.begin(), held.lines.end(), [](const std::string& l) {
                return l.find("is held by sleep") != std::string::npos;
            }) != held.lines.end())
            break;
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(held.exitCode, 1);
    // Exec keeps the process ID, so the number returned by fork is the one the doctor must print.
    EXPECT_THAT(held.lines, Contains("FAIL  " + pty.Path() + " is held by sleep (PID " + std::to_string(holder) +
                                     ") -> end it, or choose another port"));
}

TEST(Doctor, FindsTheUpsOnAMockedBench)
{
    // Here the facts are gathered by the program itself from the bench, not filled in by hand.
    // Only the lines that the bench decides are looked for; others may be present.
    const CliResult r = RunCliOnMockedBench("--doctor --workdir " KORVAN_SOURCE_DIR "/samples");
    EXPECT_THAT(r.lines, Contains("OK    the UPS 0665:5161 is /dev/hidraw0"));
    EXPECT_THAT(r.lines, Contains("OK    this user may open /dev/hidraw0"));

    TempFolder work;
    // Maps COM3 to the adapter on the bench. The port name has to travel from --interface through
    // [PORTS] to the device path, and the latency warning shows that the adapter's sysfs entry was
    // found from there.
    work.Write("IAPConfigFile.ini", ConfigText({DeviceSection{}}, "[PORTS]\nCOM3=/dev/ttyUSB0\n"));
    const CliResult serial =
        RunCliOnMockedBench("--doctor --interface COM3 --workdir '" + work.Path().string() + "'");
    EXPECT_THAT(serial.lines, Contains("OK    COM3 is /dev/ttyUSB0"));
    EXPECT_THAT(serial.lines, Contains("WARN  the adapter holds short answers up to 16 ms (latency timer), which slows "
                                       "every frame -> echo 1 | sudo tee "
                                       "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0/latency_timer"));
}

} // namespace
