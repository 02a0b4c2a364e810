// SPDX-License-Identifier: MIT
#pragma once
// What to do when a device cannot be had: one line for the operator, from what the system
// says of it now. The update's hints and korvan-cli --doctor give the same advice.

#include <string>

// This user (effective or supplementary groups) belongs to group `gid`.
bool MemberOfGroup(unsigned gid);

// One of Network UPS Tools' own daemons or drivers (upsd, usbhid-ups, nutdrv_qx, ...).
bool IsNutProgram(const std::string& name);

// For a program found holding the port: how to get it out of the way.
std::string AdviceForHolder(const std::string& program);

// "add your user to the dialout group (sudo usermod -aG dialout "$USER"), then log in again";
// for root's group, or no group, what grants a device without it: root's group hands out far
// more than one port.
std::string JoinGroupAdvice(const std::string& group);

// A character device the kernel runs as a terminal (serial ports, USB-serial adapters,
// pseudo-terminals); /dev/null and regular files are not.
bool IsTerminalDevice(const std::string& path);

// For a device this user may not open: which group to join, when a group would do.
std::string AccessAdvice(const std::string& path);

// Why `path` (a serial device) could not be opened and what to do, as far as the system
// shows it: missing, no permission, not a serial port, held by another program. Empty when nothing is seen.
std::string DiagnoseSerialDevice(const std::string& path);
