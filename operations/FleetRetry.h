// SPDX-License-Identifier: MIT
#pragma once
// korvan-cli --retry-failed DIR: which units of a fleet's report folder did not succeed, and
// what they were run with, read back from the reports. The folder may come from anywhere (a
// controller's copy, another user): each file is read once under a bound, must be the
// documents a fleet writes, field by field, and every value that becomes an argument of a
// unit is held to the shape a fleet gives it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct RetryPlan {
    std::string firmware;       // the operator's file, as the summary names it
    std::string firmwareSha256; // what that file must still hold
    // The units that did not succeed, as a fleet takes them: serial ports, then HID devices,
    // and their NUT names in that order (none, or one for each).
    std::vector<std::string> ports;
    std::vector<std::string> hidraws;
    std::vector<std::string> nuts;
    // The version their proof expected, when they agree on one.
    std::optional<std::string> expectVersion;
    std::vector<std::string> units; // their names, in the report's order
    std::size_t succeeded = 0;      // units that are left alone
};

// nullopt with `why` when the folder does not hold a fleet's reports as this korvan writes them.
std::optional<RetryPlan> ReadRetryPlan(const std::filesystem::path& folder, std::string& why);

// The report folder of the retry: `asked` (--report), refused when it is `folder` itself; else
// FOLDER-retry-N beside it, the first N not taken, made now so that no other run takes it.
std::optional<std::filesystem::path> RetryReportFolder(const std::filesystem::path& folder,
                                                       const std::optional<std::filesystem::path>& asked,
                                                       std::string& why);
