// SPDX-License-Identifier: MIT
#include "ProgressLine.h"

#include <cmath>
#include <cstdio>

// Turns transfer figures into text and a time estimate. One test, Measured(), decides whether a
// rate means anything, and both the rate and the estimate depend on it. SecondsLeft() returns a
// number, so that each caller chooses how to show an unknown or finished state, and
// FormatDuration() rounds to whole seconds before splitting them: 59.6 becomes 1:00, not 0:60.
std::string FormatDuration(double seconds)
{
    const long total = seconds > 0 ? std::lround(seconds) : 0;
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

namespace {
// Also keeps the divisions by elapsed time and by rate away from zero.
bool Measured(const ProgressFigures& f) { return f.elapsedSeconds >= 1 && f.bytes > 0; }
} // namespace

double SecondsLeft(const ProgressFigures& f)
{
    if (!Measured(f) || f.totalBytes <= 0)
        return -1;
    const double rate = static_cast<double>(f.bytes) / f.elapsedSeconds;
    // For example, 4096 of 16384 bytes in 8 s is 512 bytes/s, so 12288 remaining bytes give 24 s.
    return f.totalBytes > f.bytes ? static_cast<double>(f.totalBytes - f.bytes) / rate : 0;
}

std::string FormatProgressLine(const ProgressFigures& f)
{
    char text[160];
    // n is the offset where the next piece starts, over the previous piece's terminating null.
    int n = std::snprintf(text, sizeof text, "%3d %%  frame %d", f.percent, f.frames);
    if (f.totalFrames > 0)
        n += std::snprintf(text + n, sizeof text - n, " of %d", f.totalFrames);
    n += std::snprintf(text + n, sizeof text - n, "  %.1f", static_cast<double>(f.bytes) / 1024);
    if (f.totalBytes > 0)
        n += std::snprintf(text + n, sizeof text - n, " of %.1f", static_cast<double>(f.totalBytes) / 1024);
    n += std::snprintf(text + n, sizeof text - n, " KiB");
    // A rate and an estimate only once there is something to go by.
    if (Measured(f))
        n += std::snprintf(text + n, sizeof text - n, "  %.1f KiB/s",
                           static_cast<double>(f.bytes) / f.elapsedSeconds / 1024);
    n += std::snprintf(text + n, sizeof text - n, "  %s", FormatDuration(f.elapsedSeconds).c_str());
    // Strictly above zero, so the ETA disappears both when unknown (-1) and when everything is
    // acknowledged (0).
    if (const double left = SecondsLeft(f); left > 0)
        n += std::snprintf(text + n, sizeof text - n, "  ETA %s", FormatDuration(left).c_str());
    if (f.resends > 0)
        std::snprintf(text + n, sizeof text - n, "  %d re-sent", f.resends);
    return text;
}
