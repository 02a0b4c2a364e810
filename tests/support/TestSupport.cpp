// SPDX-License-Identifier: MIT
#include "TestSupport.h"
#include "MemoryFace.h"

#include <atomic>
#include <fstream>
#include <unistd.h>

TempFolder::TempFolder()
{
    // The process id keeps test programs running side by side apart, and the counter keeps apart
    // the folders of one process: the third folder of process 4120 ends in "4120-2".
    static std::atomic<int> counter{0};
    m_path = std::filesystem::temp_directory_path() /
             ("korvan-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Process ids are reused, so a folder left by an earlier run that was killed may bear the same
    // name.
    std::filesystem::remove_all(m_path);
    std::filesystem::create_directories(m_path);
}

TempFolder::~TempFolder()
{
    // The overload with an error code does not throw for a file system error, which would end the
    // program if it left a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::filesystem::path TempFolder::Write(const std::string& name, const std::string& content) const
{
    std::filesystem::path p = m_path / name;
    // The name may hold subfolders, as in "keys/a.pub".
    std::filesystem::create_directories(p.parent_path());
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // caller gets the path. Binary mode keeps line ends as given.
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

std::string DeviceSection::Text(int index) const
{
    std::string s = "[DEVICE" + std::to_string(index) + "]\n";
    auto add = [&](const char* key, const std::string& value) { s += std::string(key) + "=" + value + "\n"; };
    add("VID", VID);
    add("PID", PID);
    add("COMMUNICATBDRATE", COMMUNICATBDRATE);
    add("PROGRAMBDRATE", PROGRAMBDRATE);
    add("RAWDATASIZE", RAWDATASIZE);
    add("HEADLINE", HEADLINE);
    add("ROMHEAD", ROMHEAD);
    add("ROMTAIL", ROMTAIL);
    add("INTSTART", INTSTART);
    add("INTEND", INTEND);
    add("PAGESIZE", PAGESIZE);
    add("IAPSTART", IAPSTART);
    add("IAPEND", IAPEND);
    add("IAPMARK", IAPMARK);
    add("FLASHCMD", FLASHCMD);
    add("IAPCODEPROTECT", IAPCODEPROTECT);
    return s;
}

std::string ConfigText(const std::vector<DeviceSection>& devices, const std::string& extra)
{
    std::string s = "[DEVICELIST]\nDEVICECOUNT=" + std::to_string(devices.size()) + "\n";
    // Sections are numbered from 0, so two devices give DEVICECOUNT=2 with [DEVICE0] and
    // [DEVICE1].
    for (std::size_t i = 0; i < devices.size(); ++i)
        s += devices[i].Text(static_cast<int>(i));
    return s + extra;
}

DialogHarness::DialogHarness(const std::filesystem::path& workingFolder, IHidBus* hidBus, IFileReader* reader)
{
    // The parameters are global and would otherwise carry over from the previous test's device.
    g_IapParams = CIapParams{};
    DefineMainDialogControls(backend);
    dlg = std::make_unique<CKorvanDlg>(backend, hidBus ? *hidBus : noHid, workingFolder,
                                       reader ? *reader : SystemFileReader());
}

FileContent WatchingFileReader::Read(const std::filesystem::path& path, std::size_t limit, FileLinks links)
{
    // Normalising makes "a/./b" and "a/b" one key. It works on the text alone, so links are not
    // resolved.
    const std::string key = path.lexically_normal().string();
    const int read = ++m_reads[key];
    auto substitution = m_substitutions.find(key);
    // With fromRead 2, the first read goes to the real file and the second and later ones get the
    // substitute, whether or not the file exists.
    if (substitution != m_substitutions.end() && read >= substitution->second.fromRead) {
        FileContent content;
        content.status = FileContent::Status::Read;
        content.limit = limit;
        content.bytes.assign(substitution->second.bytes.begin(), substitution->second.bytes.end());
        return content;
    }
    return m_real.Read(path, limit, links);
}

int WatchingFileReader::Reads(const std::filesystem::path& path) const
{
    // A lookup with find adds no entry for a path that was not read.
    auto it = m_reads.find(path.lexically_normal().string());
    return it == m_reads.end() ? 0 : it->second;
}

int WatchingFileReader::AllReads() const
{
    int all = 0;
    for (const auto& [path, count] : m_reads)
        all += count;
    return all;
}

void WatchingFileReader::Substitute(const std::filesystem::path& path, int fromRead, std::string bytes)
{
    m_substitutions[path.lexically_normal().string()] = {fromRead, std::move(bytes)};
}

// Members go in reverse order, so the dialog is destroyed before the noHid and backend it was made
// with.
DialogHarness::~DialogHarness() = default;

std::string ReadTextFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> EndedLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t begin = 0;
    // "a\n\nb" gives "a" and an empty line; the search from "b" finds no '\n' and ends the loop.
    for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
        lines.push_back(text.substr(begin, end - begin));
    return lines;
}
