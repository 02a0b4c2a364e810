// SPDX-License-Identifier: MIT
#pragma once
#include <string>

// What the live progress line shows while frames go out.
struct ProgressFigures {
    int percent = 0;           // the dialog's percentage, as its label shows it
    int frames = 0;            // frames the UPS acknowledged
    int totalFrames = 0;       // records in the image; 0 when not known
    long long bytes = 0;       // image data acknowledged
    long long totalBytes = 0;  // image data in all; 0 when not known
    double elapsedSeconds = 0; // since the first frame
    int resends = 0;
};

// Seconds still to go at the rate so far; negative while there is nothing to go by (under a
// second, nothing acknowledged yet, or the size not known).
double SecondsLeft(const ProgressFigures& figures);

// e.g. " 42 %  frame 433 of 1030  6.8 of 16.1 KiB  0.6 KiB/s  0:11  ETA 0:15"
std::string FormatProgressLine(const ProgressFigures& figures);
// "m:ss", or "h:mm:ss" from an hour on.
std::string FormatDuration(double seconds);
