// SPDX-License-Identifier: MIT
#pragma once
// Which HID device is the configured UPS: its VID and PID, a release number above 1, and
// reports that fit the link's buffers. The USB link opens the first device that passes;
// --list, --doctor, the fleet and the check for a second UPS judge by this same rule, so
// that none of them takes a device for the UPS that the link passes over, or the reverse.

#include "DeviceTable.h"
#include "HidDevice.h"

#include <cstddef>
#include <string>
#include <vector>

// Why a device with this identity is not the UPS; empty when it may be.
std::string IdentityMisfit(const HidDeviceInfo& info, UpsUsbId ups);
// Why reports of these lengths (report-ID byte counted) do not fit the link; empty when they do.
std::string ReportsMisfit(std::size_t inputLength, std::size_t outputLength);

// A device of the bus that carries the UPS's VID and PID, judged by the whole rule.
struct HidUpsCandidate {
    std::string path;
    std::string whyNot; // empty: it is the UPS
    bool IsUps() const { return whyNot.empty(); }
};
// Every such device, in the bus's order. Nothing is kept open.
std::vector<HidUpsCandidate> JudgeUpsCandidates(IHidBus& bus, UpsUsbId ups);
// How many of them are the UPS.
std::size_t CountUps(const std::vector<HidUpsCandidate>& candidates);
