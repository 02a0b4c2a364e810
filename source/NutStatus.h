// SPDX-License-Identifier: MIT
#pragma once
// What the NUT server says of the UPS about to be flashed: is it on mains, how full is its
// battery. Asked through NUT's client library under one deadline for the whole exchange, the
// name lookup included: neither a name server nor a NUT server that does not answer (or
// answers a byte at a time) may hold the operator, and a cancel ends the wait at once.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

struct NutReading {
    enum class Problem { None, BadName, Unreachable, UnknownUps, Failed, TimedOut, Cancelled };
    Problem problem = Problem::None;
    std::string ups;  // NAME
    std::string host; // HOST
    std::uint16_t port = 0;
    std::optional<std::string> status; // ups.status, e.g. "OL CHRG", "OB LB"
    std::optional<std::string> charge; // battery.charge in %, when the UPS reports it
    std::optional<std::string> model;    // device.model
    std::optional<std::string> firmware; // ups.firmware
    std::optional<std::string> alarm;    // ups.alarm
    std::string error;                 // the server's or the system's words when problem is set
    std::chrono::milliseconds timeout{0}; // the bound the reading was taken under

    // upsd has no driver for the UPS (the server's DRIVER-NOT-CONNECTED): what it reports next
    // was read afresh by a driver started since.
    bool DriverDisconnected() const;

    // NAME@HOST:PORT as it was understood.
    std::string Address() const;
    std::string Server() const;
};

constexpr std::chrono::seconds kDefaultNutTimeout{10};

// NAME[@HOST[:PORT]] into the reading's ups, host and port (localhost and 3493 when left
// out); false when it is not such a name.
bool SplitNutAddress(const std::string& address, NutReading& reading);
// Whether `flag` is one of the words of ups.status ("OL", "OB", "LB", ...).
bool HasStatusFlag(const std::string& status, const std::string& flag);

// `address` is NAME[@HOST[:PORT]], as NUT's own tools take it (HOST defaults to localhost,
// PORT to 3493). Returns within `timeout` (TimedOut), or as soon as `cancelFd` becomes
// readable (Cancelled). The exchange runs on a thread of its own, which is left to end by
// itself when the wait is given up: a name lookup cannot be stopped half-way.
NutReading ReadNutStatus(const std::string& address, std::chrono::milliseconds timeout = kDefaultNutTimeout,
                         int cancelFd = -1);
