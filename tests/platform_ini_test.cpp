// SPDX-License-Identifier: MIT
#include "ComPortMap.h"
#include "IniFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

TEST(IniFile, ReadsLikeTheProfileReader)
{
    CIniFile ini = CIniFile::Parse("; comment\n"
                                   "[DeviceList]\n"
                                   "devicecount = 3\n"
                                   "DEVICECOUNT=7\n"
                                   "[DEVICE0]\n"
                                   "ROMHEAD=0x8008\n"
                                   "ROMTAIL=0X1ffff\n"
                                   "NEG=-1\n"
                                   "EMPTY=\n"
                                   "JUNK=12abc\n"
                                   "WORD=abc\n"
                                   "FLASHCMD=\"ABCDEFGHIJKLMNOPQRS#\"\n"
                                   "[device0]\n"
                                   "ROMHEAD=1\n"
                                   "LATE=5\n");
    EXPECT_EQ(ini.GetInt("DEVICELIST", "DEVICECOUNT", 65535), 3u); // names without case, first wins
    EXPECT_EQ(ini.GetInt("DEVICE0", "ROMHEAD", 65535), 0x8008u);
    EXPECT_EQ(ini.GetInt("DEVICE0", "ROMTAIL", 65535), 0x1FFFFu);
    EXPECT_EQ(ini.GetInt("DEVICE0", "NEG", 65535), 0xFFFFFFFFu);
    EXPECT_EQ(ini.GetInt("DEVICE0", "EMPTY", 65535), 65535u);
    EXPECT_EQ(ini.GetInt("DEVICE0", "JUNK", 65535), 12u);
    EXPECT_EQ(ini.GetInt("DEVICE0", "WORD", 65535), 0u);
    EXPECT_EQ(ini.GetInt("DEVICE0", "MISSING", 65535), 65535u);
    EXPECT_EQ(ini.GetInt("DEVICE0", "LATE", 65535), 5u); // a repeated section is searched too
    EXPECT_EQ(ini.GetInt("NOSECTION", "ROMHEAD", 42), 42u);
    EXPECT_EQ(ini.GetString("DEVICE0", "FLASHCMD", "", 16), "ABCDEFGHIJKLMNO");
    EXPECT_EQ(ini.GetString("DEVICE0", "MISSING", "", 16), "");
}

TEST(IniFile, MissingFileGivesDefaults)
{
    CIniFile ini = CIniFile::Load("/nonexistent/IAPConfigFile.ini");
    EXPECT_FALSE(ini.Exists());
    EXPECT_EQ(ini.GetInt("DEVICELIST", "DEVICECOUNT", 65535), 65535u);
}

TEST(ComPortMap, DefaultsAndPortsSection)
{
    CComPortMap map = CComPortMap::FromIni(
        CIniFile::Parse("[PORTS]\ncom3=/dev/ttyUSB0\nCOMX=/dev/null\nCOM12=/dev/pts/4\n"));
    EXPECT_EQ(map.DevicePath(1), "/dev/ttyS0");
    EXPECT_EQ(map.DevicePath(3), "/dev/ttyUSB0");
    EXPECT_EQ(map.DevicePath(12), "/dev/pts/4");
    EXPECT_EQ(map.DevicePath(30), "/dev/ttyS29");
}

namespace {

// Processor time of one Parse of `keys` keys and the questions the start-up asks of it (a
// whole section, and keys that are and are not there), best of three.
double ParseAndAskSeconds(int keys)
{
    std::string text = "[SECURITY]\n";
    for (int i = 0; i < keys; ++i)
        text += "KEYPIN" + std::to_string(i) + "=" + std::string(64, 'a') + "\n";
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        timespec begin{}, end{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &begin);
        const CIniFile ini = CIniFile::Parse(text);
        const auto section = ini.Section("security");
        for (int i = 0; i < 2000; ++i)
            ini.Find("DEVICE" + std::to_string(i % 128), "ROMHEAD");
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        EXPECT_EQ(section.size(), static_cast<std::size_t>(keys));
        best = std::min(best, (end.tv_sec - begin.tv_sec) + (end.tv_nsec - begin.tv_nsec) / 1e9);
    }
    return best;
}

} // namespace

// A configuration of many keys (a file written by a script gone wrong, or on purpose) takes
// time in proportion: ten times the keys in well under a hundred times the time.
TEST(IniFile, ReadingGrowsLinearlyWithTheKeys)
{
    const double small = ParseAndAskSeconds(3000);
    const double large = ParseAndAskSeconds(30000);
    EXPECT_LT(large, 35 * small) << small << " s for 3000 keys, " << large << " s for 30000";
}
