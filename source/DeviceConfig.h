// SPDX-License-Identifier: MIT
#pragma once
// One device section of IAPConfigFile.ini as read, and the process-wide active parameters
// derived from the last section read.

#include <cstdint>

struct CDeviceConfig {
    int VID = 0;
    int PID = 0;
    char FLASHCMD[16] = {};
    char IAPCODEPROTECT[8] = {};
    int COMMUNICATBDRATE = 0;
    int PROGRAMBDRATE = 0;
    int RAWDATASIZE = 0;
    int HEADLINE = 0;
    int ROMHEAD = 0;
    int ROMTAIL = 0;
    int INTSTART = 0;
    int INTEND = 0;
    int PAGESIZE = 0;
    int IAPSTART = 0;
    int IAPEND = 0;
    int IAPMARK = 0;
};

struct CIapParams {
    int PROGRAMBDRATE = 0;
    int COMMUNICATBDRATE = 0;
    int HEADLINE = 0;
    int ROMTAIL = 0;
    int ROMHEAD = 0;
    int IAPSTART = 0;
    int IAPMARK = 0;
    int IAPEND = 0;
    int INTSTART = 0;
    int INTEND = 0;
    std::uint8_t RAWDATASIZE = 0;
    int PAGESIZE = 0;

    // Addresses are cut to 24 bits; all but ROMTAIL are rounded down to 16 bytes.
    static CIapParams Derive(const CDeviceConfig& device);
    // Three-byte addresses in the firmware file and in the frames.
    bool LongAddresses() const { return ROMTAIL > 0xFFFF; }
    // The serial link's speed for the transfer: 9600 when PROGRAMBDRATE says so, else 2400.
    int SerialProgramRate() const { return PROGRAMBDRATE == 9600 ? 9600 : 2400; }
};

extern CIapParams g_IapParams;
