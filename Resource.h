// SPDX-License-Identifier: MIT
#pragma once
// Resource and control numbers of the two dialog templates.

#include "KorvanVersion.h"

enum : int {
    IDR_MAINFRAME = 128,
    IDS_ABOUTBOX = 101,
    IDD_KORVAN_DIALOG = 102,
    IDD_ABOUTBOX = 100,
    IDM_ABOUTBOX = 0x0010,

    IDOK = 1,
    IDC_LIST_LOG = 1000,
    IDC_GROUP_UPDATE = 1003,
    IDC_COMBO_INTERFACE = 1004,
    IDC_BUTTON_FILE = 1005,
    IDC_BUTTON_UPDATE = 1006,
    IDC_PROGRESS = 1007,
    IDC_STATIC_PROGRESS = 1008,
    IDC_BUTTON_CANCEL = 1009,
    IDC_STATIC_INTERFACE = 1010,
    IDC_STATIC_DOWNLOAD = 1012,
    IDC_STATIC_FILENAME = 1014,
    IDC_STATIC_PERCENT = 1015,
};

// Texts the application keeps in its string table.
inline constexpr const char* kAboutMenuText = "&About Korvan...";
inline constexpr const char* kMainCaption = "DravoKorvan(Rev05 a)";
inline constexpr const char* kAboutCaption = "About DravoKorvan";
inline constexpr const char* kAboutLine1 = "DravoKorvan  (Rev05 a)";
// The template's revision stays on the first line; the second names this program's version.
inline constexpr const char* kAboutLine2 = "Korvan for Linux " KORVAN_VERSION;
