// SPDX-License-Identifier: MIT
// korvan-cli: the dialog's procedure on in-memory controls. Its arguments press the
// buttons; its standard output is what the operator would have read.

#include "Check.h"
#include "CliOptions.h"
#include "CliOutput.h"
#include "DeviceReport.h"
#include "DeviceIdentity.h"
#include "Doctor.h"
#include "DoctorOutput.h"
#include "Fleet.h"
#include "HistoryOutput.h"
#include "LiveStatusOutput.h"
#include "KorvanVersion.h"
#include "StandardDescriptors.h"
#include "UnitRun.h"
#include "UpdateOutcome.h"
#include "StateFolder.h"

#include <chrono>
#include <csignal>
#include <sys/prctl.h>
#include <cstdio>
#include <unistd.h>

namespace {

int ListDevices(const std::filesystem::path& workdir, bool json)
{
    const DeviceInventory inventory = TakeDeviceInventory();
    const std::vector<HidUpsCandidate> candidates = JudgeHidraw(ConfiguredUpsIn(workdir));
    if (json) {
        for (const Json& record : InventoryRecords(KORVAN_VERSION, inventory, candidates))
            std::printf("%s\n", JsonLineText(record).c_str());
    } else {
        for (const std::string& line : DescribeInventory(inventory, candidates))
            std::printf("%s\n", line.c_str());
    }
    return std::fflush(stdout) == 0 && inventory.error.empty() ? 0 : 1;
}

int RunDoctor(const CliOptions& options)
{
    DoctorRequest request;
    request.workdir = options.workdir;
    request.interface = options.interface;
    request.nut = options.nut;
    request.nutTimeout = std::chrono::seconds(options.nutTimeoutSeconds);
    request.minCharge = options.minCharge;
    request.port = options.port;
    request.config = options.config;
    CDoctorOutput output(options.json, KORVAN_VERSION);
    const DoctorFacts facts = GatherFacts(request, [&](const std::string& line) { output.Note(line); });
    return output.Checks(JudgeFacts(facts)) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (!OpenClosedStandardDescriptors())
        return 1;
    int exitCode = 0;
    std::optional<CliOptions> options = ParseCliOptions(argc, argv, exitCode);
    if (!options)
        return exitCode;

    if (options->fleetParent > 0) {
        // A unit of a fleet ends with its parent: a SIGTERM cancels the update as Ctrl-C would.
        // Asked for first, then checked, so that a parent gone in between is seen too.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != options->fleetParent)
            return ExitCodeOf(UpdateStatus::Cancelled);
        // A parent killed outright can send that SIGTERM more than once (each of its threads
        // that the unit is handed to while it dies sends it again). Ignored rather than fatal
        // outside the watch below, a late one cannot kill a unit that has ended and reported.
        ::signal(SIGTERM, SIG_IGN);
    }
    if (options->check)
        return RunCheck(*options);
    if (options->status)
        return ShowLiveStatus(options->json);
    if (options->retryFailed)
        return RunRetryFailed(*options);
    if (options->history)
        return ShowHistory(KorvanStateFolder(), options->json);
    if (options->Fleet())
        return RunFleet(*options);
    if (options->list)
        return ListDevices(options->workdir, options->json);
    if (options->doctor)
        return RunDoctor(*options);

    std::string logError;
    std::optional<CLogFile> log = options->logFile ? CLogFile::Open(*options->logFile, logError) : std::nullopt;
    if (options->logFile && !log) {
        std::fprintf(stderr, "korvan-cli: %s\n", logError.c_str());
        return kExitBadArguments;
    }
    const auto started = std::chrono::steady_clock::now();
    // The device the command line names, as the audit trail's first word on it.
    std::optional<DeviceIdentity> named;
    if ((options->port || options->hidraw) && OutputModeFor(*options) == OutputMode::Json)
        named = IdentifyDevice(options->port ? *options->port : *options->hidraw, !options->port,
                               TakeDeviceInventory());
    CCliOutput output(OutputModeFor(*options), std::move(log), named, options->verbose);

    const UnitRun run = RunUnit(*options, output);
    const JsonResult result = ResultOf(
        run, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    output.Finish(result);
    return result.exitCode;
}
