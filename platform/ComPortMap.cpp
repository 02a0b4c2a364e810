// SPDX-License-Identifier: MIT
#include "ComPortMap.h"

#include <cctype>

// Turns COM port numbers into Linux device paths: FromIni collects the overrides from the
// configuration, and DevicePath looks a number up there before it falls back to the ttyS name.
CComPortMap CComPortMap::FromIni(const CIniFile& ini)
{
    CComPortMap map;
    for (const auto& [key, value] : ini.Section("PORTS")) {
        if (key.size() < 4 || value.empty())
            continue;
        if (std::toupper(static_cast<unsigned char>(key[0])) != 'C' ||
            std::toupper(static_cast<unsigned char>(key[1])) != 'O' ||
            std::toupper(static_cast<unsigned char>(key[2])) != 'M')
            continue;
        std::string digits = key.substr(3);
        // Three digits at most keep std::stoi in range: COM12 passes, COM1234 and COM1x are
        // skipped.
        if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        map.Set(std::stoi(digits), value);
    }
    return map;
}

std::string CComPortMap::DevicePath(int port) const
{
    auto it = m_devices.find(port);
    if (it != m_devices.end())
        return it->second;
    return "/dev/ttyS" + std::to_string(port - 1);
}
