// SPDX-License-Identifier: MIT
#include "CliOptions.h"

#include "KorvanVersion.h"
#include "SimulatedUps.h"
#include "UpdateOutcome.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

namespace {

// An empty value is most often a script's unset variable: taken as "not given", it would
// quietly pick another device (USB instead of a serial port, COM1's default) or folder.
const CLI::Validator
    kNotEmpty([](const std::string& value) { return value.empty() ? std::string("must not be empty") : std::string(); },
              "", "");

} // namespace

// Turns the command line into one CliOptions value, or into an exit status when the program should
// end at once. CLI11 first checks each option alone; a run of tests then refuses combinations that
// do not go together, printing one message to standard error and stopping at the first that fails.
// Later steps lean on earlier ones: the interface default and the absolute paths are filled in
// between the tests, and the fleet decision is reused further down. OutputModeFor reads the
// finished options to choose how standard output shows the work.
std::optional<CliOptions> ParseCliOptions(int argc, char** argv, int& exitCode)
{
    CliOptions options;
    options.workdir = std::filesystem::current_path();
    CLI::App app{
        "korvan-cli: the UPS firmware update, without a window.\n"
        "Log lines and message boxes ([CAPTION] TEXT) go to standard output in the order they happen;\n"
        "message boxes are answered OK. Ctrl-C, Ctrl-\\, SIGTERM or any other signal that would end it\n"
        "(SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGRTMIN+n, ...) during an update is \"Cancel Update\" (a second\n"
        "one stops waiting for the UPS; the port is restored either way); SIGHUP lets a running update finish. After "
        "an interrupted update, do not power off the UPS: run the update again.\n"
        "Exit status:\n" +
            ExitStatusHelp()};
    app.set_version_flag("--version", "korvan-cli " KORVAN_VERSION, "Print the version and exit");
    // Path and text options are parsed into local strings and copied to the optional fields only
    // after the tests. As kNotEmpty refuses an empty value, an empty local string means that the
    // option was not given, which the tests below rely on.
    std::string workdir = options.workdir.string();
    std::string file;
    app.add_option("--workdir", workdir,
                   "Working folder: IAPConfigFile.ini is read there, tmp.txt and tmp.bin are written there")
        ->check(kNotEmpty)
        ->check(CLI::ExistingDirectory);
    // The pointer is kept because the field's default is already "USB": only count() tells an
    // operator who typed --interface USB from one who gave no interface, and the two are treated
    // differently with --port.
    CLI::Option* interfaceOption = app.add_option("--interface", options.interface,
                                                  "USB or COM1..COM30 (default USB, or COM1 with --port)")
                                       ->check([](const std::string& value) -> std::string {
                                           if (value == "USB")
                                               return {};
                                           // rfind with position 0 is a test for the prefix. The
                                           // length limits leave one or two characters after "COM"
                                           // and the last test makes them digits, so std::stoi
                                           // below can neither throw nor overflow.
                                           if (value.rfind("COM", 0) == 0 && value.size() > 3 && value.size() <= 5 &&
                                               value.find_first_not_of("0123456789", 3) == std::string::npos) {
                                               int n = std::stoi(value.substr(3));
                                               // The first digit may not be 0, so each port has one
                                               // spelling: "COM7" and "COM30" pass, "COM07" is
                                               // refused although it parses to 7, and "COM31" fails
                                               // the range.
                                               if (n >= 1 && n <= 30 && value[3] != '0')
                                                   return {};
                                           }
                                           // For a CLI11 check the returned text is the error, and
                                           // an empty string, as in the branches above, means that
                                           // the value is accepted.
                                           return "must be USB or COM1..COM30";
                                       });
    app.add_option("--file", file, "Firmware file (Motorola S-records) chosen with \"File\"")->check(kNotEmpty);
    std::string config;
    app.add_option("--config", config,
                   "The configuration file; without it IAPConfigFile.ini is looked for in the working folder, "
                   "$XDG_CONFIG_HOME/korvan, then /etc/korvan")
        ->check(kNotEmpty)
        ->type_name("FILE");
    // TakeAll collects the values of repeated options in the order given. Without
    // allow_extra_args(false) an option bound to a vector would also swallow the words after its
    // first value; with it each --port takes exactly one, and a stray second word is a parse
    // error.
    app.add_option("--port", options.ports,
                   "The serial device for the selected COM item (COM1 unless --interface says otherwise), as if "
                   "[PORTS] COMn=PATH were set, e.g. /dev/serial/by-id/usb-...; given more than once (with "
                   "--hidraw too), each unit is updated at once by a process of its own")
        ->check(kNotEmpty)
        ->type_name("PATH")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
    app.add_option("--hidraw", options.hidraws,
                   "Update the UPS at this HID device (/dev/hidrawN) over USB, not the first one that matches the "
                   "configuration; may be given more than once, like --port")
        ->check(kNotEmpty)
        ->type_name("PATH")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
    std::string report;
    app.add_option("--report", report,
                   "Write DIR/UNIT.json and DIR/UNIT.log for each unit, DIR/summary.json (docs/report.schema.json), "
                   "keep each unit's working folder in DIR/UNIT, and print a table at the end; exit 6 when any unit "
                   "did not succeed")
        ->check(kNotEmpty)
        ->type_name("DIR");
    // The empty group name keeps this option out of the help text; it still parses like the others
    // and counts as given in the --status test.
    app.add_option("--fleet-parent", options.fleetParent)->group("");
    app.add_flag("--prepare-only", options.prepareOnly, "Stop after \"File\": build tmp.txt and tmp.bin, no update");
    app.add_flag("--verbose", options.verbose,
                 "On a terminal too, print every log line (by default the per-frame lines become one progress line); "
                 "with --json, the per-frame lines as log events too");
    std::string logFile;
    app.add_option("--log", logFile,
                   "Append every log line and message box to FILE, each behind an ISO 8601 time stamp")
        ->check(kNotEmpty)
        ->type_name("FILE");
    app.add_flag("--list", options.list,
                 "List the serial ports and HID devices: by-id name, driver, USB identity, whether the configured "
                 "UPS matches, and whether this user may open them");
    app.add_flag("--doctor", options.doctor,
                 "Check the configuration and the link of --interface: the device, this user's access, who holds it, "
                 "the adapter's latency timer, the udev rule; OK/WARN/FAIL with a fix each. Exit 1 on any FAIL");
    app.add_option("--nut", options.nuts,
                   "Before the flash command, ask the NUT server for the UPS NAME@HOST[:PORT] (instead of [NUT] UPS= "
                   "in the configuration) and refuse when it is on battery, has a low or weak battery, reports FSD, "
                   "OFF, BYPASS, "
                   "CAL, OVER or RB, or cannot be seen; after the transfer, wait until NUT shows the UPS on line "
                   "power with its new firmware (exit 7 when it does not). With several units, one per unit, in the "
                   "order of --port and --hidraw")
        ->check(kNotEmpty)
        ->take_all()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name("NAME@HOST[:PORT]");
    std::string expectVersion;
    app.add_option("--expect-version", expectVersion,
                   "With --nut: the ups.firmware NUT must report after the update; another one is exit 7")
        ->check(kNotEmpty)
        ->type_name("TEXT");
    // Both bounds are included, so 1 and 3600 are accepted and 0 is a parse error. The default in
    // CliOptions stays when the option is absent, as the check runs only on values given.
    app.add_option("--proof-timeout", options.proofTimeoutSeconds,
                   "With --nut: wait at most SECONDS after the transfer for NUT to show the UPS on line power with "
                   "its new firmware (default 120)")
        ->type_name("SECONDS")
        ->check(CLI::Range(1, 3600));
    app.add_option("--nut-timeout", options.nutTimeoutSeconds,
                   "Wait at most SECONDS for the NUT server, its name lookup included (default 10); a longer wait "
                   "refuses the update")
        ->type_name("SECONDS")
        ->check(CLI::Range(1, 3600));
    app.add_option("--min-charge", options.minCharge,
                   "Refuse the update when NUT reports a battery.charge below PERCENT (default 50); a UPS that "
                   "reports no charge is logged, not refused")
        ->type_name("PERCENT")
        ->check(CLI::Range(0, 100));
    app.add_flag("--force", options.force,
                 "Update even when the NUT preflight refuses for the UPS's power state or an unanswering NUT server "
                 "(the load may drop); the log says so");
    std::string manifest;
    app.add_option("--manifest", manifest,
                   "The firmware's signed manifest (FILE.sig its signature) instead of FW.manifest beside the "
                   "firmware: refuse unless it is signed by the firmware's key and names this firmware and "
                   "configuration, and, with NUT, the UPS's device.model and installed ups.firmware")
        ->check(kNotEmpty)
        ->type_name("FILE");
    app.add_flag("--require-manifest", options.requireManifest,
                 "Refuse a firmware without a signed manifest (as REQUIREMANIFEST=1 in [SECURITY] does)");
    app.add_flag("--allow-downgrade", options.allowDowngrade,
                 "Let the manifest's firmware go over a newer installed version (its min_installed still holds)");
    app.add_flag("--accept-alarm", options.acceptAlarm,
                 "Update even when NUT reports an alarm of the UPS (ups.alarm); the log says so");
    app.add_flag("--accept-power-loss", options.acceptPowerLoss,
                 "Update even when this host's upsmon.conf has it powered by the UPS (MONITOR with a power value of "
                 "1 or more): this computer may lose its power during the update");
    app.add_flag("--recover", options.recover,
                 "Update even when NUT cannot see the UPS (driver not connected, data stale), as with a UPS left in "
                 "update mode; on battery, a low battery or FSD that NUT reports still refuse");
    app.add_flag("--no-handoff", options.noHandoff,
                 "Leave NUT's driver running (as HANDOFF=0 in [NUT]); by default, when the driver for the --nut UPS "
                 "runs on this host and holds its port or USB device, it is stopped for the update and started again "
                 "after it");
    app.add_flag("--check", options.check,
                 "Rehearse the update of each unit without sending anything: configuration, image, signature, "
                 "manifest, the NUT preflight (NUT's driver is not touched), the device and this user's access, the "
                 "port's lock taken and released, and what the hand-off would do to NUT's driver; then print a plan "
                 "(frames, estimated wire time, versions before and after). Exit 0 when every unit would go ahead, "
                 "else the worst unit's: 4 (device or link) over 3 (refused). With --json, JSON Lines of the plan "
                 "(docs/plan.schema.json); --report is ignored");
    app.add_flag("--status", options.status,
                 "List the updates running on this host: unit, device, stage, percent, frame and since when (with "
                 "--json, one object a line, docs/status.schema.json); an update whose process is gone is shown as "
                 "interrupted, once");
    std::string retryFailed;
    app.add_option("--retry-failed", retryFailed,
                   "Run again the units of the report folder DIR (--report) that did not succeed: the same firmware "
                   "(refused unless it still has the SHA-256 of the report), devices and NUT names, into a new report "
                   "folder (--report, or DIR-retry-N beside DIR); DIR itself is never written")
        ->check(kNotEmpty)
        ->type_name("DIR");
    app.add_flag("--history", options.history,
                 "Show the updates recorded on this host (KORVAN_STATE_DIR, else /var/lib/korvan as root, else "
                 "$XDG_STATE_HOME/korvan), newest first: time, unit, version before -> after, outcome, whether NUT "
                 "verified it; one cut short is \"interrupted\". With --json, the records as JSON Lines "
                 "(docs/history.schema.json)");
    app.add_flag("--json", options.json,
                 "Standard output carries JSON Lines only: start, log, box, progress and result events "
                 "(docs/events.schema.json)");
    std::string simulate;
    // expected(0, 1) makes the value optional. A bare --simulate-ups leaves the text empty, just
    // as leaving the option out does, so the code below asks count() and not the string whether a
    // simulation was wanted.
    CLI::Option* simulateOption =
        app.add_option("--simulate-ups", simulate, SimulatedUpsHelp())->expected(0, 1)->option_text("[=FAULTS]");
    app.add_flag("--quiet", options.quiet,
                 "Print only the log's errors, the message boxes and a last line with the result (\"Result: STATUS "
                 "(exit status N)...\"); --log still gets every line");
    try {
        // CLI11 also leaves parse() by an exception for --help and --version, so none of the tests
        // below runs for them.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // exit() prints the help, the version or the error and returns CLI11's own code. Zero is
        // kept for help and version; the various nonzero codes become the one status that
        // korvan-cli documents for bad arguments.
        exitCode = app.exit(e) == 0 ? 0 : kExitBadArguments;
        return std::nullopt;
    }
    // Counts the different options used, leaving out --status and --json; each adds 0 or 1 however
    // often it is repeated. "--status --json" gives 0 and passes, "--status --verbose" gives 1 and
    // is refused. A newly added option is covered without a change here.
    std::size_t given = 0;
    for (const CLI::Option* option : app.get_options())
        given += option->count() > 0 && !option->check_lname("status") && !option->check_lname("json");
    if (options.status && given > 0) {
        std::fprintf(stderr, "--status goes alone, or with --json\n");
        exitCode = kExitBadArguments;
        return std::nullopt;
    }
    // --check is missing from this list but cannot get past the tests either: --retry-failed
    // refuses --file here, and --check requires it below.
    if (!retryFailed.empty()) {
        if (!file.empty() || !options.ports.empty() || !options.hidraws.empty() || !options.nuts.empty() ||
            options.prepareOnly || options.list || options.doctor || options.quiet || app.count("--simulate-ups") > 0) {
            std::fprintf(stderr, "--retry-failed takes the firmware, the devices and the NUT names from the report "
                                 "folder; it goes without --file, --port, --hidraw, --nut, --prepare-only, --list, "
                                 "--doctor, --quiet and --simulate-ups\n");
            exitCode = kExitBadArguments;
            return std::nullopt;
        }
        // Relative paths are resolved against the current directory, not against --workdir. The
        // same holds for the report, configuration, manifest and firmware paths below, which then
        // stay valid if the current directory changes later.
        options.retryFailed = std::filesystem::absolute(retryFailed);
    }
    // A training run must never reach a real device: the simulated UPS lives on the USB link only.
    if (simulateOption->count() > 0 && (!options.ports.empty() || !options.hidraws.empty() ||
                                        (interfaceOption->count() > 0 && options.interface != "USB"))) {
        std::fprintf(stderr, "--simulate-ups updates the simulated UPS over USB; it goes without --port, --hidraw "
                             "and a COM interface\n");
        exitCode = kExitBadArguments;
        return std::nullopt;
    }
    // Several devices are allowed here, since a check can rehearse more than one unit, and so is
    // --simulate-ups.
    if (options.check && (file.empty() || options.prepareOnly || options.list || options.doctor)) {
        std::fprintf(stderr, "--check needs --file, and goes without --prepare-only, --list and --doctor\n");
        exitCode = kExitBadArguments;
        return std::nullopt;
    }
    if (options.check && !report.empty()) {
        // A check writes no report; the same arguments as the update it rehearses are welcome.
        std::fprintf(stderr, "korvan-cli: --check writes no report: --report %s is ignored\n", report.c_str());
        // Has to come before options.report is filled in from this string. Otherwise
        // CliOptions::Fleet() would answer true for the check of a single unit.
        report.clear();
    }
    // options.report is still unset at this point, so Fleet() sees only the number of devices and
    // the local string has to be tested beside it. One --port with --report is a fleet; two --port
    // with --check are not. A retry is left out because it has no --file, which the next test
    // would demand.
    const bool fleet = !options.check && (options.Fleet() || !report.empty()) && !options.retryFailed;
    if (fleet &&
        (file.empty() || options.prepareOnly || options.list || options.doctor || simulateOption->count() > 0)) {
        std::fprintf(stderr, "several units (or --report) need --file, and go without --prepare-only, --list, "
                             "--doctor and --simulate-ups\n");
        exitCode = kExitBadArguments;
        return std::nullopt;
    }
    // Only an interface that was typed can conflict. With --hidraw alone the count is 0 and the
    // default "USB" already fits.
    if (!options.hidraws.empty() && interfaceOption->count() > 0 && options.interface != "USB") {
        std::fprintf(stderr, "--hidraw names a HID device; it goes with --interface USB only\n");
        exitCode = kExitBadArguments;
        return std::nullopt;
    }
    // Stays empty for no port and for several, so the single-unit field and the COM1 default below
    // apply to exactly one --port; several are read from options.ports.
    const std::string port = options.ports.size() == 1 ? options.ports.front() : std::string();
    // Together with the --hidraw test above, this means that a mix of --port and --hidraw works
    // only without --interface: a COM item is refused there and USB here.
    if (!options.ports.empty() && interfaceOption->count() > 0 && options.interface == "USB") {
        std::fprintf(stderr, "--port names a serial device; it does not go with --interface USB\n");
        exitCode = kExitBadArguments;
        return std::nullopt;
    }
    if (!options.hidraws.empty() && options.ports.empty())
        options.interface = "USB";
    if (options.hidraws.size() == 1)
        options.hidraw = options.hidraws.front();
    if (!report.empty())
        options.report = std::filesystem::absolute(report);
    if (!port.empty()) {
        options.port = port;
        // A COM item that was typed is kept: "--port X --interface COM5" stays COM5, while "--port
        // X" alone moves from the default "USB" to COM1.
        if (interfaceOption->count() == 0)
            options.interface = "COM1";
    }
    if (!config.empty())
        options.config = std::filesystem::absolute(config);
    // --prepare-only needs no mention here: with --history there can be no --file, and the
    // --prepare-only test below then refuses it.
    if (options.history && (!file.empty() || options.list || options.doctor || fleet || options.quiet ||
                            simulateOption->count() > 0)) {
        std::fprintf(stderr, "--history only shows what was recorded; it goes without --file, --list, --doctor, "
                             "--quiet, --simulate-ups and several units\n");
        exitCode = kExitBadArguments;
        return std::nullopt;
    }
    // As `fleet` is false for a check, --quiet is accepted with --check, even for several units.
    // The test also makes sure that --quiet and --json never reach OutputModeFor together.
    if (options.quiet && (options.verbose || options.json || options.list || options.doctor || fleet)) {
        std::fprintf(stderr, "--quiet is for the update of one unit; it goes without --verbose, --json, --list, "
                             "--doctor and several units\n");
        exitCode = kExitBadArguments;
        return std::nullopt;
    }
    if (options.prepareOnly && file.empty()) {
        std::fprintf(stderr, "--prepare-only needs --file\n");
        exitCode = kExitBadArguments;
        return std::nullopt;
    }
    if (simulateOption->count() > 0) {
        std::string error;
        // Checks the faults text now, so that a mistake in it ends the program as a bad argument
        // before any work begins. The text itself is what the options carry on.
        if (!ParseSimulatedUps(simulate, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            exitCode = kExitBadArguments;
            return std::nullopt;
        }
        options.simulateUps = simulate;
    }
    // The default goes through the same path as a given folder. ExistingDirectory tested a given
    // one against the same current directory, so the absolute form names the folder that was
    // checked.
    options.workdir = std::filesystem::absolute(workdir);
    if (!logFile.empty())
        options.logFile = logFile;
    const std::size_t units = options.ports.size() + options.hidraws.size();
    // Names are paired with units by position, so the counts must agree once there are several
    // names. Two --nut with three devices are refused, and so are two --nut with no device at all,
    // where `units` is 0.
    if (options.nuts.size() > 1 && options.nuts.size() != units) {
        std::fprintf(stderr,
                     "--nut is given %zu times for %zu units: give one per unit, in the order of --port and "
                     "--hidraw\n",
                     options.nuts.size(), units);
        exitCode = kExitBadArguments;
        return std::nullopt;
    }
    if (options.nuts.size() == 1)
        options.nut = options.nuts.front();
    if (!expectVersion.empty())
        options.expectVersion = expectVersion;
    if (!manifest.empty())
        options.manifest = std::filesystem::absolute(manifest);
    if (!file.empty())
        options.file = std::filesystem::absolute(file).string();
    return options;
}

// The order of the tests is the precedence: --json first, then --quiet, then the kind of standard
// output. A check with --json gets LogOnly, so that log lines do not mix with the plan's records.
OutputMode OutputModeFor(const CliOptions& options)
{
    if (options.json)
        return options.check ? OutputMode::LogOnly : OutputMode::Json;
    if (options.quiet)
        return OutputMode::Quiet;
    // isatty() gives 1 only for a terminal. A pipe or a file therefore gets plain lines with or
    // without --verbose, and progress folding never ends up in a redirected log.
    return !options.verbose && ::isatty(STDOUT_FILENO) == 1 ? OutputMode::Terminal : OutputMode::Lines;
}
