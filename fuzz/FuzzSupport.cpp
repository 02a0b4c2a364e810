// SPDX-License-Identifier: MIT
#include "FuzzSupport.h"
#include "MemoryFace.h"

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace {
// The dialog of the input being run, so that a fault can show what the operator saw.
FuzzDialog* g_currentDialog = nullptr;

void RemoveFuzzFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(FuzzFolder(), ignored);
}

std::string Hex(int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}
} // namespace

const std::filesystem::path& FuzzFolder()
{
    // The lambda runs on the first call only; later calls return the same path without touching
    // the disk.
    static const std::filesystem::path folder = [] {
        std::filesystem::path p = std::filesystem::temp_directory_path() /
                                  ("korvan-fuzz-" + std::to_string(::getpid()));
        // FuzzFault ends in abort(), which runs no atexit handler, so an earlier process with the
        // same id may have left its folder here.
        std::filesystem::remove_all(p);
        std::filesystem::create_directories(p);
        std::atexit(RemoveFuzzFolder);
        return p;
    }();
    return folder;
}

std::filesystem::path WriteFuzzFile(const std::string& name, const std::uint8_t* data, std::size_t size)
{
    std::filesystem::path p = FuzzFolder() / name;
    // The name may carry a subfolder, as in "config/IAPConfigFile.ini", which has to exist before
    // the stream can create the file.
    std::filesystem::create_directories(p.parent_path());
    // Inputs reuse the same names; truncation keeps the tail of a longer earlier input out of a
    // shorter one.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out)
        FuzzFault("cannot write the scratch file " + p.string());
    return p;
}

std::filesystem::path WriteFuzzFile(const std::string& name, const std::string& content)
{
    return WriteFuzzFile(name, reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
}

void FuzzFault(const std::string& what)
{
    std::fprintf(stderr, "\n==korvan-fuzz== FAULT: %s\n", what.c_str());
    if (g_currentDialog) {
        const std::vector<std::string> lines = g_currentDialog->Backend().LogAndBoxes();
        // At most the last 60 entries are shown: of 100 the loop prints indexes 40 to 99, of 10 it
        // prints all.
        const std::size_t shown = std::min<std::size_t>(lines.size(), 60);
        std::fprintf(stderr, "==korvan-fuzz== the last %zu of %zu log lines and boxes:\n", shown, lines.size());
        for (std::size_t i = lines.size() - shown; i < lines.size(); ++i)
            std::fprintf(stderr, "  %s\n", lines[i].c_str());
    }
    std::fflush(stderr);
    std::abort();
}

std::string FuzzDevice::ConfigText() const
{
    std::string s = "[DEVICELIST]\nDEVICECOUNT=1\n[DEVICE0]\n";
    s += "VID=0x0665\nPID=0x5161\nCOMMUNICATBDRATE=2400\n";
    s += "PROGRAMBDRATE=" + std::to_string(programRate) + "\n";
    s += "RAWDATASIZE=" + std::to_string(rawDataSize) + "\nHEADLINE=0\n";
    s += "ROMHEAD=" + Hex(romHead) + "\nROMTAIL=" + Hex(romTail) + "\n";
    // With the default romTail of 0xFFFF this gives INTSTART 0xFF80 and INTEND 0xFFFF, the last
    // 128 bytes up to ROMTAIL.
    s += "INTSTART=" + Hex(romTail - 0x7F) + "\nINTEND=" + Hex(romTail) + "\n";
    // IAPEND is the address just below ROMHEAD, 0x7FFF for the default 0x8000, so the two ranges
    // touch but do not overlap.
    s += "PAGESIZE=" + Hex(pageSize) + "\nIAPSTART=0x1000\nIAPEND=" + Hex(romHead - 1) + "\n";
    s += "IAPMARK=" + Hex(iapMark) + "\nFLASHCMD=IAP#\nIAPCODEPROTECT=\n";
    return s;
}

FuzzDialog::FuzzDialog(const std::filesystem::path& workingFolder, IHidBus& hidBus)
{
    // g_IapParams is global and outlives a dialog; without this reset, values from the previous
    // input could carry over into this one.
    g_IapParams = CIapParams{};
    DefineMainDialogControls(m_backend);
    m_dlg = std::make_unique<CKorvanDlg>(m_backend, hidBus, workingFolder);
    // Set before OnInitDialog, so that a fault raised during start-up already shows this dialog's
    // lines.
    g_currentDialog = this;
    m_dlg->OnInitDialog();
}

FuzzDialog::~FuzzDialog()
{
    // KORVAN_FUZZ_TRACE=1 shows what the operator saw, for replaying one input by hand.
    static const bool trace = std::getenv("KORVAN_FUZZ_TRACE") != nullptr;
    if (trace)
        for (const std::string& line : m_backend.LogAndBoxes())
            std::fprintf(stderr, "  %s\n", line.c_str());
    // If a later dialog has taken over the pointer, it keeps it. Otherwise the pointer is cleared,
    // so that a later FuzzFault does not read a destroyed backend.
    if (g_currentDialog == this)
        g_currentDialog = nullptr;
}

void FuzzDialog::Track() { g_currentDialog = this; }

bool FuzzDialog::Logged(const std::string& line) const
{
    // The whole line has to be equal; a line that merely contains the text does not count.
    for (const std::string& l : m_backend.LogLines())
        if (l == line)
            return true;
    return false;
}

void FuzzDialog::ChooseFile(const std::filesystem::path& firmware)
{
    m_backend.QueueFileAnswer(firmware.string());
    m_dlg->OnBnClickedFile();
}
