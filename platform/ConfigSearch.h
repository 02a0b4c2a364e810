// SPDX-License-Identifier: MIT
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Where the configuration is looked for, in order, and the first place that has one. A
// program started from a desktop launcher runs in $HOME, where no configuration lies: the
// per-user and the system-wide folder serve it, and the places searched are named when none
// of them has the file.
struct ConfigSearch {
    std::vector<std::filesystem::path> places;
    std::optional<std::filesystem::path> found;
};

// The environment as a function, so that tests need not change the process's own.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> ProcessEnvironment(const char* name);

// With `chosen` (--config FILE), that file only. Otherwise the working folder, then
// $XDG_CONFIG_HOME/korvan (by default ~/.config/korvan), then /etc/korvan, each holding
// `fileName`.
ConfigSearch FindConfiguration(const std::filesystem::path& workdir, const std::optional<std::filesystem::path>& chosen,
                               const std::string& fileName, const EnvironmentLookup& environment = ProcessEnvironment,
                               const std::filesystem::path& systemFolder = "/etc/korvan");

// The configuration files beyond the working folder, in the order they are searched: the
// user's ($XDG_CONFIG_HOME/korvan, by default ~/.config/korvan; left out when neither is
// known), then the system's. Their key pins hold whichever configuration is in use.
std::vector<std::filesystem::path> SharedConfigFiles(const std::string& fileName,
                                                     const EnvironmentLookup& environment = ProcessEnvironment,
                                                     const std::filesystem::path& systemFolder = "/etc/korvan");

// "the working folder /a, /home/op/.config/korvan, /etc/korvan": for the log line that
// says where no configuration was found.
std::string DescribePlaces(const std::vector<std::filesystem::path>& places);
