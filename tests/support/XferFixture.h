// SPDX-License-Identifier: MIT
#pragma once
// An image builder on a scratch working folder, with its message boxes collected and the
// active parameters of a small 16-bit device.

#include "TestSupport.h"
#include "XferS19.h"
#include "XferSrec.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline CIapParams DeviceParams16(int rawDataSize = 16)
{
    CIapParams p;
    p.PROGRAMBDRATE = 9600;
    p.COMMUNICATBDRATE = 2400;
    p.ROMHEAD = 0x8000;
    p.ROMTAIL = 0xFFFF;
    p.PAGESIZE = 0x100;
    p.IAPMARK = 0xFE00;
    p.IAPSTART = 0x1000;
    p.IAPEND = 0x7FF0;
    p.INTSTART = 0xFF80;
    p.INTEND = 0xFFF0;
    // The field is one byte wide, so the size must lie within 0 to 255 to arrive unchanged.
    p.RAWDATASIZE = static_cast<std::uint8_t>(rawDataSize);
    return p;
}

inline CIapParams DeviceParams24(int rawDataSize = 32)
{
    // Only the ROM range, page size and mark differ below; the baud rates and the IAP and INT
    // ranges stay those of the 16-bit device.
    CIapParams p = DeviceParams16(rawDataSize);
    p.ROMHEAD = 0x10000;
    p.ROMTAIL = 0x7FFFF;
    p.PAGESIZE = 0x400;
    p.IAPMARK = 0x20000;
    return p;
}

struct XferFixture : ::testing::Test {
    TempFolder folder;
    CXferS19 xfer;
    std::vector<std::string> boxes;

    void SetUp() override
    {
        // The parameters are global, so they are set anew before each test. A test for another
        // device assigns its own after this.
        g_IapParams = DeviceParams16();
        xfer.SetWorkingFolder(folder.Path());
        // The callback holds this fixture's address, which stays valid because xfer is a member of
        // the same object.
        xfer.SetMessageBox([this](const std::string& text) { boxes.push_back(text); });
    }

    // A firmware file of the given record lines, CR LF after each.
    std::string FirmwareFile(const std::vector<std::string>& lines, const std::string& name = "fw.S19")
    {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\r\n";
        return folder.Write(name, text).string();
    }

    // The whole preparation, as the "File" button runs it.
    bool Prepare(const std::string& path)
    {
        // Each step works on what the one before left in xfer, and && stops at the first that
        // fails, so a failed arrangement means that neither file is written by this call.
        return xfer.BuildS19BlockList(path) && xfer.BuildRawBlockList() && xfer.ArrangeRawBlockList() &&
               xfer.WriteTxtFile() && xfer.WriteBinFile("tmp.bin");
    }

    std::vector<int> RawAddresses() const
    {
        std::vector<int> addresses;
        // Addresses come in list order, so a test can check the arrangement as well as the values.
        for (const CRawblock& b : xfer.m_RawList)
            addresses.push_back(b.m_nAddress);
        return addresses;
    }

    std::vector<std::string> TxtLines() const
    {
        std::ifstream in(folder.Path() / "tmp.txt", std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        std::vector<std::string> lines;
        std::string text = all.str();
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            // The '\n' stays on the line: in "ab\ncd\n" the first end is 2, the length 3, and the
            // next line starts at 3.
            lines.push_back(text.substr(at, end - at + 1));
            at = end + 1;
        }
        return lines;
    }

    std::vector<std::uint8_t> Bin() const { return xfersrec::ReadBinary((folder.Path() / "tmp.bin").string()); }
};

// n bytes counting up from `first`.
inline std::vector<std::uint8_t> Counting(std::size_t n, int first = 0)
{
    std::vector<std::uint8_t> v(n);
    // Values wrap at a byte: four from 254 are FE, FF, 00, 01.
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::uint8_t>(first + static_cast<int>(i));
    return v;
}

using xfersrec::Hex;

// Two digits stand for a byte, in upper case as Hex writes them by default: FF(3) is "FFFFFF".
inline std::string FF(std::size_t n) { return std::string(2 * n, 'F'); }
