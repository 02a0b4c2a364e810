// SPDX-License-Identifier: MIT
#pragma once
// The device description of a configuration: the part of IAPConfigFile.ini that says what
// the UPS is and where the image goes in its flash, without the host's own sections ([PORTS],
// [NUT], [SECURITY]). A firmware manifest names the configurations it is for by the SHA-256
// of this text.
//
// The text has one line "SECTION.KEY=VALUE" for every key of [DEVICELIST] and of each
// [DEVICEn] that its DEVICECOUNT names (n from 0, at most the 128 the device table holds):
// section and key names in upper case, each value as the configuration reader takes it (no
// blanks around it, one pair of matching quotes around it dropped), the lines sorted bytewise
// and each ended by LF. The first of two keys of the same name in a section is the one taken,
// as everywhere else.

#include <string>

class CIniFile;

std::string DeviceDescriptionText(const CIniFile& ini);
// SHA-256 of DeviceDescriptionText, 64 lower-case hexadecimal digits.
std::string DeviceDescriptionSha256(const CIniFile& ini);
