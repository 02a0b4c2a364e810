// SPDX-License-Identifier: MIT
// korvan-cli --check rehearses an update on the real parts: simulated UPSes on
// pseudo-terminals, a real upsd with dummy-ups or with NUT's own nutdrv_qx watching the UPS.
// Whatever it finds, nothing reaches the UPS and NUT's driver keeps running.

#include "CliRunner.h"
#include "DeviceDescription.h"
#include "FirmwareFactory.h"
#include "FirmwareManifest.h"
#include "IniFile.h"
#include "NutServer.h"
#include "PtyUpsServer.h"
#include "Sha256.h"
#include "XferHex.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

constexpr const char* kUps = "rack1";

// A process that holds `path` open with an exclusive flock until the object goes.
class PortHolder {
public:
    explicit PortHolder(const std::string& path)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            const char answer = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
            (void)!::write(ready[1], &answer, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char answer = 0;
        m_holding = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }
    ~PortHolder()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool Holding() const { return m_holding; }

private:
    pid_t m_pid = -1;
    bool m_holding = false;
};

struct Check : ::testing::Test {
    TempFolder work;
    FirmwareLayout layout = FirmwareLayout::Short(16);
    Firmware firmware;

    void SetUp() override
    {
        layout.version = "3.1";
        firmware = MakeSignedFirmware(work.Path(), "fw", layout);
        work.Write("IAPConfigFile.ini", ConfigText({layout.Device()}));
    }
    // A UPS in its application, firmware 2.0, on a line with a speed (as nutdrv_qx needs one).
    static std::unique_ptr<CPtyUpsServer> StartUps()
    {
        PtyUpsOptions options;
        options.modelLineSpeed = true;
        options.device.romHead = 0x8000;
        options.device.romTail = 0xFFFF;
        options.device.model = "KV-1000";
        const std::string version = "KVER:2.0";
        std::vector<std::uint8_t> bytes(version.begin(), version.end());
        bytes.push_back(0);
        options.device.firmware.Program(0x8000, bytes);
        auto ups = std::make_unique<CPtyUpsServer>(options);
        ups->Start();
        return ups;
    }
    // Standard error goes along unless `errors` says otherwise.
    CliResult Run(const std::vector<std::string>& args, const std::vector<std::string>& environment = {},
                  ChildSpec::Errors errors = ChildSpec::Errors::WithOutput) const
    {
        ChildSpec spec;
        spec.argv = {KORVAN_BINARY_DIR "/cli/korvan-cli",
                     "--check",
                     "--workdir",
                     work.Path().string(),
                     "--file",
                     firmware.path.string()};
        spec.argv.insert(spec.argv.end(), args.begin(), args.end());
        spec.inputFromNull = true;
        spec.environment = environment;
        spec.errors = errors;
        return RunToEnd(spec);
    }
    // The signed manifest of this firmware with this version.
    void WriteManifest(const std::string& version) const
    {
        std::ifstream in(firmware.path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        FirmwareManifest manifest;
        manifest.firmwareSha256 = xferhex::LowerHex(Sha256(bytes.data(), bytes.size()));
        manifest.configSha256 = {DeviceDescriptionSha256(CIniFile::Parse(ConfigText({layout.Device()})))};
        manifest.version = version;
        WriteSignedManifest(work.Path() / "fw.manifest", FirmwareManifestText(manifest));
    }
};

// Nothing but NUT's monitoring queries reached the UPS, and no byte at a wrong speed.
void ExpectNothingSentBy(const CPtyUpsServer& ups, const std::string& what)
{
    const UpsResults r = ups.Results();
    EXPECT_EQ(r.flashCommands, 0) << what;
    EXPECT_EQ(r.bytesGarbledIn, 0) << what;
    for (const UpsMessage& m : r.messages)
        EXPECT_EQ(m.kind, UpsMessage::Kind::Query) << what;
}

TEST_F(Check, EveryRefusalKindStopsWithItsStatusAndSendsNothing)
{
    struct Case {
        std::string name;
        std::map<std::string, std::string> nut; // dummy-ups's variables; none: no NUT
        std::function<std::vector<std::string>(Check&, const std::string& port)> prepare; // extra arguments
        int exitCode;
        std::string line; // a line of the output that says why
    };
    const auto none = [](Check&, const std::string&) { return std::vector<std::string>{}; };
    const std::vector<Case> cases{
        {"on battery", {{"ups.status", "OB"}, {"battery.charge", "90"}}, none, 3, "is on battery"},
        {"alarm",
         {{"ups.status", "OL"}, {"battery.charge", "100"}, {"ups.alarm", "Replace battery!"}},
         none,
         3,
         "Replace battery!"},
        {"downgrade by the manifest",
         {{"ups.status", "OL"}, {"battery.charge", "100"}, {"ups.firmware", "4.0"}},
         [](Check& c, const std::string&) {
             c.WriteManifest("3.1");
             return std::vector<std::string>{"--require-manifest"};
         },
         3,
         "downgrade"},
        {"bad signature",
         {},
         [](Check& c, const std::string&) {
             c.work.Write("fw.sig", "c2lnbmVkIGJ5IG5vYm9keQ==\n");
             return std::vector<std::string>{};
         },
         3,
         "Firmware signature verification failed!"},
        {"missing device",
         {},
         [](Check& c, const std::string&) {
             return std::vector<std::string>{"--port", (c.work.Path() / "ttyUSB9").string()};
         },
         4,
         "Can Not Open Com1 !"},
    };
    for (const Case& c : cases) {
        // Each case from the same signed firmware, without what an earlier one added.
        std::filesystem::remove(work.Path() / "fw.manifest");
        SetUp();
        const auto ups = StartUps();
        std::unique_ptr<NutServer> server;
        std::vector<std::string> args = c.prepare(*this, ups->SlavePath());
        if (std::find(args.begin(), args.end(), "--port") == args.end())
            args.insert(args.end(), {"--port", ups->SlavePath()});
        std::vector<std::string> environment;
        if (!c.nut.empty()) {
            server = std::make_unique<NutServer>(c.nut, kUps);
            args.insert(args.end(), {"--nut", server->Address(kUps)});
            environment = server->Environment();
        }
        const CliResult r = Run(args, environment);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << ::testing::PrintToString(r.lines);
        EXPECT_THAT(r.lines, Contains(HasSubstr(c.line))) << c.name;
        EXPECT_THAT(r.lines, Contains(StartsWith("  Verdict: "))) << c.name;
        EXPECT_THAT(r.lines, Not(Contains(StartsWith("Check passed")))) << c.name;
        ExpectNothingSentBy(*ups, c.name);
        EXPECT_TRUE(ups->Results().messages.empty()) << c.name;
    }
}

// Another program has the port: no hand-off can free it, so the update could not go ahead.
TEST_F(Check, APortHeldByAnotherProgramIsALinkProblem)
{
    const auto ups = StartUps();
    PortHolder holder(ups->SlavePath());
    ASSERT_TRUE(holder.Holding());
    const CliResult r = Run({"--port", ups->SlavePath()});
    EXPECT_EQ(r.exitCode, 4) << ::testing::PrintToString(r.lines);
    EXPECT_THAT(r.lines, Contains(StartsWith("  Verdict: no_link (exit 4): Can Not Open Com1")));
    EXPECT_TRUE(ups->Results().messages.empty());
}

// On a host as an operator has it: nutdrv_qx holds the port and upsd serves what it reads. The
// check says what the hand-off would do and leaves the driver alone.
TEST_F(Check, AGoodHostWithNutsDriverOnThePortWouldGoAhead)
{
    const auto ups = StartUps();
    const auto server = NutServer::NewWatchingMegatecUps(ups->SlavePath(), kUps);
    ASSERT_EQ(server->UpscUntil("ups.firmware", "2.0"), "2.0");
    const auto driverPid = [&] {
        std::ifstream pidFile(server->Folder() / "state" / (std::string("nutdrv_qx-") + kUps + ".pid"));
        int pid = 0;
        pidFile >> pid;
        return pid;
    };
    const int driver = driverPid();
    ASSERT_GT(driver, 0);

    const CliResult r = Run({"--port", ups->SlavePath(), "--nut", server->Address(kUps), "--expect-version", "3.1"},
                            server->Environment());
    EXPECT_EQ(r.exitCode, 0) << ::testing::PrintToString(r.lines);
    const std::string would = "the driver nutdrv_qx for rack1 (process " + std::to_string(driver) + ") holds " +
                              ups->SlavePath() +
                              ": the update would stop it with upsdrvctl and start it again after "
                              "the update";
    EXPECT_THAT(r.lines, Contains("NUT: " + would));
    EXPECT_THAT(r.lines, Contains("  NUT's driver: " + would));
    EXPECT_THAT(r.lines, Contains("  NUT: " + server->Address(kUps) +
                                  ": firmware \"2.0\" now, \"3.1\" expected after the update"));
    EXPECT_THAT(r.lines, Contains(AllOf(StartsWith("  Frames: "), HasSubstr(" of 16 data bytes (21 bytes each)"))));
    EXPECT_THAT(r.lines, Contains(AllOf(StartsWith("  Estimated wire time: "), HasSubstr(" at 9600 baud"))));
    EXPECT_THAT(r.lines, Contains("  Verdict: the update would go ahead (exit 0)"));
    EXPECT_THAT(r.lines, Contains("Check: 1 unit: 1 would go ahead, 0 refused, 0 with a device or link problem; "
                                  "nothing was sent (exit 0)"));
    // Not a busy port, and nothing run that stops or starts the driver.
    EXPECT_THAT(r.lines, Not(Contains(HasSubstr("Can Not Open"))));
    EXPECT_THAT(r.lines, Not(Contains(HasSubstr("upsdrvctl stop"))));
    EXPECT_THAT(r.lines, Not(Contains(HasSubstr("upsdrvctl start"))));

    // The same driver runs on, upsd still sees the UPS, and the UPS heard queries only.
    EXPECT_EQ(driverPid(), driver);
    EXPECT_EQ(::kill(driver, 0), 0);
    EXPECT_EQ(server->Upsc("ups.status"), "OL");
    ExpectNothingSentBy(*ups, "good host");
}

// Several units: each is rehearsed, the exit is the worst unit's (4 over 3 over 0), and the
// JSON plan holds one record per unit and a summary, valid against the schema.
TEST_F(Check, SeveralUnitsTakeTheWorstUnitsStatus)
{
    const auto first = StartUps();
    const auto second = StartUps();
    const CliResult both = Run({"--port", first->SlavePath(), "--port", second->SlavePath()});
    EXPECT_EQ(both.exitCode, 0) << ::testing::PrintToString(both.lines);
    EXPECT_THAT(both.lines, Contains(StartsWith("Plan for pts-")));
    EXPECT_EQ(std::count(both.lines.begin(), both.lines.end(), "  Verdict: the update would go ahead (exit 0)"), 2);
    EXPECT_THAT(both.lines, Contains("Check: 2 units: 2 would go ahead, 0 refused, 0 with a device or link problem; "
                                     "nothing was sent (exit 0)"));

    NutServer onBattery({{"ups.status", "OB"}, {"battery.charge", "90"}}, kUps);
    NutServer onMains({{"ups.status", "OL"}, {"battery.charge", "100"}}, "rack2");
    const std::string missing = (work.Path() / "ttyUSB9").string();
    const CliResult worst = Run({"--json", "--port", first->SlavePath(), "--nut", onBattery.Address(kUps), "--port",
                                 missing, "--nut", onMains.Address("rack2"), "--port", second->SlavePath(), "--nut",
                                 onMains.Address("rack2"), "--report", (work.Path() / "reports").string()},
                                onBattery.Environment(), ChildSpec::Errors::Discard);
    EXPECT_EQ(worst.exitCode, 4) << ::testing::PrintToString(worst.lines);
    std::vector<std::string> verdicts;
    for (const std::string& line : worst.lines)
        verdicts.push_back(nlohmann::json::parse(line).value("verdict", "summary"));
    EXPECT_EQ(verdicts, (std::vector<std::string>{"refused", "no_link", "ready", "summary"}));
    // A check writes no report, whatever the update's arguments said.
    EXPECT_FALSE(std::filesystem::exists(work.Path() / "reports"));
    const auto output = work.Write("plan.jsonl", worst.Text());
    const CliResult valid = RunProgram(KORVAN_SOURCE_DIR "/scripts/check-json-records.py",
                                       KORVAN_SOURCE_DIR "/docs/plan.schema.json --last summary '" + output.string() +
                                           "'");
    EXPECT_EQ(valid.exitCode, 0) << valid.Text();
    ExpectNothingSentBy(*first, "first");
    ExpectNothingSentBy(*second, "second");
}

} // namespace
