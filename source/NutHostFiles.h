// SPDX-License-Identifier: MIT
#pragma once
// What this host's own NUT configuration says of a UPS: whether upsmon.conf has this host
// powered by it (a MONITOR line with a power value of 1 or more), and which driver ups.conf
// gives it. Both are root's files: read once, bounded, never through a symbolic link; a
// file that cannot be read that way matches nothing, and says why.

#include "FileReader.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct NutReading;

// NUT_CONFPATH of `confPath` when set, else /etc/nut; NUT_STATEPATH of `statePath`, else
// /run/nut (where the drivers keep their process files).
std::filesystem::path NutConfigFolder(const char* confPath);
std::filesystem::path NutStateFolder(const char* statePath);

// localhost, 127.0.0.0/8, ::1 and the names Debian gives them.
bool IsLoopbackHost(const std::string& host);

struct UpsmonFeed {
    bool fed = false;  // a MONITOR line for this UPS with a power value of 1 or more
    int power = 0;     // its power value
    std::string entry; // the system as the line names it, escaped
    std::string note;  // why the file said nothing (missing, a link, unreadable), for the log
};

// The MONITOR lines of `folder`/upsmon.conf that name the UPS `reading` was taken of (its
// name, its server's port, and its host, a loopback host matching any loopback host).
UpsmonFeed FindUpsmonFeed(const NutReading& reading, const std::filesystem::path& folder,
                          IFileReader& reader = SystemFileReader());

// The driver that `folder`/ups.conf names for the UPS `ups`; nothing when the file or the
// section is not there, or cannot be read (`note` says why).
std::optional<std::string> ConfiguredNutDriver(const std::string& ups, const std::filesystem::path& folder,
                                               std::string& note, IFileReader& reader = SystemFileReader());

// The words of one line of a NUT configuration file: blanks separate them, double quotes
// and backslashes keep a blank or a quote in a word, '#' outside quotes ends the line.
std::vector<std::string> NutConfigWords(const std::string& line);
