// SPDX-License-Identifier: MIT
#include "ComPortMap.h"
#include "IniFile.h"

#include <gtest/gtest.h>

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
