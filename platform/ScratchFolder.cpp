// SPDX-License-Identifier: MIT
#include "ScratchFolder.h"

#include "OwnFolder.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// /usr holds what the package installed (the samples among them): root may write there, but
// no run of ours should leave files behind in it. Judged by where the folder really is.
bool InSystemTree(const std::filesystem::path& folder)
{
    std::error_code error;
    // Resolves links and "..", so that a link into /usr counts as /usr. Parts at the end that do
    // not exist are allowed; on an error the path is judged as given.
    const std::filesystem::path real = std::filesystem::weakly_canonical(folder, error);
    const std::filesystem::path& judged = error ? folder : real;
    auto part = judged.begin();
    // Compares whole parts: "/usr/share" begins with "/" and "usr", while "/usrdata" does not
    // match.
    return part != judged.end() && *part == "/" && ++part != judged.end() && *part == "usr";
}

} // namespace

std::filesystem::path KorvanCacheFolder(const char* xdgCacheHome, const char* home)
{
    // A relative value is passed over as if unset, since it would depend on the current folder.
    // With "/home/a" as `home` alone the result is "/home/a/.cache/korvan"; with neither usable it
    // is empty.
    if (xdgCacheHome && xdgCacheHome[0] == '/')
        return std::filesystem::path(xdgCacheHome) / "korvan";
    if (home && home[0] == '/')
        return std::filesystem::path(home) / ".cache" / "korvan";
    return {};
}

// Adding a file to a folder takes both write and search permission.
bool IsWritableFolder(const std::filesystem::path& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }

ScratchFolder ChooseScratchFolder(const std::filesystem::path& working, bool workingWritable,
                                  const std::filesystem::path& cache)
{
    const bool system = InSystemTree(working);
    // The usual case gives no message. Each failure below also returns the working folder, but
    // with the reason.
    if (workingWritable && !system)
        return {working, {}};
    const std::string intro = "The working folder " + working.string() +
                              (system ? " belongs to the installed system (/usr)" : " cannot be written");
    if (cache.empty())
        return {working, intro + ", and there is no cache folder (HOME is not set)"};
    if (const int error = CreateMissingFolders(cache))
        return {working,
                intro + ", and the cache folder " + cache.string() + " cannot be created: " + std::strerror(error)};
    // CreateMissingFolders accepts whatever already exists, so the owner, the type and the mode
    // are checked here before the cache is used.
    if (const std::string why = WhyNotOurFolder(cache); !why.empty())
        return {working, intro + ", and the cache folder " + cache.string() + " is not used: " + why};
    return {cache, intro + ": tmp.txt and tmp.bin go to " + cache.string()};
}
