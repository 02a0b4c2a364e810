// SPDX-License-Identifier: MIT
#pragma once
#include <filesystem>
#include <optional>
#include <string>

struct CliOptions {
    std::filesystem::path workdir;
    std::string interface = "USB";
    std::optional<std::string> file;
    // --config: the configuration file instead of the search.
    std::optional<std::filesystem::path> config;
    // --port: the device of the selected COM item.
    std::optional<std::string> port;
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
    // The UPS at the NUT server to ask before the flash command, instead of [NUT] UPS=.
    std::optional<std::string> nut;
    // Update although the NUT preflight refuses.
    bool force = false;
    // --simulate-ups[=FAULTS]: the faults text, empty for none; unset for the real bus.
    std::optional<std::string> simulateUps;
};

// Exit status 2 for bad arguments; 0 after --help. nullopt with `exitCode` set when the
// program should end at once.
std::optional<CliOptions> ParseCliOptions(int argc, char** argv, int& exitCode);
