// SPDX-License-Identifier: MIT
#include "ProgressLine.h"

#include <cmath>
#include <cstdio>

// Turns transfer figures into one line of text, and seconds into m:ss or h:mm:ss.
// FormatProgressLine appends part after part at offset n, leaves out those with no known figure,
// and uses FormatDuration for both the elapsed and the remaining time.
std::string FormatDuration(double seconds)
{
    // Rounding comes before the split, so 59.6 gives 1:00 and not 0:60; negative values and NaN
    // fail the comparison and give 0.
    const long total = seconds > 0 ? std::lround(seconds) : 0;
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

std::string FormatProgressLine(const ProgressFigures& f)
{
    char text[160];
    int n = std::snprintf(text, sizeof text, "%3d %%  frame %d", f.percent, f.frames);
    if (f.totalFrames > 0)
        n += std::snprintf(text + n, sizeof text - n, " of %d", f.totalFrames);
    n += std::snprintf(text + n, sizeof text - n, "  %.1f", static_cast<double>(f.bytes) / 1024);
    if (f.totalBytes > 0)
        n += std::snprintf(text + n, sizeof text - n, " of %.1f", static_cast<double>(f.totalBytes) / 1024);
    n += std::snprintf(text + n, sizeof text - n, " KiB");
    // A rate and an estimate only once there is something to go by.
    const bool measured = f.elapsedSeconds >= 1 && f.bytes > 0;
    const double rate = measured ? static_cast<double>(f.bytes) / f.elapsedSeconds : 0;
    if (measured)
        n += std::snprintf(text + n, sizeof text - n, "  %.1f KiB/s", rate / 1024);
    n += std::snprintf(text + n, sizeof text - n, "  %s", FormatDuration(f.elapsedSeconds).c_str());
    // The division is sound because measured implies a rate above zero. With 1024 of 3072 bytes
    // after 2 seconds the rate is 512, and the 2048 left give 0:04.
    if (measured && f.totalBytes > f.bytes)
        n += std::snprintf(text + n, sizeof text - n, "  ETA %s",
                           FormatDuration(static_cast<double>(f.totalBytes - f.bytes) / rate).c_str());
    if (f.resends > 0)
        std::snprintf(text + n, sizeof text - n, "  %d re-sent", f.resends);
    return text;
}
