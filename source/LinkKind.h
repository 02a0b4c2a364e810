// SPDX-License-Identifier: MIT
#pragma once
// Which link to the UPS: the kind an interface item names, and the link that is open.
// The values are the procedure's own codes.

#include <string_view>

enum class LinkKind : int {
    None = 0,   // no link open, or an item that names neither link
    Hid = 1,    // the UPS's USB HID interface
    Serial = 2, // a COM port
};

// The kind an interface item's text names: a case-sensitive search for "USB", then "COM".
inline LinkKind LinkNamedBy(std::string_view itemText)
{
    if (itemText.find("USB") != std::string_view::npos)
        return LinkKind::Hid;
    if (itemText.find("COM") != std::string_view::npos)
        return LinkKind::Serial;
    return LinkKind::None;
}
