#pragma once
// A dialog on in-memory controls whose COM1 is a simulated UPS on a pseudo-terminal.

#include "FirmwareFactory.h"
#include "PtyUpsServer.h"

#include <gtest/gtest.h>

#include <memory>

struct SerialUpdateHarness {
    explicit SerialUpdateHarness(const FirmwareLayout& layout, UpsFaults faults = {},
                                 const std::string& flashCommand = "IAP#");

    // "File" with the firmware, then "Update Firmware", then wait for the worker.
    void ChooseFirmware();
    void PressUpdate();
    void RunUpdate();

    bool Succeeded() const;
    // The flash holds every firmware byte at its address.
    ::testing::AssertionResult FlashMatchesFirmware() const;
    std::vector<std::string> Log() const { return h->backend.LogLines(); }

    FirmwareLayout layout;
    TempFolder work;
    Firmware firmware;
    std::unique_ptr<CPtyUpsServer> ups;
    std::unique_ptr<DialogHarness> h;
};
