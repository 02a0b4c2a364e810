// SPDX-License-Identifier: MIT
// Reading the firmware file into m_S19List.

#include "XferS19.h"
#include "DeviceConfig.h"
#include "XferHex.h"
#include "XferLineReader.h"

#include <cstdio>
#include <new>

namespace {

constexpr const char* kShortLine = "Flash File line %d is shorter than its byte count !";
constexpr const char* kNotADigit = "Flash File line %d holds a character that is not a hexadecimal digit !";
constexpr const char* kNotThisDevice = "Flash File doesn't match the config file !";

template <class... Args> std::string Format(const char* format, Args... args)
{
    char text[160];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

} // namespace

CXferS19::CXferS19() = default;
CXferS19::~CXferS19() = default;

void CXferS19::MessageBox(const std::string& text) const
{
    if (m_messageBox)
        m_messageBox(text);
}

void CXferS19::ReportConflict(std::uint32_t address) const
{
    MessageBox(Format("Flash File gives two different bytes for address 0x%06X !", address));
}

std::uint8_t CXferS19::HexToByte(std::string_view twoDigits) { return xferhex::PairValue(twoDigits); }

bool CXferS19::CheckRecordType(CS19block& block, std::string_view line)
{
    block.m_strType.assign(line.substr(0, 2));
    const std::string& type = block.m_strType;
    if (type.size() != 2 || type[0] != 'S' || type[1] < '0' || type[1] > '9')
        return false;
    return type[1] <= '7'; // S8 and S9 end the data
}

bool CXferS19::BuildS19BlockList(const std::string& path)
{
    if (m_bRawDataSizeLowered) {
        // Every image is built from the configured record size.
        if (g_IapParams.RAWDATASIZE == 32)
            g_IapParams.RAWDATASIZE = 64;
        m_bRawDataSizeLowered = false;
    }

    CTextLineReader file;
    if (!file.Open(path)) {
        MessageBox("Read File Error !");
        return false;
    }
    m_S19List.RemoveAll();

    // The address form follows the device, not the record type.
    const bool longForm = g_IapParams.LongAddresses();
    const int addressBytes = longForm ? 3 : 2;
    const std::size_t dataStart = 4 + 2 * static_cast<std::size_t>(addressBytes);
    const std::uint32_t lastAddress = longForm ? 0xFFFFFF : 0xFFFF;
    const std::string_view dataRecordType = longForm ? "S2" : "S1";

    auto refuse = [&](const std::string& text) {
        file.Close();
        MessageBox(text);
        return false;
    };

    try {
        // Two digits hold one byte at most; pages of the reservation that stay unused are
        // never touched.
        m_S19List.Reserve(file.FileSize() / 2);

        CS19block work;
        work.m_nLength = 1;
        int records = 0;
        int lineNumber = 0;
        std::string_view line;
        for (;;) {
            const CTextLineReader::Result read = file.Next(line);
            if (read == CTextLineReader::Result::Error)
                return refuse("Read File Error !");
            if (read == CTextLineReader::Result::End)
                break;
            ++lineNumber;
            if (longForm && m_idleHook && lineNumber % kLinesPerIdle == 0)
                m_idleHook();
            // The first line that is not a data or header record ends the reading.
            if (!CheckRecordType(work, line))
                break;

            // A record missing digits would have them made up as zeros.
            if (line.size() < dataStart)
                return refuse(Format(kShortLine, lineNumber));
            for (std::size_t i = 2; i < dataStart; ++i) {
                if (xferhex::Digit(line[i]) < 0)
                    return refuse(Format(kNotADigit, lineNumber));
            }
            const int count = HexToByte(line.substr(2, 2));
            std::uint32_t address = 0;
            for (int i = 0; i < addressBytes; ++i)
                address = (address << 8) | HexToByte(line.substr(4 + 2 * static_cast<std::size_t>(i), 2));
            const int n = count - 1 - addressBytes; // the checksum is never read
            if (n > 0 && line.size() < dataStart + 2 * static_cast<std::size_t>(n))
                return refuse(Format(kShortLine, lineNumber));

            // The first data record (the second with a header) must start the flash.
            ++records;
            if (records == 2 && address != static_cast<std::uint32_t>(g_IapParams.ROMHEAD))
                return refuse(kNotThisDevice);
            if (CS19ByteList::IsDataRecordType(work.m_strType)) {
                // Records of the other address form would be read with their digits shifted.
                if (work.m_strType != dataRecordType)
                    return refuse(kNotThisDevice);
                // Past the form's last address the frames would wrap round to low flash.
                if (n > 0 && address + static_cast<std::uint32_t>(n) - 1 > lastAddress)
                    return refuse(Format("Flash File line %d has data beyond address 0x%X !", lineNumber, lastAddress));
            }
            if (n > 0 &&
                !m_S19List.AddRecord(work.m_strType, address, line.data() + dataStart, static_cast<std::size_t>(n)))
                return refuse(Format(kNotADigit, lineNumber));
        }
        file.Close();

        std::vector<CS19ByteList::Span> spans;
        std::uint32_t conflict = 0;
        if (!m_S19List.DataInAddressOrder(spans, conflict)) {
            ReportConflict(conflict);
            return false;
        }
    } catch (const std::bad_alloc&) {
        // Half a file is no image.
        return refuse("S19 File Error (A) !");
    }
    return true;
}
