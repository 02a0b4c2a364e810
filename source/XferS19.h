// SPDX-License-Identifier: MIT
#pragma once
// Turns a Motorola S-record firmware file into the flash image that is sent to the UPS:
// the file's data bytes (m_S19List), grouped into blocks of RAWDATASIZE bytes
// (m_RawList), put in sending order, and written as tmp.txt (for people) and tmp.bin
// (one record per block, what the transfers send).

#include "XferS19Lists.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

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

    // Reads the file into m_S19List. False after a message box.
    bool BuildS19BlockList(const std::string& path);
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

    // The record sizes that blocks can be built for and that transfers can send (64 after
    // it has been cut into two records of 32).
    static bool IsSupportedRawDataSize(int size) { return size == 16 || size == 32 || size == 64; }
    // Lines between two calls of the idle hook in a 24-bit read.
    static constexpr int kLinesPerIdle = 4096;

    int m_nInterfaceKind = 1;
    CRawBlockList m_RawList;
    CS19ByteList m_S19List;

protected:
    void MessageBox(const std::string& text) const;
    // Two records give one address different bytes.
    void ReportConflict(std::uint32_t address) const;
    void CutIntoHalves();

    std::function<void(const std::string&)> m_messageBox;
    std::filesystem::path m_workingFolder{"."};
    std::function<void()> m_idleHook;
    // The arrangement cut 64-byte blocks into records of 32 and lowered the active
    // RAWDATASIZE accordingly; the next image is built from the configured 64 again.
    bool m_bRawDataSizeLowered = false;
};
