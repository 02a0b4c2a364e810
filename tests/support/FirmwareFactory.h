// SPDX-License-Identifier: MIT
#pragma once
// Firmware files made at test time: S-records for a device layout, signed with a key made
// once per test process, with the bytes the UPS's flash must end up holding.

#include "TestSupport.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct FirmwareLayout {
    bool longAddresses = false; // S2 records and a device with ROMTAIL above 0xFFFF
    int recordSize = 16;        // RAWDATASIZE
    int bytesPerLine = 16;
    // Address ranges [begin, end) that hold data; the first must start at ROMHEAD.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
    std::uint32_t romHead = 0x8000;
    std::uint32_t romTail = 0xFFFF;
    std::uint32_t pageSize = 0x200;
    std::uint32_t iapMark = 0xFE00;
    unsigned seed = 1;
    // Put "KVER:" and this version, NUL-ended, at ROMHEAD; nothing when empty.
    std::string version;

    // A small image of each address form with the mark block not last.
    static FirmwareLayout Short(int recordSize);
    static FirmwareLayout Long(int recordSize);
    // The [DEVICE0] section for this layout.
    DeviceSection Device() const;
};

struct Firmware {
    std::filesystem::path path; // BASE.S19 beside BASE.pub and BASE.sig
    std::map<std::uint32_t, std::uint8_t> bytes;
};

// Writes NAME.S19 (CR LF line ends, an S0 header first), NAME.pub and NAME.sig into folder.
Firmware MakeSignedFirmware(const std::filesystem::path& folder, const std::string& name, const FirmwareLayout& layout);
// The fingerprint of the test key, for a [SECURITY] KEYPIN line.
std::string TestKeyPin();
// Signs an existing file with the test key (writes BASE.pub and BASE.sig beside it).
void SignWithTestKey(const std::filesystem::path& firmware);
// Writes `text` as `manifest` and its signature as `manifest`.sig, made with the test key or,
// when `otherKey`, with a key of its own that nothing trusts.
void WriteSignedManifest(const std::filesystem::path& manifest, const std::string& text, bool otherKey = false);
