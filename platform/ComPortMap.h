// SPDX-License-Identifier: MIT
#pragma once
// COMn names a Linux device: /dev/ttyS{n-1} unless the [PORTS] section of the
// configuration maps it elsewhere (COM3=/dev/ttyUSB0).

#include "IniFile.h"

#include <map>
#include <string>

class CComPortMap {
public:
    CComPortMap() = default;
    // Reads every COMn key of [PORTS]; other keys are ignored.
    static CComPortMap FromIni(const CIniFile& ini);

    void Set(int port, const std::string& device) { m_devices[port] = device; }
    std::string DevicePath(int port) const;

private:
    std::map<int, std::string> m_devices;
};
