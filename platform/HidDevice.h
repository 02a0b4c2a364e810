// SPDX-License-Identifier: MIT
#pragma once
// The HID device layer under CHIDControl: enumerate, open, report lengths, one output
// report written, one input report read. Reports use the Windows layout: byte 0 is the
// report ID (0 for unnumbered reports) and the lengths count it.

#include "WaitInterrupt.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct HidDeviceInfo {
    std::string path;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t releaseNumber = 0; // bcdDevice
};

struct HidReportSizes {
    std::size_t input = 0;
    std::size_t output = 0;
};

// One open handle on a device. Each handle sees every input report that arrives while it
// is open, as a handle of the platform's HID class does.
class IHidDevice {
public:
    virtual ~IHidDevice() = default;
    // Longest report of each kind plus the report-ID byte; 0 when the device has none.
    virtual std::size_t InputReportLength() const = 0;
    virtual std::size_t OutputReportLength() const = 0;
    // True when the whole report went out within the time-out.
    virtual bool WriteReport(const std::uint8_t* report, std::size_t length, std::chrono::milliseconds timeout) = 0;
    // Bytes stored (report ID included), 0 on time-out, -1 on error.
    virtual int ReadReport(std::uint8_t* report, std::size_t capacity, std::chrono::milliseconds timeout) = 0;
    // The errno value of the last failed transfer: ETIMEDOUT after a time-out, ECANCELED
    // when the interrupt ended the wait.
    virtual int LastError() const { return ETIMEDOUT; }
    // From now on WriteReport and ReadReport also end, failing with ECANCELED, while
    // `interrupt` is raised; it outlives the handle.
    virtual void SetInterrupt(CWaitInterrupt& interrupt) = 0;
};

class IHidBus {
public:
    virtual ~IHidBus() = default;
    // The present devices in a stable order.
    virtual std::vector<HidDeviceInfo> Enumerate() = 0;
    // nullptr when the device cannot be opened; OpenError() then says why.
    virtual std::unique_ptr<IHidDevice> Open(const std::string& path) = 0;
    virtual std::string OpenError() const { return "cannot be opened"; }
    // A device's report lengths (report-ID byte counted) without keeping it open; nullopt
    // when they cannot be read, OpenError() then says why.
    virtual std::optional<HidReportSizes> ReportSizes(const std::string& path)
    {
        const std::unique_ptr<IHidDevice> device = Open(path);
        if (!device)
            return std::nullopt;
        return HidReportSizes{device->InputReportLength(), device->OutputReportLength()};
    }
};

// A bus with no devices, for faces that have no HID access.
class CNoHidBus : public IHidBus {
public:
    std::vector<HidDeviceInfo> Enumerate() override { return {}; }
    std::unique_ptr<IHidDevice> Open(const std::string&) override { return nullptr; }
};
