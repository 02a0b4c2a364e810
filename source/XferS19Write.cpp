// SPDX-License-Identifier: MIT
// Writing the image: tmp.txt for people, the binary image for the transfers.

#include "XferS19.h"
#include "DeviceConfig.h"
#include "Sha256.h"
#include "XferFileWriter.h"
#include "XferHex.h"

#include <cstring>

namespace {

// printf's "%0<width>x".
char* HexField(char* out, std::uint32_t value, int width)
{
    char digits[8];
    int n = 0;
    do {
        digits[n++] = xferhex::kLowerDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (n < width)
        digits[n++] = '0';
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

} // namespace

bool CXferS19::WriteTxtFile()
{
    CBufferedFileWriter file;
    if (file.Create(m_workingFolder / "tmp.txt")) {
        // One line per block: "%02x-%06x-%02x-%s" and CR LF.
        for (const CRawBlockList::Block& b : m_RawList.m_blocks) {
            char* out = file.Reserve(2 * static_cast<std::size_t>(b.length) + 32);
            out = HexField(out, b.length + 4, 2);
            *out++ = '-';
            out = HexField(out, static_cast<std::uint32_t>(b.address), 6);
            *out++ = '-';
            out = HexField(out, b.length, 2);
            *out++ = '-';
            out = m_RawList.m_bytes.WriteDigits(out, b.offset, b.length);
            *out++ = '\r';
            *out++ = '\n';
            file.Commit(out);
        }
    }
    if (!file.Close()) {
        MessageBox("TXT File Write Error !");
        return false;
    }
    return true;
}

bool CXferS19::WriteBinFile(const std::string& name)
{
    // The transfers step through the image in strides of RAWDATASIZE + 5: one record of
    // another length, or an address the record cannot hold, would shift or garble every
    // record after it.
    const std::uint32_t R = g_IapParams.RAWDATASIZE;
    m_writtenImageDigest.clear();
    for (const CRawBlockList::Block& b : m_RawList.m_blocks) {
        if (b.length != R || b.address < 0 || b.address > 0xFFFFFF) {
            MessageBox("BIN File Write Error !");
            return false;
        }
    }

    const std::filesystem::path given(name);
    CBufferedFileWriter file;
    CSha256 hash;
    file.HashInto(&hash);
    if (file.Create(given.is_absolute() ? given : m_workingFolder / given)) {
        const std::uint8_t* data = m_RawList.m_bytes.Data();
        for (const CRawBlockList::Block& b : m_RawList.m_blocks) {
            // Length byte (data + 4), 24-bit address most significant first, data length, data.
            char* out = file.Reserve(5 + static_cast<std::size_t>(b.length));
            const auto address = static_cast<std::uint32_t>(b.address);
            out[0] = static_cast<char>(b.length + 4);
            out[1] = static_cast<char>(address >> 16);
            out[2] = static_cast<char>(address >> 8);
            out[3] = static_cast<char>(address);
            out[4] = static_cast<char>(b.length);
            std::memcpy(out + 5, data + b.offset, b.length);
            file.Commit(out + 5 + b.length);
        }
    }
    if (!file.Close()) {
        MessageBox("BIN File Write Error !");
        return false;
    }
    m_writtenImageDigest = hash.Final();
    return true;
}
