// SPDX-License-Identifier: MIT
#pragma once
// The Megatec monitoring answers of the UPS's application, in exactly the shapes NUT's
// nutdrv_qx (protocol = megatec) takes: any other length or field layout is "Device not
// supported!" to it.

#include "UpsFlash.h"

#include <cstdint>
#include <optional>
#include <string>

struct UpsPower;

// The answer to a query line (without its CR): Q1, F or I. Nothing for any other line.
struct MegatecIdentity {
    std::string company; // cut to 15 characters
    std::string model;   // cut to 10
    std::string version; // cut to 10
};
std::optional<std::string> MegatecAnswer(const std::string& query, const UpsPower& power,
                                         const MegatecIdentity& identity);
bool IsMegatecQuery(const std::string& line);

// The firmware's version: the text after the first "KVER:" in [romHead, romTail], up to 10
// printable ASCII characters, ended by NUL or any other byte. Empty when there is none.
std::string FirmwareVersion(const CUpsFlash& flash, std::uint32_t romHead, std::uint32_t romTail);
