// SPDX-License-Identifier: MIT
#include "DeviceConfig.h"

// Turns a device section as read into the active parameters, copying some fields unchanged and
// masking addresses and record size.
CIapParams g_IapParams;

CIapParams CIapParams::Derive(const CDeviceConfig& d)
{
    constexpr int address24 = 0xFFFFFF;
    constexpr int address24Aligned = 0xFFFFF0;
    CIapParams p;
    p.PROGRAMBDRATE = d.PROGRAMBDRATE;
    p.COMMUNICATBDRATE = d.COMMUNICATBDRATE;
    p.HEADLINE = d.HEADLINE;
    // ROMTAIL keeps its low four bits: 0x1FFFF stays as it is, where the aligned mask would make
    // it 0x1FFF0.
    p.ROMTAIL = d.ROMTAIL & address24;
    p.ROMHEAD = d.ROMHEAD & address24Aligned;
    p.IAPSTART = d.IAPSTART & address24Aligned;
    p.IAPMARK = d.IAPMARK & address24Aligned;
    p.IAPEND = d.IAPEND & address24Aligned;
    p.INTSTART = d.INTSTART & address24Aligned;
    p.INTEND = d.INTEND & address24Aligned;
    // Only the low byte is kept, so 256 becomes 0.
    p.RAWDATASIZE = static_cast<std::uint8_t>(d.RAWDATASIZE & 0xFF);
    p.PAGESIZE = d.PAGESIZE;
    return p;
}
