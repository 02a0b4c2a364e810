// SPDX-License-Identifier: MIT
#pragma once
// Turns a Motorola S-record firmware file into the flash image that is sent to the UPS:
// the file's data bytes (m_S19List), grouped into blocks of RAWDATASIZE bytes
// (m_RawList), put in sending order, and written as tmp.txt (for people) and tmp.bin
// (one record per block, what the transfers send).

#include "FileReader.h"
#include "LinkKind.h"
#include "XferS19Lists.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class CXferS19 {
public:
    CXferS19();
    virtual ~CXferS19();

    // Application message box with an OK button (text only).
    void SetMessageBox(std::function<void(const std::string&)> box) { m_messageBox = std::move(box); }
    // Folder that receives tmp.txt and a relative image name.
    void SetWorkingFolder(std::filesystem::path folder) { m_workingFolder = std::move(folder); }
    // Called now and then during a long read so that the face can keep painting.
    void SetIdleHook(std::function<void()> hook) { m_idleHook = std::move(hook); }
    // Where BuildS19BlockList(path) reads the file.
    void SetFileReader(IFileReader& reader) { m_reader = &reader; }

    // Reads the file (once) into m_S19List. False after a message box.
    bool BuildS19BlockList(const std::string& path);
    // The same from the file's bytes, read by the caller. Reading ends at the first S8 or
    // S9 record, blank line or other text; data records after that refuse the file, since
    // they would never reach the image.
    bool BuildS19BlockListFrom(std::span<const std::uint8_t> content);
    // A line for the operator's log that says more than the box of the last refused read;
    // empty when the read was not refused or the box says it all.
    const std::string& RefusalNote() const { return m_refusalNote; }
    // Sets the entry's type from the line; true while reading goes on (S0..S7).
    static bool CheckRecordType(CS19block& block, std::string_view line);
    static std::uint8_t HexToByte(std::string_view twoDigits);
    // Groups m_S19List into m_RawList. False after a message box.
    bool BuildRawBlockList();
    void StartRawBlock(CRawblock& block, const CS19block& byte);
    void PadRawBlock(CRawblock& block);
    // False, after a message box, when the list cannot be put in sending order.
    bool ArrangeRawBlockList();
    bool WriteTxtFile();
    bool WriteBinFile(const std::string& name);
    // SHA-256 of the image the last successful WriteBinFile wrote, taken from the bytes in
    // memory as they went out; empty after a failure.
    const std::vector<unsigned char>& WrittenImageDigest() const { return m_writtenImageDigest; }

    // The record sizes that blocks can be built for and that transfers can send (64 after
    // it has been cut into two records of 32).
    static bool IsSupportedRawDataSize(int size) { return size == 16 || size == 32 || size == 64; }
    // Lines between two calls of the idle hook in a 24-bit read.
    static constexpr int kLinesPerIdle = 4096;

    // The link the interface choice named when last classified; USB HID until then.
    LinkKind m_nInterfaceKind = LinkKind::Hid;
    CRawBlockList m_RawList;
    CS19ByteList m_S19List;

protected:
    void MessageBox(const std::string& text) const;
    // Two records give one address different bytes.
    void ReportConflict(std::uint32_t address) const;

    // The steps of ArrangeRawBlockList, in their order. Those that can refuse the image
    // return false after a message box.
    bool DropFrontBlock();
    bool RefuseDataBelowRomHead();
    bool MoveMarkBlockLast();
    void AddPageFillers();
    void AddMarkPageFiller();
    void AddFillersInFront(const std::vector<std::int64_t>& addresses);
    void CutIntoHalves();

    std::function<void(const std::string&)> m_messageBox;
    std::filesystem::path m_workingFolder{"."};
    std::function<void()> m_idleHook;
    IFileReader* m_reader = &SystemFileReader();
    std::vector<unsigned char> m_writtenImageDigest;
    std::string m_refusalNote;
    // The arrangement cut 64-byte blocks into records of 32 and lowered the active
    // RAWDATASIZE accordingly; the next image is built from the configured 64 again.
    bool m_rawDataSizeLowered = false;
};
