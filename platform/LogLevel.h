// SPDX-License-Identifier: MIT
#pragma once
// How much a log line weighs, set where the line is logged: a face that shows less than the
// whole log (korvan-cli --quiet) or labels the lines (--json) goes by this, never by the
// wording, which a UPS's answer or a device path can take any form of.
enum class LogLevel {
    Info,    // what happened: the steps, the frames, the answers
    Warning, // something the operator should look at; the work went on
    Error,   // why the work stopped, and what state it left the UPS in
};

// "info", "warning", "error": the level's name in JSON.
inline const char* LogLevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Warning: return "warning";
    case LogLevel::Error: return "error";
    case LogLevel::Info: break;
    }
    return "info";
}
