// SPDX-License-Identifier: MIT
#include "Fleet.h"

#include "FleetSupervisor.h"
#include "FleetView.h"
#include "UpdateOutcome.h"

#include <cstdio>

int RunFleet(const CliOptions& options)
{
    std::string logError;
    std::optional<CLogFile> log = options.logFile ? CLogFile::Open(*options.logFile, logError) : std::nullopt;
    if (options.logFile && !log) {
        std::fprintf(stderr, "korvan-cli: %s\n", logError.c_str());
        return kExitBadArguments;
    }
    FleetRequest request;
    request.firmware = *options.file;
    request.workdir = options.workdir;
    request.config = options.config;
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
    request.manifest = options.manifest;
    request.requireManifest = options.requireManifest;
    request.allowDowngrade = options.allowDowngrade;
    CFleetView view(OutputModeFor(options), std::move(log));
    return SuperviseFleet(request, view);
}
