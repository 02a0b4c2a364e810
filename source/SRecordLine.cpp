// SPDX-License-Identifier: MIT
#include "SRecordLine.h"

#include "XferHex.h"

#include <algorithm>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

SRecordLine Refused(SRecordLine record, SRecordLine::Fault fault)
{
    record.kind = SRecordLine::Kind::Refused;
    record.fault = fault;
    return record;
}

bool AllDigits(std::string_view digits)
{
    return std::all_of(digits.begin(), digits.end(), [](char c) { return xferhex::Digit(c) >= 0; });
}

} // namespace

bool RecordTypeReadsOn(std::string_view type)
{
    return type.size() == 2 && type[0] == 'S' && type[1] >= '0' && type[1] <= '7';
}

SRecordLine ParseRecordLine(std::string_view line, int addressBytes)
{
    SRecordLine record;
    record.type = line.substr(0, 2);
    if (!RecordTypeReadsOn(record.type))
        return record; // S8 and S9 end the data; so does any line that is no record

    const std::size_t dataStart = 4 + 2 * static_cast<std::size_t>(addressBytes);
    // A record missing digits would have them made up as zeros.
    if (line.size() < dataStart)
        return Refused(record, SRecordLine::Fault::Short);
    if (!AllDigits(line.substr(2, dataStart - 2)))
        return Refused(record, SRecordLine::Fault::NotADigit);
    const int count = xferhex::PairValue(line.substr(2, 2));
    for (int i = 0; i < addressBytes; ++i)
        record.address = (record.address << 8) |
                         xferhex::PairValue(line.substr(4 + 2 * static_cast<std::size_t>(i), 2));
    record.dataCount = count - 1 - addressBytes;
    if (record.dataCount > 0) {
        const std::size_t digits = 2 * static_cast<std::size_t>(record.dataCount);
        if (line.size() < dataStart + digits)
            return Refused(record, SRecordLine::Fault::Short);
        record.data = line.substr(dataStart, digits);
        if (!AllDigits(record.data))
            return Refused(record, SRecordLine::Fault::NotADigit);
    }

    // The record ends with its checksum (or, for a count too small to hold the address,
    // with the address); a line may stop short of it, but nothing but blanks may follow.
    const std::size_t recordEnd = std::max<std::size_t>(4 + 2 * static_cast<std::size_t>(count), dataStart);
    if (line.size() > recordEnd &&
        !std::all_of(line.begin() + static_cast<std::ptrdiff_t>(recordEnd), line.end(), IsBlank))
        return Refused(record, SRecordLine::Fault::AfterChecksum);
    record.kind = SRecordLine::Kind::Record;
    return record;
}

bool HoldsDataRecord(std::string_view line)
{
    for (std::size_t at = 0; at <= line.size();) {
        std::size_t cr = line.find('\r', at);
        if (cr == std::string_view::npos)
            cr = line.size();
        std::size_t start = at;
        while (start < cr && (line[start] == ' ' || line[start] == '\t'))
            ++start;
        if (cr - start >= 2 && (line[start] == 'S' || line[start] == 's') && line[start + 1] >= '1' &&
            line[start + 1] <= '3')
            return true;
        at = cr + 1;
    }
    return false;
}

const char* TextEncodingProblem(const std::uint8_t* data, std::size_t size)
{
    if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF)
        return "The firmware file begins with a UTF-8 byte-order mark; S-records are plain ASCII text";
    if (size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF)))
        return "The firmware file is UTF-16 text; S-records are plain ASCII text";
    // UTF-16 without a mark: every other byte of ASCII text is zero.
    auto printable = [](std::uint8_t c) { return c >= 0x20 && c < 0x7F; };
    if (size >= 2 && ((data[0] == 0 && printable(data[1])) || (printable(data[0]) && data[1] == 0)))
        return "The firmware file is UTF-16 text; S-records are plain ASCII text";
    return nullptr;
}
