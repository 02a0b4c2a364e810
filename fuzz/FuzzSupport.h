// SPDX-License-Identifier: MIT
#pragma once
// What the fuzz targets share: a scratch folder per process, a fault that stops the run,
// configuration texts for a few device layouts, and a dialog on in-memory controls.

#include "HidDevice.h"
#include "KorvanDlg.h"
#include "MemoryBackend.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

// One folder per fuzzing process, reused by every input and removed when the process ends.
const std::filesystem::path& FuzzFolder();
std::filesystem::path WriteFuzzFile(const std::string& name, const std::uint8_t* data, std::size_t size);
std::filesystem::path WriteFuzzFile(const std::string& name, const std::string& content);

// A broken promise of the code under test: described on stderr, then abort() so that
// libFuzzer keeps the input.
[[noreturn]] void FuzzFault(const std::string& what);

// The layout of one device; ConfigText turns it into IAPConfigFile.ini.
struct FuzzDevice {
    int rawDataSize = 16;
    int romHead = 0x8000;
    int romTail = 0xFFFF;
    int pageSize = 0x200;
    int iapMark = 0xFE00;
    int programRate = 9600;
    std::string ConfigText() const;
};

// A dialog on in-memory controls over its own working folder, started with OnInitDialog
// (which reads the folder's IAPConfigFile.ini). Message boxes answer OK.
class FuzzDialog {
public:
    FuzzDialog(const std::filesystem::path& workingFolder, IHidBus& hidBus);
    ~FuzzDialog();
    CKorvanDlg& Dlg() { return *m_dlg; }
    CMemoryBackend& Backend() { return m_backend; }
    bool Logged(const std::string& line) const;
    // This dialog's log is the one a fault shows (the last one made, unless told).
    void Track();
    // "File" with the given path chosen in the file dialog.
    void ChooseFile(const std::filesystem::path& firmware);

private:
    CMemoryBackend m_backend;
    std::unique_ptr<CKorvanDlg> m_dlg;
};
