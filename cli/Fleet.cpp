// SPDX-License-Identifier: MIT
#include "Fleet.h"

#include "FleetRetry.h"
#include "FleetSupervisor.h"
#include "FleetView.h"
#include "UpdateOutcome.h"

#include <cstdio>
#include <unistd.h>

namespace {

// Turns the command-line options into a fleet request and runs it, either as given or rebuilt from
// the reports of an earlier run. Both paths start from the same copy of the options and end in one
// helper that opens the log, builds the view and hands both to the supervisor. A retry first reads
// its plan and settles its report folder, and only then replaces the firmware, units and reports
// of the request. Problems found before that point are told on standard error and end the run with
// no unit started.
FleetRequest RequestFor(const CliOptions& options)
{
    FleetRequest request;
    if (options.file)
        request.firmware = *options.file;
    request.workdir = options.workdir;
    request.config = options.config;
    // A fleet request takes a COM name only: "COM3" is kept, while "USB" becomes "COM1".
    request.interface = options.interface.rfind("COM", 0) == 0 ? options.interface : "COM1";
    request.ports = options.ports;
    request.hidraws = options.hidraws;
    request.reportFolder = options.report;
    request.nuts = options.nuts;
    request.expectVersion = options.expectVersion;
    request.proofTimeoutSeconds = options.proofTimeoutSeconds;
    request.nutTimeoutSeconds = options.nutTimeoutSeconds;
    request.minCharge = options.minCharge;
    request.force = options.force;
    request.acceptAlarm = options.acceptAlarm;
    request.acceptPowerLoss = options.acceptPowerLoss;
    request.recover = options.recover;
    request.noHandoff = options.noHandoff;
    request.manifest = options.manifest;
    request.requireManifest = options.requireManifest;
    request.allowDowngrade = options.allowDowngrade;
    return request;
}

int Supervise(const CliOptions& options, const FleetRequest& request)
{
    std::string logError;
    std::optional<CLogFile> log = options.logFile ? CLogFile::Open(*options.logFile, logError) : std::nullopt;
    // A log that was asked for but cannot be opened ends the run here, before a unit is touched.
    // Without --log-file an empty log is normal.
    if (options.logFile && !log) {
        std::fprintf(stderr, "korvan-cli: %s\n", logError.c_str());
        return kExitBadArguments;
    }
    // The view takes over the log file and keeps it open until the supervisor returns.
    CFleetView view(OutputModeFor(options), std::move(log));
    return SuperviseFleet(request, view);
}

} // namespace

int RunFleet(const CliOptions& options) { return Supervise(options, RequestFor(options)); }

int RunRetryFailed(const CliOptions& options)
{
    const std::filesystem::path& folder = *options.retryFailed;
    std::string why;
    const std::optional<RetryPlan> plan = ReadRetryPlan(folder, why);
    if (!plan) {
        std::fprintf(stderr, "korvan-cli: --retry-failed %s: %s\n", folder.c_str(), why.c_str());
        return kExitBadArguments;
    }
    if (plan->units.empty()) {
        // Standard output carries JSON Lines only with --json.
        std::FILE* out = options.json ? stderr : stdout;
        std::fprintf(out, "Nothing to retry: every unit of %s succeeded\n", folder.c_str());
        return std::fflush(out) == 0 ? 0 : 1;
    }
    // Settled before the request is built, because a retry needs a folder for its own reports.
    const std::optional<std::filesystem::path> report = RetryReportFolder(folder, options.report, why);
    if (!report) {
        std::fprintf(stderr, "korvan-cli: %s\n", why.c_str());
        return kExitBadArguments;
    }
    std::string units;
    for (const std::string& unit : plan->units)
        units += (units.empty() ? "" : ", ") + unit;
    // On standard error: standard output may carry JSON Lines only.
    std::fprintf(stderr, "korvan-cli: running again the %zu unit(s) of %s that did not succeed (%s; %zu left alone), "
                         "reports in %s\n",
                 plan->units.size(), folder.c_str(), units.c_str(), plan->succeeded, report->c_str());
    // The plan's values must come after this copy: they replace the firmware, ports, hidraws and
    // NUT names of the command line, so that the retry covers the units of the plan.
    FleetRequest request = RequestFor(options);
    request.firmware = plan->firmware;
    request.firmwareSha256 = plan->firmwareSha256;
    request.ports = plan->ports;
    request.hidraws = plan->hidraws;
    request.nuts = plan->nuts;
    request.reportFolder = *report;
    // A version given on the command line wins over the one in the plan.
    if (!request.expectVersion)
        request.expectVersion = plan->expectVersion;
    // Kept until after the clean-up below, where rmdir removes the folder only if it is empty, so
    // written reports stay.
    const int status = Supervise(options, request);
    // A folder made for a run that started nothing is not left behind empty.
    if (!options.report)
        ::rmdir(report->c_str());
    return status;
}
