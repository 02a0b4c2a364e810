// SPDX-License-Identifier: MIT
#include "FirmwareFile.h"

#include "SRecordLine.h"
#include "XferHex.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Far above any UPS's flash written as S-records.
constexpr std::streamsize kMaxFileSize = 64 << 20;

} // namespace

// Reads the whole file first, then parses it line by line and programs each data record as it is
// met. A record refused further down therefore leaves the earlier ones in the flash; main ends the
// program in that case.
bool LoadFirmwareFile(const std::string& path, CUpsFlash& flash, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    // The one byte beyond the limit tells a file of exactly 64 MiB from a larger one. A shorter
    // file sets the stream's fail bit at its end, which is why bad() and gcount() are tested
    // instead.
    std::string text(static_cast<std::size_t>(kMaxFileSize) + 1, '\0');
    in.read(text.data(), kMaxFileSize + 1);
    if (in.bad() || in.gcount() > kMaxFileSize) {
        error = path + ": cannot be read, or larger than 64 MiB";
        return false;
    }
    text.resize(static_cast<std::size_t>(in.gcount()));

    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        // The file is opened in binary mode, so CRLF line ends keep their carriage return.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string_view type = std::string_view(line).substr(0, 2);
        const int addressBytes = type == "S2" ? 3 : 2;
        const SRecordLine record = ParseRecordLine(line, addressBytes);
        if (record.kind == SRecordLine::Kind::End)
            break;
        if (record.kind == SRecordLine::Kind::Refused) {
            error = path + ": line " + std::to_string(number) + " is not a whole S-record";
            return false;
        }
        if ((type != "S1" && type != "S2") || record.dataCount <= 0)
            continue;
        std::vector<std::uint8_t> data;
        for (std::size_t i = 0; i < record.data.size(); i += 2)
            data.push_back(xferhex::PairValue(record.data.substr(i, 2)));
        flash.Program(record.address, data);
    }
    return true;
}
