// SPDX-License-Identifier: MIT
#include "ConfigSearch.h"

#include <cstdlib>

std::optional<std::string> ProcessEnvironment(const char* name)
{
    if (const char* value = std::getenv(name))
        return std::string(value);
    return std::nullopt;
}

namespace {

// The XDG base directory rules: an unset, empty or relative value means the default.
std::optional<std::filesystem::path> UserConfigFolder(const EnvironmentLookup& environment)
{
    if (auto xdg = environment("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
        return std::filesystem::path(*xdg) / "korvan";
    if (auto home = environment("HOME"); home && !home->empty() && home->front() == '/')
        return std::filesystem::path(*home) / ".config" / "korvan";
    return std::nullopt;
}

} // namespace

std::vector<std::filesystem::path> SharedConfigFiles(const std::string& fileName, const EnvironmentLookup& environment,
                                                     const std::filesystem::path& systemFolder)
{
    std::vector<std::filesystem::path> files;
    if (auto user = UserConfigFolder(environment))
        files.push_back(*user / fileName);
    files.push_back(systemFolder / fileName);
    return files;
}

ConfigSearch FindConfiguration(const std::filesystem::path& workdir, const std::optional<std::filesystem::path>& chosen,
                               const std::string& fileName, const EnvironmentLookup& environment,
                               const std::filesystem::path& systemFolder)
{
    ConfigSearch search;
    if (chosen) {
        search.places.push_back(*chosen);
    } else {
        search.places.push_back(workdir / fileName);
        for (auto& shared : SharedConfigFiles(fileName, environment, systemFolder))
            search.places.push_back(std::move(shared));
    }
    for (const auto& place : search.places) {
        std::error_code error;
        // Whether it is a file we may read is the reader's to say, with its reason; here only
        // whether something stands there, so that a broken one is reported, not skipped.
        if (std::filesystem::exists(std::filesystem::symlink_status(place, error))) {
            search.found = place;
            break;
        }
    }
    return search;
}

std::string DescribePlaces(const std::vector<std::filesystem::path>& places)
{
    std::string text;
    for (const auto& place : places) {
        if (!text.empty())
            text += ", ";
        text += place.string();
    }
    return text;
}
