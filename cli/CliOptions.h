// SPDX-License-Identifier: MIT
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct CliOptions {
    std::filesystem::path workdir;
    std::string interface = "USB";
    std::optional<std::string> file;
    // --config: the configuration file instead of the search.
    std::optional<std::filesystem::path> config;
    // --port: the device of the selected COM item (one unit).
    std::optional<std::string> port;
    // --hidraw: the HID link uses this device only, whatever else matches the configuration.
    std::optional<std::string> hidraw;
    // Every --port and --hidraw given, in order: more than one unit (or --report) makes a
    // fleet, each unit updated by a child process of its own.
    std::vector<std::string> ports;
    std::vector<std::string> hidraws;
    // --report DIR: a report per unit and a summary.
    std::optional<std::filesystem::path> report;
    // Set in a fleet's child: the parent's process id, so that the child ends with it.
    int fleetParent = 0;
    bool prepareOnly = false;
    // Every line on standard output even on a terminal, where the frames are otherwise
    // folded into one progress line.
    bool verbose = false;
    std::optional<std::string> logFile;
    // JSON Lines on standard output instead of the log's text.
    bool json = false;
    // List the serial ports and HID devices, then end.
    bool list = false;
    // Check the configuration, the device, its access and who holds it, then end.
    bool doctor = false;
    // The UPS at the NUT server to ask before the flash command and for the proof after it,
    // instead of [NUT] UPS=.
    std::optional<std::string> nut;
    // Every --nut given, in order: with several units, paired by position with the units.
    std::vector<std::string> nuts;
    // The version NUT must report after the update (--expect-version).
    std::optional<std::string> expectVersion;
    // How long NUT is asked after the transfer, in seconds.
    int proofTimeoutSeconds = 120;
    // Update although the NUT preflight refuses for the power state.
    bool force = false;
    // The firmware manifest instead of FW.manifest beside the firmware; a firmware without one
    // refused; the installed version may be newer than the manifest's.
    std::optional<std::filesystem::path> manifest;
    bool requireManifest = false;
    bool allowDowngrade = false;
    // Update although the UPS reports an alarm / this host is fed by the UPS / NUT cannot
    // see the UPS (its driver not connected, its data stale).
    bool acceptAlarm = false;
    bool acceptPowerLoss = false;
    bool recover = false;
    // Leave NUT's driver alone, even when it holds the UPS's link.
    bool noHandoff = false;

    // --check: every step of the update up to, not including, the flash command, for each
    // unit; a plan is printed and nothing is sent (--report is ignored).
    bool check = false;
    // --status: list the updates running on this host, then end.
    bool status = false;
    // --retry-failed DIR: the units of the report folder DIR that did not succeed, run again
    // into a new report folder.
    std::optional<std::filesystem::path> retryFailed;
    // --history: the updates recorded on this host, newest first; with --json, the records.
    bool history = false;
    // The whole question to NUT, name lookup included, in seconds.
    int nutTimeoutSeconds = 10;
    // battery.charge below this (%) refuses the update.
    int minCharge = 50;
    // --simulate-ups[=FAULTS]: the faults text, empty for none; unset for the real bus.
    std::optional<std::string> simulateUps;
    // Standard output gets the log's errors, the message boxes and a result line only.
    bool quiet = false;

    bool Fleet() const { return ports.size() + hidraws.size() > 1 || report.has_value(); }
};

// How standard output shows the work: every line as it comes; folded into a progress line
// (a fleet: a table of the units) on a terminal unless --verbose; JSON Lines with --json;
// errors, boxes and the result with --quiet; nothing but the plan's records with --check --json
// (the log's lines then go to --log only).
enum class OutputMode { Lines, Terminal, Json, Quiet, LogOnly };
OutputMode OutputModeFor(const CliOptions& options);

// Exit status 2 for bad arguments; 0 after --help. nullopt with `exitCode` set when the
// program should end at once.
std::optional<CliOptions> ParseCliOptions(int argc, char** argv, int& exitCode);
