// SPDX-License-Identifier: MIT
#include "UpdatePlan.h"

#include "HIDControl.h"

namespace {

// Estimates how long a plan's frames occupy the link. WireSeconds picks the formula by link kind,
// bit times for serial or USB frames and pauses for HID, and gives no value when a figure it
// divides by or counts with is unusable.
constexpr double kBitsPerByte = 10; // start bit, 8 data bits, stop bit
constexpr int kSerialAnswerBytes = 2;
constexpr double kUsbFrameSeconds = 0.001;

// One frame of `bytes` as output reports, with the pauses between them.
double HidFrameSeconds(int bytes, int reportBytes, int programBaud)
{
    const int perReport = reportBytes - 1;
    // Rounded up: 130 bytes in 65-byte reports, 64 of them data, give (130 + 63) / 64 = 3 reports,
    // with 2 pauses between them.
    const int reports = (bytes + perReport - 1) / perReport;
    double seconds = reports * kUsbFrameSeconds;
    for (int i = 0; i + 1 < reports; ++i)
        seconds += std::chrono::duration<double>(HidPauseAfterReport(i, programBaud)).count();
    return seconds;
}

} // namespace

std::optional<double> WireSeconds(const UpdatePlan& plan, int programBaud)
{
    if (plan.frames <= 0 || plan.frameBytes <= 0)
        return std::nullopt;
    if (plan.link == LinkKind::Serial && plan.lineBaud > 0)
        return (static_cast<double>(plan.frames) * (plan.frameBytes + kSerialAnswerBytes) + plan.endFrameBytes) *
               kBitsPerByte / plan.lineBaud;
    // A length above 1 leaves room for data in each report, so HidFrameSeconds cannot divide by
    // zero.
    if (plan.link == LinkKind::Hid && plan.reportBytes > 1)
        return plan.frames * (HidFrameSeconds(plan.frameBytes, plan.reportBytes, programBaud) + kUsbFrameSeconds) +
               HidFrameSeconds(plan.endFrameBytes, plan.reportBytes, programBaud);
    return std::nullopt;
}
