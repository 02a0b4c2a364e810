// SPDX-License-Identifier: MIT
// The firmware file through the whole preparation behind "File" (read, build, arrange,
// write tmp.txt and tmp.bin). Byte 0 picks the device, the rest is the firmware file:
//   bit 0     address form: 16-bit (ROMHEAD 0x8000, ROMTAIL 0xFFFF) or 24-bit
//             (ROMHEAD 0x10000, ROMTAIL 0x3FFFF)
//   bits 1-2  RAWDATASIZE 16, 32, 64, or 48 (which no transfer can send)
//   bits 3-4  PAGESIZE 0x80, 0x100, 0x200, 0x400
//   bits 5-6  IAPMARK near the end, one page above ROMHEAD, in the middle, at ROMHEAD
//   bit 7     "COM3" selected instead of "USB"
// A prepared image must be one that the transfers can send: whole records of RAWDATASIZE
// + 5 bytes, each with its length bytes, the same blocks as tmp.txt shows, and no data
// byte that the file does not give for its address, no record below ROMHEAD or above
// ROMTAIL, and every data byte the file gives from ROMHEAD up. A preparation that fails
// must say so.

#include "FuzzSupport.h"
#include "XferS19.h"

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

FuzzDevice DeviceFor(unsigned selector)
{
    FuzzDevice d;
    const bool longForm = selector & 1;
    d.romHead = longForm ? 0x10000 : 0x8000;
    d.romTail = longForm ? 0x3FFFF : 0xFFFF;
    static const int kSizes[] = {16, 32, 64, 48};
    d.rawDataSize = kSizes[(selector >> 1) & 3];
    d.pageSize = 0x80 << ((selector >> 3) & 3);
    switch ((selector >> 5) & 3) {
    case 0: d.iapMark = (d.romTail - 0x1FF) & ~0xF; break;
    case 1: d.iapMark = d.romHead + d.pageSize; break;
    case 2: d.iapMark = (d.romHead + (d.romTail - d.romHead) / 2) & ~0xF; break;
    default: d.iapMark = d.romHead; break;
    }
    return d;
}

std::string ReadFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

unsigned HexValue(const std::string& text)
{
    std::size_t used = 0;
    unsigned long v = std::stoul(text, &used, 16);
    if (used != text.size())
        throw std::invalid_argument(text);
    return static_cast<unsigned>(v);
}

// Each tmp.txt line is "%02x-%06x-%02x-%s" of the record in tmp.bin at the same place.
void CheckTextMatchesImage(const std::string& txt, const std::string& bin, int recordLength)
{
    std::istringstream lines(txt);
    std::string line;
    std::size_t record = 0;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t at = record * static_cast<std::size_t>(recordLength);
        if (at >= bin.size())
            FuzzFault("tmp.txt has more lines than tmp.bin has records");
        const auto* r = reinterpret_cast<const unsigned char*>(bin.data() + at);
        try {
            if (line.size() < 13 || line[2] != '-' || line[9] != '-' || line[12] != '-')
                throw std::invalid_argument(line);
            const unsigned count = HexValue(line.substr(0, 2));
            const unsigned address = HexValue(line.substr(3, 6));
            const unsigned length = HexValue(line.substr(10, 2));
            const std::string data = line.substr(13);
            if (count != r[0] || address != static_cast<unsigned>(r[1] << 16 | r[2] << 8 | r[3]) || length != r[4] ||
                data.size() != 2 * static_cast<std::size_t>(recordLength - 5))
                FuzzFault("tmp.txt line " + std::to_string(record + 1) + " differs from its tmp.bin record");
            for (std::size_t i = 0; i < data.size() / 2; ++i)
                if (HexValue(data.substr(2 * i, 2)) != r[5 + i])
                    FuzzFault("tmp.txt line " + std::to_string(record + 1) + " has other data than tmp.bin");
        } catch (const std::invalid_argument&) {
            FuzzFault("tmp.txt line " + std::to_string(record + 1) + " is not count-address-length-data: " + line);
        }
        ++record;
    }
    if (record * static_cast<std::size_t>(recordLength) != bin.size())
        FuzzFault("tmp.txt has fewer lines than tmp.bin has records");
}

int DigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Every value the firmware file gives for each address, read here on its own and
// generously (every byte of every record up to the first S8/S9 or other line, two digits
// that are no hexadecimal number as 0): the image may hold these values or the 0xFF of
// erased flash, nothing else.
std::unordered_map<std::uint32_t, std::bitset<256>> FileBytes(const std::string& file, bool longForm)
{
    std::unordered_map<std::uint32_t, std::bitset<256>> bytes;
    std::istringstream lines(file);
    std::string line;
    auto pair = [&](std::size_t at) {
        int hi = DigitValue(line[at]), lo = DigitValue(line[at + 1]);
        return hi < 0 || lo < 0 ? 0 : hi * 16 + lo;
    };
    const std::size_t addressDigits = longForm ? 6 : 4;
    while (std::getline(lines, line)) {
        if (line.size() < 2 || line[0] != 'S' || line[1] < '0' || line[1] > '7')
            break;
        if (line.size() < 4 + addressDigits)
            continue;
        std::uint32_t address = 0;
        for (std::size_t i = 4; i < 4 + addressDigits; i += 2)
            address = address << 8 | static_cast<std::uint32_t>(pair(i));
        for (std::size_t at = 4 + addressDigits; at + 1 < line.size(); at += 2, ++address)
            bytes[address & 0xFFFFFF].set(static_cast<std::size_t>(pair(at)));
    }
    return bytes;
}

void CheckImageBytesComeFromFile(const std::string& bin, int recordLength, const std::string& file, bool longForm)
{
    const auto given = FileBytes(file, longForm);
    for (std::size_t at = 0; at < bin.size(); at += static_cast<std::size_t>(recordLength)) {
        const auto* r = reinterpret_cast<const unsigned char*>(bin.data() + at);
        const std::uint32_t address = static_cast<std::uint32_t>(r[1] << 16 | r[2] << 8 | r[3]);
        for (int i = 0; i < recordLength - 5; ++i) {
            const std::uint32_t a = (address + static_cast<std::uint32_t>(i)) & 0xFFFFFF;
            const unsigned char value = r[5 + i];
            if (value == 0xFF)
                continue;
            auto it = given.find(a);
            if (it == given.end() || !it->second.test(value)) {
                char text[96];
                std::snprintf(text, sizeof text, "tmp.bin holds 0x%02X at 0x%06X, which the firmware file never gives",
                              value, a);
                FuzzFault(text);
            }
        }
    }
}

// Every data byte of every data record line of the whole file (S1, S2, S3 at the start of
// a line, read in the device's address form; lines end at LF with a CR before it dropped,
// a Ctrl-Z ends the text), read strictly: a line it cannot read whole gives nothing.
std::vector<std::pair<std::uint32_t, std::uint8_t>> FileDataBytes(const std::string& file, bool longForm)
{
    std::vector<std::pair<std::uint32_t, std::uint8_t>> bytes;
    const std::string text = file.substr(0, file.find('\x1A'));
    const std::size_t addressDigits = longForm ? 6 : 4;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() < 4 + addressDigits || line[0] != 'S' || line[1] < '1' || line[1] > '3')
            continue;
        auto pair = [&](std::size_t i) {
            const int hi = DigitValue(line[i]), lo = DigitValue(line[i + 1]);
            return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
        };
        const int count = pair(2);
        std::uint32_t address = 0;
        bool digits = count >= 0;
        for (std::size_t i = 4; i < 4 + addressDigits; i += 2) {
            digits = digits && pair(i) >= 0;
            address = address << 8 | static_cast<std::uint32_t>(std::max(pair(i), 0));
        }
        const int n = count - 1 - static_cast<int>(addressDigits / 2);
        if (!digits || n <= 0 || line.size() < 4 + addressDigits + 2 * static_cast<std::size_t>(n))
            continue;
        for (int i = 0; i < n; ++i) {
            const int value = pair(4 + addressDigits + 2 * static_cast<std::size_t>(i));
            if (value >= 0)
                bytes.emplace_back(address + static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(value));
        }
    }
    return bytes;
}

