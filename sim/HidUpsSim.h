// SPDX-License-Identifier: MIT
#pragma once
// A HID bus of simulated devices, for tests, benchmarks and demos. Each device has
// unnumbered reports (byte 0 the report ID 0) and records every output report with the time
// it arrived. What a device does with an output report is up to its owner: the simulated
// UPS (AddUps) or a test's own handler.

#include "HidDevice.h"
#include "UpsDevice.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

struct SimOutputReport {
    std::chrono::steady_clock::time_point time; // when the report arrived
    std::vector<std::uint8_t> report;           // as written, report ID first
};

class CSimHidDevice : public std::enable_shared_from_this<CSimHidDevice> {
public:
    using Clock = std::chrono::steady_clock;
    using OutputHandler = std::function<void(std::span<const std::uint8_t> data, Clock::time_point arrival)>;

    CSimHidDevice(HidDeviceInfo info, std::size_t inputReportLength, std::size_t outputReportLength);
    CSimHidDevice(const CSimHidDevice&) = delete;
    CSimHidDevice& operator=(const CSimHidDevice&) = delete;

    const HidDeviceInfo& Info() const { return m_info; }
    std::size_t InputReportLength() const { return m_inputLength; }
    std::size_t OutputReportLength() const { return m_outputLength; }

    // Called on the writer's thread with the data bytes of each output report (report ID
    // left out). It may answer with SendInput.
    void OnOutput(OutputHandler handler);
    // The bytes as input reports to every open handle: report ID 0, the data split over
    // as many reports as it takes, the last one zero padded. With a delay the reports
    // become readable only then.
    void SendInput(std::span<const std::uint8_t> bytes, std::chrono::milliseconds delay = {});
    void SendInput(const std::string& text, std::chrono::milliseconds delay = {});

    // Every output report so far, in arrival order.
    std::vector<SimOutputReport> OutputReports() const;
    // Waits until at least `count` output reports have arrived; false at the time-out.
    bool WaitForOutputReports(std::size_t count, std::chrono::milliseconds timeout) const;
    void ClearOutputReports();

    // Faults of the link itself.
    void SetWritesStall(bool stall);     // written reports are never confirmed
    void RefuseOpen(std::string reason); // Open fails with this reason; empty opens again
    void Unplug();                       // gone from the bus; open handles fail at once
    void Replug();                       // back on the bus; handles must be opened anew

    // Handles open now, and opened in all.
    std::size_t OpenHandles() const;
    std::size_t OpensInAll() const;

private:
    friend class CHidUpsSim;
    class Handle;
    struct PendingReport {
        Clock::time_point due;
        std::vector<std::uint8_t> report;
    };
    struct HandleQueue {
        std::vector<PendingReport> reports;
        bool closed = false;
    };

    std::unique_ptr<IHidDevice> Open(std::string& whyNot);
    bool Write(const std::uint8_t* report, std::size_t length, std::chrono::milliseconds timeout,
               const CWaitInterrupt* interrupt, int& error);
    int Read(HandleQueue& queue, std::uint8_t* report, std::size_t capacity, std::chrono::milliseconds timeout,
             const CWaitInterrupt* interrupt, int& error);
    // Every wait on the device looks again at what it waits for.
    void Wake();
    void Close(HandleQueue& queue);
    bool Present() const;

    const HidDeviceInfo m_info;
    const std::size_t m_inputLength;
    const std::size_t m_outputLength;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    OutputHandler m_handler;
    std::vector<SimOutputReport> m_outputReports;
    std::vector<std::shared_ptr<HandleQueue>> m_handles;
    std::size_t m_opens = 0;
    bool m_writesStall = false;
    bool m_unplugged = false;
    std::string m_refuseOpen;
};

// The UPS's programmer (CUpsDevice) behind a simulated HID device: each output report's
// data goes to it, its answers come back as input reports after the delay it asks for, and
// its hang-up unplugs the device.
class CHidUps {
public:
    CHidUps(CSimHidDevice& device, UpsSettings settings);
    ~CHidUps();
    CHidUps(const CHidUps&) = delete;
    CHidUps& operator=(const CHidUps&) = delete;

    CSimHidDevice& Device() { return m_device; }

    // Copies, safe while the link is in use.
    UpsResults Results() const;
    CUpsFlash Flash() const;
    // Waits until `done` holds for the results (checked after every report) or the device
    // hung up; false when the time ran out first.
    bool WaitUntil(const std::function<bool(const UpsResults&)>& done, std::chrono::milliseconds timeout) const;
    // The end frame arrived or the device hung up.
    bool WaitForEnd(std::chrono::milliseconds timeout) const;

    // Called on the writer's thread after each message, with the lock held: keep it short.
    void SetObserver(std::function<void(const UpsMessage&)> observer);
    // The faults from now on, for a later run against the same UPS.
    void SetFaults(const UpsFaults& faults);
    // After a hang-up: plugged in again, the programmer as it was left.
    void Replug();

private:
    struct Core;
    CSimHidDevice& m_device;
    std::shared_ptr<Core> m_core;
};

class CHidUpsSim : public IHidBus {
public:
    // The demo device's identity (samples/IAPConfigFile.ini) and a release number above 1.
    static constexpr std::uint16_t kVendorId = 0x0665;
    static constexpr std::uint16_t kProductId = 0x5161;
    static constexpr std::uint16_t kReleaseNumber = 0x0200;

    CHidUpsSim();
    ~CHidUpsSim() override;

    // A simulated UPS with 65-byte reports, added after the devices already on the bus.
    CHidUps& AddUps(UpsSettings settings, std::uint16_t vendorId = kVendorId, std::uint16_t productId = kProductId,
                    std::uint16_t releaseNumber = kReleaseNumber);

    // A device with 65-byte input and output reports and no answer of its own; the first
    // device added comes first in enumeration order.
    CSimHidDevice& AddDevice(std::uint16_t vendorId, std::uint16_t productId, std::uint16_t releaseNumber,
                             std::size_t inputReportLength = 65, std::size_t outputReportLength = 65);

    std::vector<HidDeviceInfo> Enumerate() override;
    std::unique_ptr<IHidDevice> Open(const std::string& path) override;
    std::string OpenError() const override;
    // As sysfs shows them: known without opening the device, even one that refuses opens.
    std::optional<HidReportSizes> ReportSizes(const std::string& path) override;

private:
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<CSimHidDevice>> m_devices;
    std::vector<std::unique_ptr<CHidUps>> m_ups;
    std::string m_openError;
};
