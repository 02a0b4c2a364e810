// SPDX-License-Identifier: MIT
#pragma once
// Shared test fixtures: a scratch working folder, configuration files, and a dialog on
// in-memory controls.

#include "KorvanDlg.h"
#include "MemoryBackend.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>

// A fresh folder under the test temp directory, removed at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path Write(const std::string& name, const std::string& content) const;

private:
    std::filesystem::path m_path;
};

// A file's bytes as text; empty when it cannot be read.
std::string ReadTextFile(const std::filesystem::path& path);
// The lines of `text`, each without its '\n'; an unended last line is left out.
std::vector<std::string> EndedLines(const std::string& text);

// Keys of one [DEVICEn] section; the defaults make a valid 16-bit device.
struct DeviceSection {
    std::string VID = "0x0665";
    std::string PID = "0x5161";
    std::string COMMUNICATBDRATE = "2400";
    std::string PROGRAMBDRATE = "9600";
    std::string RAWDATASIZE = "16";
    std::string HEADLINE = "0";
    std::string ROMHEAD = "0x8000";
    std::string ROMTAIL = "0xFFFF";
    std::string INTSTART = "0xFF80";
    std::string INTEND = "0xFFFF";
    std::string PAGESIZE = "0x100";
    std::string IAPSTART = "0x1000";
    std::string IAPEND = "0x7FFF";
    std::string IAPMARK = "0xFE00";
    std::string FLASHCMD = "IAP#";
    std::string IAPCODEPROTECT = "";

    std::string Text(int index) const;
};

// "[DEVICELIST]\nDEVICECOUNT=n\n" and the sections; `extra` is appended as it stands.
std::string ConfigText(const std::vector<DeviceSection>& devices, const std::string& extra = {});

// The real reader, watched: it counts the reads of every path, and can hand out other
// bytes than the file holds from a given read on, as a file swapped between two opens.
class WatchingFileReader : public IFileReader {
public:
    FileContent Read(const std::filesystem::path& path, std::size_t limit, FileLinks links) override;
    int Reads(const std::filesystem::path& path) const;
    // Every read so far, of any path.
    int AllReads() const;
    void ClearCounts() { m_reads.clear(); }
    // From its `fromRead`th read on (counted from 1 since the last ClearCounts), `path`
    // gives `bytes`.
    void Substitute(const std::filesystem::path& path, int fromRead, std::string bytes);

private:
    struct Substitution {
        int fromRead;
        std::string bytes;
    };
    CFileReader m_real;
    std::map<std::string, int> m_reads;
    std::map<std::string, Substitution> m_substitutions;
};

// A dialog on in-memory controls in a working folder, not yet initialised.
struct DialogHarness {
    // Without a bus the dialog sees no HID device at all; without a reader it reads the
    // files through the system's.
    explicit DialogHarness(const std::filesystem::path& workingFolder, IHidBus* hidBus = nullptr,
                           IFileReader* reader = nullptr);
    ~DialogHarness();
    CMemoryBackend backend;
    CNoHidBus noHid;
    std::unique_ptr<CKorvanDlg> dlg;
};
