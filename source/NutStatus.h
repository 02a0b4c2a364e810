// SPDX-License-Identifier: MIT
#pragma once
// What the NUT server says of the UPS about to be flashed: is it on mains, how full is its
// battery. Asked through NUT's client library, with every wait bounded: a server that does not
// answer must not hold the operator.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

struct NutReading {
    enum class Problem { None, BadName, Unreachable, UnknownUps, Failed };
    Problem problem = Problem::None;
    std::string ups;  // NAME
    std::string host; // HOST
    std::uint16_t port = 0;
    std::optional<std::string> status; // ups.status, e.g. "OL CHRG", "OB LB"
    std::optional<std::string> charge; // battery.charge in %, when the UPS reports it
    std::string error;                 // the server's or the system's words when problem is set

    // NAME@HOST:PORT as it was understood.
    std::string Address() const;
    std::string Server() const;
};

// `address` is NAME[@HOST[:PORT]], as NUT's own tools take it (HOST defaults to localhost,
// PORT to 3493).
NutReading ReadNutStatus(const std::string& address,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));
