#include "FirmwareFactory.h"
#include "SignatureSigning.h"

#include <cstdio>
#include <fstream>
#include <random>

namespace {

std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    std::string s;
    char two[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02X", b);
        s += two;
    }
    return s;
}

std::string Record(char type, int addressBytes, std::uint32_t address, const std::vector<std::uint8_t>& data)
{
    std::vector<std::uint8_t> body;
    body.push_back(static_cast<std::uint8_t>(data.size() + addressBytes + 1));
    for (int i = addressBytes - 1; i >= 0; --i)
        body.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
    body.insert(body.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (std::uint8_t b : body)
        sum += b;
    body.push_back(static_cast<std::uint8_t>(~sum));
    return std::string("S") + type + Hex(body) + "\r\n";
}

const SigningKeyPair& TestKey()
{
    static const SigningKeyPair key = GenerateSigningKeyPair(2048);
    return key;
}

} // namespace

FirmwareLayout FirmwareLayout::Short(int recordSize)
{
    FirmwareLayout l;
    l.recordSize = recordSize;
    l.spans = {{0x8000, 0x8400}, {0x8610, 0x8650}, {0xFE00, 0xFE40}};
    return l;
}

FirmwareLayout FirmwareLayout::Long(int recordSize)
{
    FirmwareLayout l;
    l.longAddresses = true;
    l.recordSize = recordSize;
    l.romHead = 0x010000;
    l.romTail = 0x03FFFF;
    l.pageSize = 0x400;
    l.iapMark = 0x03F000;
    l.spans = {{0x010000, 0x010400}, {0x020010, 0x020070}, {0x03F000, 0x03F040}};
    return l;
}

DeviceSection FirmwareLayout::Device() const
{
    auto hex = [](std::uint32_t v) {
        char s[16];
        std::snprintf(s, sizeof s, "0x%X", v);
        return std::string(s);
    };
    DeviceSection d;
    d.RAWDATASIZE = std::to_string(recordSize);
    d.ROMHEAD = hex(romHead);
    d.ROMTAIL = hex(romTail);
    d.PAGESIZE = hex(pageSize);
    d.IAPMARK = hex(iapMark);
    d.INTSTART = hex(romTail & ~0x7Fu);
    d.INTEND = hex(romTail);
    return d;
}

Firmware MakeSignedFirmware(const std::filesystem::path& folder, const std::string& name, const FirmwareLayout& layout)
{
    Firmware fw;
    fw.path = folder / (name + ".S19");
    const int addressBytes = layout.longAddresses ? 3 : 2;
    const char dataType = layout.longAddresses ? '2' : '1';
    std::mt19937 random(layout.seed);
    std::string text = Record('0', 2, 0, {'K', 'V', 'N'});
    for (auto [begin, end] : layout.spans) {
        for (std::uint32_t a = begin; a < end; a += layout.bytesPerLine) {
            std::vector<std::uint8_t> data;
            for (std::uint32_t i = a; i < std::min<std::uint32_t>(end, a + layout.bytesPerLine); ++i) {
                auto b = static_cast<std::uint8_t>(random());
                data.push_back(b);
                fw.bytes[i] = b;
            }
            text += Record(dataType, addressBytes, a, data);
        }
    }
    text += layout.longAddresses ? Record('8', 3, 0, {}) : Record('9', 2, 0, {});
    std::ofstream(fw.path, std::ios::binary) << text;
    SignWithTestKey(fw.path);
    return fw;
}

std::string TestKeyPin() { return TestKey().pin; }

void SignWithTestKey(const std::filesystem::path& firmware)
{
    std::filesystem::path base = firmware;
    base.replace_extension();
    std::ofstream(base.string() + ".pub", std::ios::binary) << TestKey().publicKeyPem;
    std::ofstream(base.string() + ".sig", std::ios::binary) << SignFirmwareFile(firmware.string(), TestKey().privateKeyPem);
}
