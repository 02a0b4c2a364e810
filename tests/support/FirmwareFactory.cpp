// SPDX-License-Identifier: MIT
#include "FirmwareFactory.h"
#include "SignatureSigning.h"
#include "XferSrec.h"

#include <cstdio>
#include <fstream>
#include <random>

namespace {

// Builds S-record firmware images with pseudo-random contents and signs them, along with
// manifests, for the tests. A FirmwareLayout gives both the device section and the address ranges
// that MakeSignedFirmware fills, so the two describe the same flash. The image is written first
// and then signed from disk by SignWithTestKey. Both key pairs are function-local statics,
// generated at first use and then shared, so the pin, public key and signatures agree within one
// process.
const SigningKeyPair& TestKey()
{
    static const SigningKeyPair key = GenerateSigningKeyPair(2048);
    return key;
}

const SigningKeyPair& OtherKey()
{
    static const SigningKeyPair key = GenerateSigningKeyPair(2048);
    return key;
}

} // namespace

FirmwareLayout FirmwareLayout::Short(int recordSize)
{
    FirmwareLayout l;
    l.recordSize = recordSize;
    // The spans leave holes, and the second begins 0x10 bytes into the page at 0x8600, so the
    // image includes a page that is only partly filled.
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
    // Clearing the low seven bits gives the start of the last 128-byte block: a romTail of 0xFFFF
    // gives 0xFF80.
    d.INTSTART = hex(romTail & ~0x7Fu);
    d.INTEND = hex(romTail);
    return d;
}

Firmware MakeSignedFirmware(const std::filesystem::path& folder, const std::string& name, const FirmwareLayout& layout)
{
    Firmware fw;
    fw.path = folder / (name + ".S19");
    const std::string dataType = layout.longAddresses ? "S2" : "S1";
    std::mt19937 random(layout.seed);
    // The added NUL counts in mark.size(), so it reaches the image too: version "1.2" makes a mark
    // of 9 bytes.
    const std::string mark = layout.version.empty() ? std::string() : "KVER:" + layout.version + '\0';
    std::string text = xfersrec::Record("S0", 0, {'K', 'V', 'N'}) + "\r\n";
    for (auto [begin, end] : layout.spans) {
        for (std::uint32_t a = begin; a < end; a += layout.bytesPerLine) {
            std::vector<std::uint8_t> data;
            // The last record of a span is cut at its end: with 48 bytes per line, 0x8610 to
            // 0x8650 gives records of 48 and 16 bytes.
            for (std::uint32_t i = a; i < std::min<std::uint32_t>(end, a + layout.bytesPerLine); ++i) {
                // A number is drawn even where the mark replaces it, so for one seed the bytes
                // after the mark are the same whatever the version.
                auto b = static_cast<std::uint8_t>(random());
                if (i >= layout.romHead && i - layout.romHead < mark.size())
                    b = static_cast<std::uint8_t>(mark[i - layout.romHead]);
                data.push_back(b);
                fw.bytes[i] = b;
            }
            text += xfersrec::Record(dataType, a, data) + "\r\n";
        }
    }
    text += xfersrec::Record(layout.longAddresses ? "S8" : "S9", 0, {}) + "\r\n";
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is signed.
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
    std::ofstream(base.string() + ".sig", std::ios::binary)
        << SignFirmwareFile(firmware.string(), TestKey().privateKeyPem);
}

void WriteSignedManifest(const std::filesystem::path& manifest, const std::string& text, bool otherKey)
{
    std::ofstream(manifest, std::ios::binary) << text;
    // The signature is made from the text in memory, which matches the file because binary mode
    // writes it unchanged.
    std::ofstream(manifest.string() + ".sig", std::ios::binary)
        << SignData(Bytes(text.begin(), text.end()), (otherKey ? OtherKey() : TestKey()).privateKeyPem);
}
