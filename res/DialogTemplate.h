// SPDX-License-Identifier: MIT
#pragma once
// The two dialog templates: captions, controls, texts, positions in dialog units, styles
// and initial states. The Qt face lays its widgets out from here and the in-memory face
// takes the controls' initial states from here.

#include "Resource.h"

#include <array>

enum class ControlKind { ComboBox, DefPushButton, PushButton, ListBox, Progress, GroupBox, LeftText, Icon };

struct ControlTemplate {
    int id; // -1: no identifier
    ControlKind kind;
    const char* text;
    int x, y, cx, cy; // dialog units
    bool enabled;
    bool visible;
    bool tabStop;
    bool border;   // static-edge border of a text, border of the list
    bool sorted;   // sort style of the combo box and the list box
    bool noPrefix; // "&" is shown as it stands
};

struct DialogTemplate {
    int id;
    const char* caption;
    int cx, cy; // dialog units
    const char* fontFace;
    int fontPoints;
};

// Base units of the 8-point dialog font at 96 dpi: a dialog unit is 6/4 pixels across
// and 13/8 pixels down.
constexpr int DialogUnitsToPixelsX(int du) { return du * 6 / 4; }
constexpr int DialogUnitsToPixelsY(int du) { return du * 13 / 8; }

inline constexpr DialogTemplate kMainDialog{IDD_KORVAN_DIALOG, kMainCaption, 383, 348, "MS Sans Serif", 8};

// Template order, which is also the tab order.
// The templates as tables, one control a row.
// clang-format off
inline constexpr std::array<ControlTemplate, 13> kMainControls{{
    {IDC_COMBO_INTERFACE, ControlKind::ComboBox, "", 74, 13, 65, 66, true, true, true, false, true, false},
    {IDOK, ControlKind::DefPushButton, "Exit", 309, 14, 60, 20, true, true, true, false, false, false},
    {IDC_BUTTON_FILE, ControlKind::PushButton, "File", 309, 59, 60, 20, true, true, true, false, false, false},
    {IDC_BUTTON_UPDATE, ControlKind::PushButton, "Update Firmware", 47, 114, 111, 20, true, true, true, false, false, false},
    {IDC_BUTTON_CANCEL, ControlKind::PushButton, "Cancel Update", 217, 114, 111, 20, false, false, true, false, false, false},
    {IDC_LIST_LOG, ControlKind::ListBox, "", 8, 155, 367, 182, true, true, true, true, true, false},
    {IDC_PROGRESS, ControlKind::Progress, "Progress1", 79, 88, 244, 18, true, true, false, false, false, false},
    {IDC_GROUP_UPDATE, ControlKind::GroupBox, "UPS Firmware Update", 8, 39, 367, 103, true, true, false, false, false, false},
    {IDC_STATIC_PROGRESS, ControlKind::LeftText, "Progress:", 18, 89, 55, 12, true, true, false, false, false, false},
    {IDC_STATIC_INTERFACE, ControlKind::LeftText, "Interface:", 18, 14, 47, 13, true, true, false, false, false, false},
    {IDC_STATIC_DOWNLOAD, ControlKind::LeftText, "Download:", 18, 61, 59, 12, true, true, false, false, false, false},
    {IDC_STATIC_FILENAME, ControlKind::LeftText, "", 79, 59, 225, 18, true, true, false, true, false, false},
    {IDC_STATIC_PERCENT, ControlKind::LeftText, "", 327, 88, 37, 18, true, true, false, true, false, false},
}};

inline constexpr DialogTemplate kAboutDialog{IDD_ABOUTBOX, kAboutCaption, 235, 55, "MS Sans Serif", 8};

inline constexpr std::array<ControlTemplate, 4> kAboutControls{{
    {-1, ControlKind::Icon, "", 11, 17, 20, 20, true, true, false, false, false, false},
    {-1, ControlKind::LeftText, kAboutLine1, 40, 10, 119, 8, true, true, false, false, false, true},
    {-1, ControlKind::LeftText, kAboutLine2, 40, 25, 119, 8, true, true, false, false, false, false},
    {IDOK, ControlKind::DefPushButton, "OK", 178, 7, 50, 14, true, true, true, false, false, false},
}};
// clang-format on
