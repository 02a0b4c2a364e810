// SPDX-License-Identifier: MIT
#include "HidUpsRule.h"

#include "HIDControl.h"

#include <algorithm>
#include <cstdio>

// Decides which HID devices can be the UPS and says in words why others are not; an empty text
// means the rule is met. JudgeUpsCandidates applies IdentityMisfit first and asks the bus for
// report sizes, for ReportsMisfit, only if the candidate still stands. CHIDControl::OpenDevice
// applies the same two rules in that order.
std::string IdentityMisfit(const HidDeviceInfo& info, UpsUsbId ups)
{
    const UpsUsbId found{info.vendorId, info.productId};
    if (!(found == ups))
        return "it is " + UsbIdText(found) + ", not " + UsbIdText(ups);
    // The UPS's programmer reports a release number above 1; a device of the same VID and
    // PID with 0 or 1 is another interface or another product of the maker.
    if (info.releaseNumber <= 1) {
        char text[96];
        std::snprintf(text, sizeof text, "its release number is %04x; the UPS's is above 0001", info.releaseNumber);
        return text;
    }
    return {};
}

std::string ReportsMisfit(std::size_t inputLength, std::size_t outputLength)
{
    constexpr std::size_t input = CHIDControl::kInputReportCapacity;
    constexpr std::size_t output = CHIDControl::kOutputReportCapacity;
    // Byte 0 of a report is its ID, so 2 is the shortest length that carries data; WriteData also
    // divides by the output length minus 1. The upper bounds, 65 and 128, are the sizes of the
    // link's buffers.
    if (inputLength < 2 || inputLength > input)
        return "its input reports are " + std::to_string(inputLength) + " bytes long, not 2 to " +
               std::to_string(input);
    if (outputLength < 2 || outputLength > output)
        return "its output reports are " + std::to_string(outputLength) + " bytes long, not 2 to " +
               std::to_string(output);
    return {};
}

std::vector<HidUpsCandidate> JudgeUpsCandidates(IHidBus& bus, UpsUsbId ups)
{
    std::vector<HidUpsCandidate> candidates;
    for (const HidDeviceInfo& info : bus.Enumerate()) {
        // Devices with other identifiers are left out entirely; one with the right identifiers but
        // release number 1 stays listed, with its reason.
        if (info.vendorId != ups.vid || info.productId != ups.pid)
            continue;
        HidUpsCandidate candidate{info.path, IdentityMisfit(info, ups)};
        if (candidate.IsUps()) {
            if (const auto sizes = bus.ReportSizes(info.path))
                candidate.whyNot = ReportsMisfit(sizes->input, sizes->output);
            else
                candidate.whyNot = bus.OpenError();
        }
        candidates.push_back(std::move(candidate));
    }
    return candidates;
}

std::size_t CountUps(const std::vector<HidUpsCandidate>& candidates)
{
    return static_cast<std::size_t>(std::count_if(candidates.begin(), candidates.end(),
                                                  [](const HidUpsCandidate& candidate) { return candidate.IsUps(); }));
}
