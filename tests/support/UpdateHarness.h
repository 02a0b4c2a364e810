// SPDX-License-Identifier: MIT
#pragma once
// A dialog on in-memory controls wired to a simulated UPS: on a pseudo-terminal mapped to
// COM1, or on the simulated HID bus.

#include "FirmwareFactory.h"
#include "HidUpsSim.h"
#include "PtyUpsServer.h"
#include "UpdateEvent.h"

#include <gtest/gtest.h>

#include <memory>

enum class Link { Serial, Hid };

struct UpdateOptions {
    UpdateOptions() = default;
    UpdateOptions(UpsFaults f) : faults(std::move(f)) {} // NOLINT: a fault set alone is the common case
    UpsFaults faults;
    std::string flashCommand = "IAP#";
    std::string programRate = "9600";
    IFileReader* reader = nullptr; // the dialog's; the system's when none
    // The serial line has a speed: bytes take their time on it, and bytes at another speed
    // than the UPS listens at arrive garbled (PtyUpsOptions::modelLineSpeed).
    bool lineSpeed = false;
    // After an update broken off, the bootloader listens at COMMUNICATBDRATE, not PROGRAMBDRATE.
    bool resumeAtCommunication = false;
    // The version of the firmware the UPS runs before the update; none when empty.
    std::string installedVersion;
};

// The simulated UPS for this layout and these options, as the harness sets it up.
UpsSettings SimulatedUpsSettings(const FirmwareLayout& layout, const UpdateOptions& options);

// A flash holding "KVER:" and the version, NUL-ended, at `address`.
CUpsFlash FlashWithVersion(std::uint32_t address, const std::string& version);

// The lines from `first` on, `count` of them at most; empty when `first` is not there.
std::vector<std::string> LinesFrom(const std::vector<std::string>& lines, const std::string& first, std::size_t count);

// The flash holds every firmware byte at its address.
::testing::AssertionResult FlashMatches(const CUpsFlash& flash, const Firmware& firmware);
// Records of the image a transfer sends for this layout (one data frame each), found by
// preparing it once.
int RecordCount(const FirmwareLayout& layout);

// The lines that follow a failed RS232 transfer.
extern const std::vector<std::string> kTransferHelpLines;

struct UpdateHarness;
// The state a failed or cancelled transfer leaves: progress reset, "File" enabled, "Update
// Firmware" disabled, the link closed, and no update completed on the UPS.
void ExpectFailedTransferState(const UpdateHarness& s);

struct UpdateHarness {
    UpdateHarness(Link link, const FirmwareLayout& layout, UpdateOptions options = {});

    // "File" with the firmware, then "Update Firmware", then wait for the worker.
    void ChooseFirmware();
    void PressUpdate();
    void RunUpdate();

    // How the update ended, from what the dialog reported.
    UpdateStatus Outcome() const;
    bool Succeeded() const;
    // The flash holds every firmware byte at its address.
    ::testing::AssertionResult FlashMatchesFirmware() const;
    std::vector<std::string> Log() const { return h->backend.LogLines(); }
    UpsResults Results() const;
    CUpsFlash Flash() const;
    bool LinkOpen() const;

    Link link;
    FirmwareLayout layout;
    TempFolder work;
    Firmware firmware;
    std::unique_ptr<CPtyUpsServer> ups; // serial
    CHidUpsSim hidBus;
    CHidUps* hidUps = nullptr; // HID
    std::unique_ptr<DialogHarness> h;
};
