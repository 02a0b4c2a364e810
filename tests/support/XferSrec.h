// SPDX-License-Identifier: MIT
#pragma once
// S-record files for the image tests and the benchmark: single records with correct
// checksums, whole firmware files with gaps, and the flash that a tmp.bin programs.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace xfersrec {

inline int AddressBytes(const std::string& type)
{
    if (type == "S2" || type == "S6" || type == "S8")
        return 3;
    if (type == "S3" || type == "S7")
        return 4;
    return 2;
}

// The digits of bytes, two a byte.
inline std::string Hex(const std::vector<std::uint8_t>& bytes, bool lowerCase = false)
{
    std::string s;
    char digits[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, lowerCase ? "%02x" : "%02X", b);
        s += digits;
    }
    return s;
}

// One record line without its line end: type, count, address, data, checksum.
inline std::string Record(const std::string& type, std::uint32_t address, const std::vector<std::uint8_t>& data,
                          bool lowerCase = false)
{
    const int addressBytes = AddressBytes(type);
    std::vector<std::uint8_t> body;
    body.push_back(static_cast<std::uint8_t>(addressBytes + data.size() + 1));
    for (int i = addressBytes - 1; i >= 0; --i)
        body.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    body.insert(body.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (std::uint8_t b : body)
        sum += b;
    body.push_back(static_cast<std::uint8_t>(~sum));
    return type + Hex(body, lowerCase);
}

inline std::vector<std::uint8_t> Bytes(std::initializer_list<int> values)
{
    std::vector<std::uint8_t> v;
    for (int x : values)
        v.push_back(static_cast<std::uint8_t>(x));
    return v;
}

// A firmware file: a header record, data records from `start` with gaps, the end record.
struct FirmwareSpec {
    bool longForm = false; // S2/S8 instead of S1/S9
    std::uint32_t start = 0x8000;
    std::size_t dataBytes = 0x4000;
    int bytesPerLine = 16;
    int gapEvery = 20;    // about one gap in this many lines
    int longestGap = 300; // bytes
    unsigned seed = 1;
    bool shuffle = false; // data records after the first in random order
    int repeatEvery = 0;  // repeat every n-th data record further down (same bytes)
    std::string lineEnd = "\r\n";
};

struct Firmware {
    std::string text;
    std::uint32_t lastAddress = 0; // of the last data byte
    std::size_t dataBytes = 0;
};

inline Firmware MakeFirmware(const FirmwareSpec& spec)
{
    std::mt19937 random(spec.seed);
    const std::string dataType = spec.longForm ? "S2" : "S1";
    std::vector<std::string> records;
    std::uint32_t address = spec.start;
    std::size_t made = 0;
    Firmware fw;
    while (made < spec.dataBytes) {
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(spec.bytesPerLine), spec.dataBytes - made);
        std::vector<std::uint8_t> data(n);
        for (auto& b : data)
            b = static_cast<std::uint8_t>(random());
        records.push_back(Record(dataType, address, data));
        fw.lastAddress = address + static_cast<std::uint32_t>(n) - 1;
        address += static_cast<std::uint32_t>(n);
        made += n;
        if (spec.gapEvery > 0 && random() % static_cast<unsigned>(spec.gapEvery) == 0)
            address += 1 + random() % static_cast<unsigned>(spec.longestGap);
    }
    fw.dataBytes = made;
    if (spec.repeatEvery > 0) {
        const std::size_t count = records.size();
        for (std::size_t i = 1; i < count; i += static_cast<std::size_t>(spec.repeatEvery))
            records.push_back(records[i]);
    }
    if (spec.shuffle && records.size() > 2)
        std::shuffle(records.begin() + 1, records.end(), random);

    fw.text = Record("S0", 0, Bytes({'K', 'O', 'R', 'V', 'A', 'N'})) + spec.lineEnd;
    fw.text.reserve(records.size() * (records.empty() ? 0 : records[0].size() + 2) + 64);
    for (const std::string& r : records)
        fw.text += r + spec.lineEnd;
    fw.text += (spec.longForm ? Record("S8", 0, {}) : Record("S9", 0, {})) + spec.lineEnd;
    return fw;
}

inline std::vector<std::uint8_t> ReadBinary(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The flash after the records of a tmp.bin were written in order: erased to 0xFF, and a
// write can only clear bits. Addresses as the records give them (24 bits).
inline std::vector<std::uint8_t> ProgramFlash(const std::vector<std::uint8_t>& image, std::size_t recordData)
{
    std::vector<std::uint8_t> flash;
    const std::size_t stride = recordData + 5;
    for (std::size_t at = 0; at + stride <= image.size(); at += stride) {
        const std::uint32_t address = (image[at + 1] << 16) | (image[at + 2] << 8) | image[at + 3];
        if (flash.size() < address + recordData)
            flash.resize(address + recordData, 0xFF);
        for (std::size_t i = 0; i < recordData; ++i)
            flash[address + i] &= image[at + 5 + i];
    }
    return flash;
}

} // namespace xfersrec