// No partial image: every data byte the file gives at or above ROMHEAD is in the image at
// its address, and no record lies below ROMHEAD or above ROMTAIL.
void CheckImageHoldsTheWholeFile(const std::string& bin, int recordLength, const std::string& file, bool longForm,
                                 std::uint32_t romHead, std::uint32_t romTail)
{
    std::unordered_map<std::uint32_t, std::bitset<256>> image;
    for (std::size_t at = 0; at < bin.size(); at += static_cast<std::size_t>(recordLength)) {
        const auto* r = reinterpret_cast<const unsigned char*>(bin.data() + at);
        const std::uint32_t address = static_cast<std::uint32_t>(r[1] << 16 | r[2] << 8 | r[3]);
        if (address < romHead) {
            char text[96];
            std::snprintf(text, sizeof text, "tmp.bin has a record at 0x%06X, below ROMHEAD 0x%06X", address, romHead);
            FuzzFault(text);
        }
        if (address > romTail) {
            char text[96];
            std::snprintf(text, sizeof text, "tmp.bin has a record at 0x%06X, above ROMTAIL 0x%06X", address, romTail);
            FuzzFault(text);
        }
        for (int i = 0; i < recordLength - 5; ++i)
            image[address + static_cast<std::uint32_t>(i)].set(r[5 + i]);
    }
    for (auto [address, value] : FileDataBytes(file, longForm)) {
        if (address < romHead)
            continue; // the stray front block that is dropped
        auto it = image.find(address);
        if (it == image.end() || !it->second.test(value)) {
            char text[112];
            std::snprintf(text, sizeof text, "the firmware file gives 0x%02X at 0x%06X, which tmp.bin never sends",
                          value, address);
            FuzzFault(text);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const unsigned selector = data[0];
    static std::set<unsigned> configured;
    const std::string folderName = "srec-" + std::to_string(selector);
    const std::filesystem::path folder = FuzzFolder() / folderName;
    if (configured.insert(selector).second)
        WriteFuzzFile(folderName + "/IAPConfigFile.ini", DeviceFor(selector).ConfigText());
    std::filesystem::remove(folder / "tmp.txt");
    std::filesystem::remove(folder / "tmp.bin");
    const std::filesystem::path firmware = WriteFuzzFile(folderName + "/fw.S19", data + 1, size - 1);

    CNoHidBus noHid;
    FuzzDialog face(folder, noHid);
    if (selector & 0x80)
        face.Backend().SelectItem(IDC_COMBO_INTERFACE, 3);
    face.ChooseFile(firmware);

    const bool prepared = face.Backend().IsWindowEnabled(IDC_BUTTON_UPDATE);
    if (!prepared) {
        bool told = false;
        for (const TranscriptEvent& e : face.Backend().Transcript())
            told = told || e.kind == TranscriptEvent::Kind::Box ||
                   (e.kind == TranscriptEvent::Kind::Log && e.text.size() >= 5 &&
                    e.text.compare(e.text.size() - 5, 5, "error") == 0);
        if (!told)
            FuzzFault("the preparation failed without a message box or an error line");
        return 0;
    }

    for (const char* line :
         {"Build S19 block list OK", "Build Raw block list OK", "Write to tmp.txt file OK", "Write to tmp.bin file OK"})
        if (!face.Logged(line))
            FuzzFault(std::string("\"Update Firmware\" enabled without \"") + line + "\"");

    const int R = g_IapParams.RAWDATASIZE;
    if (R != 16 && R != 32)
        FuzzFault("an image of " + std::to_string(R) + "-byte records, which no transfer sends, was offered");
    const std::string bin = ReadFile(folder / "tmp.bin");
    const int recordLength = R + 5;
    if (bin.empty() || bin.size() % recordLength != 0)
        FuzzFault("tmp.bin is " + std::to_string(bin.size()) + " bytes, not whole records of " +
                  std::to_string(recordLength));
    for (std::size_t at = 0; at < bin.size(); at += recordLength) {
        const auto* r = reinterpret_cast<const unsigned char*>(bin.data() + at);
        if (r[0] != R + 4 || r[4] != R)
            FuzzFault("record " + std::to_string(at / recordLength + 1) + " of tmp.bin has the length bytes " +
                      std::to_string(r[0]) + "/" + std::to_string(r[4]));
    }
    CheckTextMatchesImage(ReadFile(folder / "tmp.txt"), bin, recordLength);
    const std::string file(reinterpret_cast<const char*>(data) + 1, size - 1);
    CheckImageBytesComeFromFile(bin, recordLength, file, selector & 1);
    CheckImageHoldsTheWholeFile(bin, recordLength, file, selector & 1,
                                static_cast<std::uint32_t>(DeviceFor(selector).romHead),
                                static_cast<std::uint32_t>(DeviceFor(selector).romTail));
    return 0;
}
