// SPDX-License-Identifier: MIT
#pragma once
#include <string>
#include <string_view>

// Text that came from outside (a UPS's answer, a device path, a NUT value, a process name)
// made safe to show on one line of a log, a terminal or a log file: it can neither start a
// line of its own nor send an escape sequence to a terminal. Printable ASCII and well-formed
// UTF-8 pass unchanged; CR, LF and TAB become \r, \n and \t; every other control byte
// (C0, DEL, the C1 range in either form) and every byte of malformed UTF-8 becomes \xNN;
// a backslash becomes \\ so that an escape in the output always means one in the input.
std::string EscapeControlText(std::string_view text);
