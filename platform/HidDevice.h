#pragma once
// The HID device layer under CHIDControl: enumerate, open, report lengths, one output
// report written, one input report read. Reports use the Windows layout: byte 0 is the
// report ID (0 for unnumbered reports) and the lengths count it.
// (Interface fixed by the dialog; the HID work may extend it.)

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct HidDeviceInfo {
    std::string path;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t releaseNumber = 0; // bcdDevice
};

class IHidDevice {
public:
    virtual ~IHidDevice() = default;
    virtual std::size_t InputReportLength() const = 0;
    virtual std::size_t OutputReportLength() const = 0;
    // True when the whole report went out within the time-out.
    virtual bool WriteReport(const std::uint8_t* report, std::size_t length, std::chrono::milliseconds timeout) = 0;
    // Bytes stored (report ID included), 0 on time-out, -1 on error.
    virtual int ReadReport(std::uint8_t* report, std::size_t capacity, std::chrono::milliseconds timeout) = 0;
};

class IHidBus {
public:
    virtual ~IHidBus() = default;
    virtual std::vector<HidDeviceInfo> Enumerate() = 0;
    virtual std::unique_ptr<IHidDevice> Open(const std::string& path) = 0;
};

// A bus with no devices, for faces that have no HID access.
class CNoHidBus : public IHidBus {
public:
    std::vector<HidDeviceInfo> Enumerate() override { return {}; }
    std::unique_ptr<IHidDevice> Open(const std::string&) override { return nullptr; }
};
