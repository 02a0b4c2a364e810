// SPDX-License-Identifier: MIT
#include "PortHolders.h"

#include "ControlText.h"

#include <algorithm>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsPid(const std::string& name)
{
    // all_of is true for an empty range, hence the test for an empty name. Entries such as "self"
    // or "sys" fail on their letters.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// Any user may name a program as he likes, escape sequences included.
std::string CommandName(const std::filesystem::path& process)
{
    std::ifstream comm(process / "comm");
    std::string name;
    std::getline(comm, name);
    return EscapeControlText(name);
}

} // namespace

std::vector<PortHolder> FindPortHolders(const std::filesystem::path& device, const std::filesystem::path& procRoot)
{
    std::vector<PortHolder> holders;
    struct stat target {};
    // st_rdev identifies a device only for device nodes, so a missing path or a regular file has
    // no holders to find.
    if (::stat(device.c_str(), &target) != 0 || !(S_ISCHR(target.st_mode) || S_ISBLK(target.st_mode)))
        return holders;
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator(procRoot, error)) {
        const std::string name = process.path().filename().string();
        // The digits are checked first, since stoi throws on a name that does not start with a
        // number.
        if (!IsPid(name) || std::stoi(name) == ::getpid())
            continue;
        // With an error code the iterator does not throw when the folder cannot be opened; the
        // range is then empty and the search goes on with the next process.
        std::error_code fdError;
        for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", fdError)) {
            // stat follows the descriptor's link to the open file itself.
            struct stat open {};
            // Character and block devices are numbered separately, so the same number means the
            // same device only when the type matches too.
            if (::stat(fd.path().c_str(), &open) == 0 && open.st_rdev == target.st_rdev &&
                (open.st_mode & S_IFMT) == (target.st_mode & S_IFMT)) {
                holders.push_back({std::stoi(name), CommandName(process.path())});
                // One match is enough: a process with several descriptors on the device is listed
                // once.
                break;
            }
        }
    }
    std::sort(holders.begin(), holders.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return holders;
}

std::string ProcessName(int pid, const std::filesystem::path& procRoot)
{
    return pid > 0 ? CommandName(procRoot / std::to_string(pid)) : std::string();
}

bool ProcessRuns(int pid, const std::filesystem::path& procRoot)
{
    if (pid <= 0)
        return false;
    std::ifstream stat(procRoot / std::to_string(pid) / "stat");
    std::string line;
    std::getline(stat, line);
    // "PID (NAME) STATE ...": the name may hold anything, parentheses too.
    const std::size_t close = line.rfind(')');
    // In "42 (a) b) S 1" the last ')' is at 8 and the state at 10. A process that is gone leaves
    // the line empty, which ends here as not running.
    if (close == std::string::npos || close + 2 >= line.size())
        return false;
    const char state = line[close + 2];
    // Z is a zombie; X and x mean dead.
    return state != 'Z' && state != 'X' && state != 'x';
}
