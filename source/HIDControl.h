// SPDX-License-Identifier: MIT
#pragma once
// The USB HID link to the UPS. It opens the matched device three times, as the dialog's
// calls expect: a handle for the report lengths, one for writing and one for reading. A
// time-out closes only the handle that timed out; the other side keeps working and the
// closed side fails until the next OpenDevice.

#include "HidDevice.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The pause after output report `index` (from 0) of a frame before the next one: the UPS
// needs time to take each report off its endpoint, less when it programs at 9600 baud.
std::chrono::milliseconds HidPauseAfterReport(int index, int programBaud);

class CHIDControl {
public:
    // The buffers the reports pass through.
    static constexpr std::size_t kInputReportCapacity = 65;
    static constexpr std::size_t kOutputReportCapacity = 128;
    static constexpr std::chrono::milliseconds kWriteTimeout{2000};
    static constexpr std::chrono::milliseconds kReadTimeout{3000};

    CHIDControl();
    virtual ~CHIDControl();
    CHIDControl(const CHIDControl&) = delete;
    CHIDControl& operator=(const CHIDControl&) = delete;

    void SetBus(IHidBus* bus) { m_bus = bus; }
    // The operator log; called from whichever thread uses the link.
    void SetLog(std::function<void(const std::string&)> log) { m_log = std::move(log); }
    // The waits for one written and one read report; tests shorten them.
    void SetTimeouts(std::chrono::milliseconds write, std::chrono::milliseconds read)
    {
        m_writeTimeout = write;
        m_readTimeout = read;
    }

    // The first device in enumeration order that is the UPS by the rule of HidUpsRule.h.
    // Closes what an earlier call left open.
    bool OpenDevice(int vendorId, int productId);
    bool IsAttached() const { return m_bAttached; }
    // The device the last OpenDevice took, and the others that matched as well (the first
    // in enumeration order is taken).
    const std::string& OpenedPath() const { return m_path; }
    const std::vector<std::string>& OtherMatches() const { return m_otherMatches; }
    // The output report length of the device the last OpenDevice took, its report ID included.
    std::size_t OutputReportLength() const { return m_Caps.OutputReportByteLength; }
    // Any handle of the device is still open.
    bool IsOpen() const { return m_hDevice || m_hWrite || m_hRead; }
    // The data as output reports of OutputReportByteLength, zero padded, paced for the UPS.
    bool WriteData(const char* data, int length);
    // The reply up to and including its CR, then a zero, never more than capacity bytes.
    // A reply that does not fit fails. count gets the byte count of the last report read.
    bool ReadData(char* buffer, std::size_t capacity, std::uint32_t* count);
    void CloseDevice();
    // Opens again the write or read side that a time-out closed, on the device the last
    // OpenDevice matched. True when both sides are open afterwards.
    bool ReopenClosedHandles();

    // Safe from any thread: makes a wait in progress in WriteData or ReadData end now as a
    // failure, without a line of its own and without closing a handle, and every later
    // one too, until the next OpenDevice.
    void Interrupt() { m_interrupt.Raise(); }
    // Interrupt was called since the last OpenDevice: a failed wait was asked to end.
    bool Interrupted() const { return m_interrupt.IsRaised(); }

protected:
    struct Caps {
        std::size_t InputReportByteLength = 0;
        std::size_t OutputReportByteLength = 0;
    };

    bool OpenReadHandle(const std::string& path);
    // A handle of the matched device whose waits the interrupt ends; nullptr when it cannot
    // be opened.
    std::unique_ptr<IHidDevice> OpenHandle(const std::string& path);
    std::chrono::milliseconds PauseAfterReport(int index) const;
    void Log(const std::string& line) const;
    void LogNumber(int value) const;

    IHidBus* m_bus = nullptr;
    std::function<void(const std::string&)> m_log;
    std::chrono::milliseconds m_writeTimeout = kWriteTimeout;
    std::chrono::milliseconds m_readTimeout = kReadTimeout;

    // Declared before the handles, which hold it until they close.
    CWaitInterrupt m_interrupt;
    Caps m_Caps;
    std::string m_path;                    // of the matched device
    std::vector<std::string> m_otherMatches;
    std::unique_ptr<IHidDevice> m_hDevice; // for the report lengths
    std::unique_ptr<IHidDevice> m_hWrite;
    std::unique_ptr<IHidDevice> m_hRead;
    std::uint8_t m_InputReport[kInputReportCapacity] = {};
    std::uint32_t m_dwBytesRead = 0;
    bool m_bAttached = false;
};
