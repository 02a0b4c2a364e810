// SPDX-License-Identifier: MIT
#include "StateFolder.h"

#include <cstring>
#include <unistd.h>

// Picks the state folder by building a path from the environment lookup, then opens it in a
// separate step. An empty path means no folder is known, and OpenStateFolder turns it into a
// refusal.
std::optional<std::filesystem::path> StateFolderOverride(const EnvironmentLookup& environment)
{
    if (const auto own = environment("KORVAN_STATE_DIR"); own && !own->empty())
        return std::filesystem::path(*own);
    return std::nullopt;
}

std::filesystem::path KorvanStateFolder(const EnvironmentLookup& environment, bool root)
{
    // The override comes back as it stands, relative or not, and wins even for root.
    if (const auto own = StateFolderOverride(environment))
        return *own;
    if (root)
        return "/var/lib/korvan";
    // Only the first character is tested: "state" or an empty value fails, and HOME is tried next.
    if (const auto state = environment("XDG_STATE_HOME"); state && state->rfind('/', 0) == 0)
        return std::filesystem::path(*state) / "korvan";
    if (const auto home = environment("HOME"); home && home->rfind('/', 0) == 0)
        return std::filesystem::path(*home) / ".local" / "state" / "korvan";
    return {};
}

std::filesystem::path KorvanStateFolder() { return KorvanStateFolder(ProcessEnvironment, ::geteuid() == 0); }

std::optional<COwnFolder> OpenStateFolder(const std::filesystem::path& folder, std::string& problem)
{
    if (folder.empty()) {
        problem = "there is no state folder (HOME is not set)";
        return std::nullopt;
    }
    // The parents are made private too: a state folder of the user's that did not exist yet
    // is nobody else's business.
    if (folder.has_parent_path())
        if (const int error = CreateMissingFolders(folder.parent_path())) {
            problem = "Can not use the folder " + folder.string() + ": " + std::strerror(error);
            return std::nullopt;
        }
    // A bare name such as "state" has no parent and comes straight here; the last folder is left
    // to Open.
    return COwnFolder::Open(folder, problem, 0700);
}
