// SPDX-License-Identifier: MIT
// Reading the firmware file into m_S19List.

#include "XferS19.h"
#include "DeviceConfig.h"
#include "SRecordLine.h"
#include "XferHex.h"
#include "XferLineReader.h"

#include <cstdio>
#include <new>
#include <vector>

namespace {

constexpr const char* kShortLine = "Flash File line %d is shorter than its byte count !";
constexpr const char* kNotADigit = "Flash File line %d holds a character that is not a hexadecimal digit !";
constexpr const char* kAfterChecksum = "Flash File line %d has characters after its checksum !";
constexpr const char* kDataAfterEnd = "Flash File has data records after its end, the first at line %d !";
constexpr const char* kNotThisDevice = "Flash File doesn't match the config file !";

template <class... Args> std::string Format(const char* format, Args... args)
{
    char text[160];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

const char* FaultText(SRecordLine::Fault fault)
{
    switch (fault) {
    case SRecordLine::Fault::NotADigit: return kNotADigit;
    case SRecordLine::Fault::AfterChecksum: return kAfterChecksum;
    case SRecordLine::Fault::Short:
    case SRecordLine::Fault::None: break;
    }
    return kShortLine;
}

// The number of the first line, from the one that ended the reading on, that holds a data
// record; 0 when none does. Blank lines, end and count records may follow the end.
int FirstDataRecordFrom(CTextLines& lines, std::string_view endLine)
{
    if (HoldsDataRecord(endLine))
        return lines.Number();
    std::string_view line;
    while (lines.Next(line))
        if (HoldsDataRecord(line))
            return lines.Number();
    return 0;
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
    return RecordTypeReadsOn(block.m_strType);
}

bool CXferS19::BuildS19BlockList(const std::string& path)
{
    const FileContent file = m_reader->Read(path, kFirmwareFileLimit);
    if (!file.Ok()) {
        m_S19List.RemoveAll();
        MessageBox("Read File Error !");
        return false;
    }
    return BuildS19BlockListFrom(file.bytes);
}

bool CXferS19::BuildS19BlockListFrom(std::span<const std::uint8_t> content)
{
    if (m_rawDataSizeLowered) {
        // Every image is built from the configured record size.
        if (g_IapParams.RAWDATASIZE == 32)
            g_IapParams.RAWDATASIZE = 64;
        m_rawDataSizeLowered = false;
    }
    m_S19List.RemoveAll();
    m_refusalNote.clear();
    // Text in another encoding holds no record this reader could see: the empty list is
    // reported by the block builder, and the caller can say what was found.
    if (TextEncodingProblem(content.data(), content.size()))
        return true;

    // The address form follows the device, not the record type.
    const bool longForm = g_IapParams.LongAddresses();
    const int addressBytes = longForm ? 3 : 2;
    // ROMTAIL is the device's last flash address, never beyond the form's: past the form's
    // the frames would wrap round to low flash, past ROMTAIL they would write what is
    // not the firmware's.
    const auto lastAddress = static_cast<std::uint32_t>(g_IapParams.ROMTAIL);
    const std::string_view dataRecordType = longForm ? "S2" : "S1";

    auto refuse = [&](const std::string& text) {
        MessageBox(text);
        return false;
    };

    try {
        // Two digits hold one byte at most; pages of the reservation that stay unused are
        // never touched.
        m_S19List.Reserve(content.size() / 2);

        CTextLines lines(content);
        int records = 0;
        std::string_view line;
        while (lines.Next(line)) {
            const int lineNumber = lines.Number();
            if (longForm && m_idleHook && lineNumber % kLinesPerIdle == 0)
                m_idleHook();
            const SRecordLine record = ParseRecordLine(line, addressBytes);
            if (record.kind == SRecordLine::Kind::End) {
                if (const int after = FirstDataRecordFrom(lines, line))
                    return refuse(Format(kDataAfterEnd, after));
                break;
            }
            if (record.kind == SRecordLine::Kind::Refused)
                return refuse(Format(FaultText(record.fault), lineNumber));

            // The first data record (the second with a header) must start the flash.
            ++records;
            if (records == 2 && record.address != static_cast<std::uint32_t>(g_IapParams.ROMHEAD))
                return refuse(kNotThisDevice);
            const int n = record.dataCount;
            if (CS19ByteList::IsDataRecordType(record.type)) {
                // Records of the other address form would be read with their digits shifted.
                if (record.type != dataRecordType)
                    return refuse(kNotThisDevice);
                if (n > 0 && record.address + static_cast<std::uint32_t>(n) - 1 > lastAddress) {
                    m_refusalNote = Format("The firmware has data above ROMTAIL 0x%06X, the last flash address of "
                                           "this device (line %d): it is not for this configuration",
                                           lastAddress, lineNumber);
                    return refuse(Format("Flash File line %d has data beyond address 0x%X !", lineNumber, lastAddress));
                }
            }
            if (n > 0 &&
                !m_S19List.AddRecord(record.type, record.address, record.data.data(), static_cast<std::size_t>(n)))
                return refuse(Format(kNotADigit, lineNumber));
        }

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
