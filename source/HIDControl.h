#pragma once
// The USB HID link to the UPS.
// (Interface fixed by the dialog; the HID work fills in the implementation.)

#include "HidDevice.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CHIDControl {
public:
    CHIDControl();
    virtual ~CHIDControl();

    void SetBus(IHidBus* bus) { m_bus = bus; }
    // The operator log; called from whichever thread uses the link.
    void SetLog(std::function<void(const std::string&)> log) { m_log = std::move(log); }

    bool OpenDevice(int vendorId, int productId);
    bool IsAttached() const { return m_bAttached; }
    bool WriteData(const char* data, int length);
    // The reply up to and including its CR, then a zero, never more than capacity bytes.
    bool ReadData(char* buffer, std::size_t capacity, std::uint32_t* count);
    void CloseDevice();

protected:
    IHidBus* m_bus = nullptr;
    std::function<void(const std::string&)> m_log;
    bool m_bAttached = false;
};
