// SPDX-License-Identifier: MIT
#include "HidUpsSim.h"

#include <algorithm>
#include <cerrno>

// One open handle: its own queue of input reports, as every handle of a HID device sees
// every input report.
class CSimHidDevice::Handle : public IHidDevice {
public:
    Handle(std::shared_ptr<CSimHidDevice> device, std::shared_ptr<HandleQueue> queue)
        : m_device(std::move(device)), m_queue(std::move(queue))
    {
    }
    // The waker goes first, while its interrupt is still in use; Close then takes the queue off
    // the device's list, so later input is no longer copied into it. The interrupt is held as a
    // plain pointer and must outlive the handle.
    ~Handle() override
    {
        if (m_interrupt)
            m_interrupt->RemoveWaker(m_waker);
        m_device->Close(*m_queue);
    }

    std::size_t InputReportLength() const override { return m_device->InputReportLength(); }
    std::size_t OutputReportLength() const override { return m_device->OutputReportLength(); }
    bool WriteReport(const std::uint8_t* report, std::size_t length, std::chrono::milliseconds timeout) override
    {
        return m_device->Write(report, length, timeout, m_interrupt, m_lastError);
    }
    int ReadReport(std::uint8_t* report, std::size_t capacity, std::chrono::milliseconds timeout) override
    {
        return m_device->Read(*m_queue, report, capacity, timeout, m_interrupt, m_lastError);
    }
    int LastError() const override { return m_lastError; }
    // The device's waits sleep on its condition variable: the interrupt wakes it as an
    // arriving report would.
    void SetInterrupt(CWaitInterrupt& interrupt) override
    {
        if (m_interrupt)
            m_interrupt->RemoveWaker(m_waker);
        m_interrupt = &interrupt;
        // The waker holds the device and not the handle, so it does not depend on the handle's
        // lifetime. A handle has one waker at most: the earlier one is removed above, before its
        // id is overwritten here and could no longer be used to remove it.
        m_waker = interrupt.AddWaker([device = m_device] { device->Wake(); });
    }

private:
    std::shared_ptr<CSimHidDevice> m_device;
    std::shared_ptr<HandleQueue> m_queue;
    int m_lastError = 0;
    CWaitInterrupt* m_interrupt = nullptr;
    CWaitInterrupt::WakerId m_waker = 0;
};

namespace {
// A handle nobody reads keeps only the newest reports, like the kernel's per-reader buffer.
constexpr std::size_t kQueuedReportsPerHandle = 64;
} // namespace

CSimHidDevice::CSimHidDevice(HidDeviceInfo info, std::size_t inputReportLength, std::size_t outputReportLength)
    : m_info(std::move(info)), m_inputLength(inputReportLength), m_outputLength(outputReportLength)
{
}

// Replaces the handler for later writes. A write that has already copied the old one may still
// call it after this returns, so whatever a handler captures must last that long.
void CSimHidDevice::OnOutput(OutputHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

void CSimHidDevice::SendInput(const std::string& text, std::chrono::milliseconds delay)
{
    SendInput(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), delay);
}

// Copies the bytes into the queue of each open handle as whole reports. With 65-byte reports each
// carries 64 data bytes: 100 bytes make two reports, the second with 36 data bytes and 28 zeros.
// Empty data sends nothing, and neither does a report length of 0 or 1, which leaves no room after
// the report ID.
void CSimHidDevice::SendInput(std::span<const std::uint8_t> bytes, std::chrono::milliseconds delay)
{
    const std::size_t perReport = m_inputLength > 1 ? m_inputLength - 1 : 0;
    if (perReport == 0 || bytes.empty()) {
        return;
    }
    // The delay is not slept here: the reports are queued at once with a common due time, and Read
    // holds them back until then.
    const Clock::time_point due = Clock::now() + delay;
    std::lock_guard lock(m_mutex);
    for (std::size_t offset = 0; offset < bytes.size(); offset += perReport) {
        PendingReport pending{due, std::vector<std::uint8_t>(m_inputLength, 0)};
        const std::size_t n = std::min(perReport, bytes.size() - offset);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), n, pending.report.begin() + 1);
        for (const auto& queue : m_handles) {
            auto& reports = queue->reports;
            // A queue stays sorted by due time because Read looks at its front alone. upper_bound
            // puts a report behind those due at the same moment, so the reports of one call keep
            // their order, while a short delay can overtake a longer one sent earlier.
            const auto at = std::upper_bound(reports.begin(), reports.end(), due,
                                             [](Clock::time_point t, const PendingReport& r) { return t < r.due; });
            reports.insert(at, pending);
            if (reports.size() > kQueuedReportsPerHandle) {
                reports.erase(reports.begin());
            }
        }
    }
    m_changed.notify_all();
}

std::vector<SimOutputReport> CSimHidDevice::OutputReports() const
{
    std::lock_guard lock(m_mutex);
    return m_outputReports;
}

// The count covers the reports kept since the last ClearOutputReports, so after a clear it starts
// from zero again.
bool CSimHidDevice::WaitForOutputReports(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_outputReports.size() >= count; });
}

void CSimHidDevice::ClearOutputReports()
{
    std::lock_guard lock(m_mutex);
    m_outputReports.clear();
}

void CSimHidDevice::SetWritesStall(bool stall)
{
    std::lock_guard lock(m_mutex);
    m_writesStall = stall;
    // Writers held by the stall go on as soon as it is lifted; without the notify they would do so
    // only when their time-out ends.
    m_changed.notify_all();
}

void CSimHidDevice::RefuseOpen(std::string reason)
{
    std::lock_guard lock(m_mutex);
    m_refuseOpen = std::move(reason);
}

// Wakes blocked readers and writers, which then fail with ENODEV. Queued reports are kept, but
// Read checks for the unplugged state first and hands none of them out meanwhile.
void CSimHidDevice::Unplug()
{
    std::lock_guard lock(m_mutex);
    m_unplugged = true;
    m_changed.notify_all();
}

void CSimHidDevice::Replug()
{
    std::lock_guard lock(m_mutex);
    m_unplugged = false;
}

bool CSimHidDevice::Present() const
{
    std::lock_guard lock(m_mutex);
    return !m_unplugged;
}

std::size_t CSimHidDevice::OpenHandles() const
{
    std::lock_guard lock(m_mutex);
    return m_handles.size();
}

std::size_t CSimHidDevice::OpensInAll() const
{
    std::lock_guard lock(m_mutex);
    return m_opens;
}

// The device must be owned by a shared_ptr, or shared_from_this throws. The handle shares
// ownership of both the device and its queue. The queue starts empty, so a handle sees no input
// sent before it was opened.
std::unique_ptr<IHidDevice> CSimHidDevice::Open(std::string& whyNot)
{
    std::lock_guard lock(m_mutex);
    if (m_unplugged) {
        whyNot = "No such device";
        return nullptr;
    }
    if (!m_refuseOpen.empty()) {
        whyNot = m_refuseOpen;
        return nullptr;
    }
    auto queue = std::make_shared<HandleQueue>();
    m_handles.push_back(queue);
    ++m_opens;
    return std::make_unique<Handle>(shared_from_this(), std::move(queue));
}

void CSimHidDevice::Close(HandleQueue& queue)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_handles, [&](const auto& q) { return q.get() == &queue; });
}

// The lock matters: a waiter holds it from its check of the interrupt until it sleeps, so the
// notify cannot fall in between and be lost.
void CSimHidDevice::Wake()
{
    std::lock_guard lock(m_mutex);
    m_changed.notify_all();
}

bool CSimHidDevice::Write(const std::uint8_t* report, std::size_t length, std::chrono::milliseconds timeout,
                          const CWaitInterrupt* interrupt, int& error)
{
    // Taken before the lock and any stall, so the time recorded and passed to the handler is that
    // of the call, not of the end of the wait.
    const Clock::time_point arrived = Clock::now();
    const auto interrupted = [interrupt] { return interrupt && interrupt->IsRaised(); };
    OutputHandler handler;
    {
        std::unique_lock lock(m_mutex);
        if (m_writesStall) {
            // The result of the wait is not needed, as the state is checked again below. The order
            // of those checks decides which error wins: interrupted, unplugged, still stalled, bad
            // length.
            m_changed.wait_for(lock, timeout, [&] { return m_unplugged || !m_writesStall || interrupted(); });
        }
        if (interrupted()) {
            error = ECANCELED;
            return false;
        }
        if (m_unplugged) {
            error = ENODEV;
            return false;
        }
        if (m_writesStall) {
            error = ETIMEDOUT;
            return false;
        }
        // A length of 0 must be refused here: the handler gets length - 1 bytes, which would wrap
        // round to a huge size.
        if (length == 0 || length > m_outputLength) {
            error = EINVAL;
            return false;
        }
        m_outputReports.push_back({arrived, std::vector<std::uint8_t>(report, report + length)});
        // Copied under the lock because OnOutput may replace it at the same time. SendInput locks
        // the same mutex, which one thread cannot take twice, so the call has to wait until this
        // block ends.
        handler = m_handler;
        m_changed.notify_all();
    }
    // Outside the lock: the handler answers through SendInput.
    if (handler) {
        handler(std::span(report + 1, length - 1), arrived);
    }
    return true;
}

// Returns the number of bytes stored, 0 at the time-out or -1 on failure, with the error code set
// in the last two cases. A due report is looked for before the deadline is, so a time-out of 0
// still fetches one that is ready. A successful read leaves the error as it was.
int CSimHidDevice::Read(HandleQueue& queue, std::uint8_t* report, std::size_t capacity,
                        std::chrono::milliseconds timeout, const CWaitInterrupt* interrupt, int& error)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (interrupt && interrupt->IsRaised()) {
            error = ECANCELED;
            return -1;
        }
        if (m_unplugged) {
            error = ENODEV;
            return -1;
        }
        const Clock::time_point now = Clock::now();
        if (!queue.reports.empty() && queue.reports.front().due <= now) {
            const std::vector<std::uint8_t> next = std::move(queue.reports.front().report);
            queue.reports.erase(queue.reports.begin());
            // A report longer than the capacity is cut and its rest is lost, since the whole entry
            // has left the queue.
            const std::size_t stored = std::min(next.size(), capacity);
            std::copy_n(next.begin(), stored, report);
            return static_cast<int>(stored);
        }
        if (now >= deadline) {
            error = ETIMEDOUT;
            return 0;
        }
        // Sleeps until the deadline or the front report's due time, whichever is earlier: with 500
        // ms left and a report due in 20 ms, it wakes after 20 ms. A notify ends the sleep sooner,
        // and the loop works the time out anew because a new report may be due before the old
        // front.
        Clock::time_point wakeUp = deadline;
        if (!queue.reports.empty()) {
            wakeUp = std::min(wakeUp, queue.reports.front().due);
        }
        m_changed.wait_until(lock, wakeUp);
    }
}

// Shared with the device's output handler, which may outlive the CHidUps through an open
// handle.
struct CHidUps::Core {
    explicit Core(UpsSettings settings) : ups(std::move(settings)) {}
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    CUpsDevice ups;
    std::function<void(const UpsMessage&)> observer;
};

CHidUps::CHidUps(CSimHidDevice& device, UpsSettings settings)
    : m_device(device), m_core(std::make_shared<Core>(std::move(settings)))
{
    // The device can be captured by reference because the handler is called from the device's own
    // Write, so the device exists at that moment.
    m_device.OnOutput(
        [core = m_core, &device](std::span<const std::uint8_t> data, CSimHidDevice::Clock::time_point arrival) {
            std::optional<UpsReply> reply;
            {
                std::lock_guard lock(core->mutex);
                const std::size_t before = core->ups.Results().messages.size();
                reply = core->ups.FeedPacket(data, arrival);
                // A grown message list shows that this packet added a message, and the observer
                // gets the last one. It runs under the core's lock, so calling Results or another
                // locking method from it would deadlock.
                if (core->observer && core->ups.Results().messages.size() != before)
                    core->observer(core->ups.Results().messages.back());
            }
            core->changed.notify_all();
            if (!reply) {
                return;
            }
            // The reply is acted on after the core's lock is released, so the core's and the
            // device's locks are not held together. A hang-up takes precedence: an answer in the
            // same reply is not sent.
            if (reply->hangUp) {
                device.Unplug();
            } else if (!reply->answer.empty()) {
                device.SendInput(reply->answer, reply->delay);
            }
        });
}

CHidUps::~CHidUps() { m_device.OnOutput(nullptr); }

UpsResults CHidUps::Results() const
{
    std::lock_guard lock(m_core->mutex);
    return m_core->ups.Results();
}

CUpsFlash CHidUps::Flash() const
{
    std::lock_guard lock(m_core->mutex);
    return m_core->ups.Flash();
}

// The condition runs under the core's lock, so it must work from the results it is given and not
// call back into this object. A hang-up gives true even when the condition does not hold, so a
// caller who needs to tell them apart must look at the results.
bool CHidUps::WaitUntil(const std::function<bool(const UpsResults&)>& done, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_core->mutex);
    return m_core->changed.wait_for(lock, timeout, [&] { return m_core->ups.HungUp() || done(m_core->ups.Results()); });
}

bool CHidUps::WaitForEnd(std::chrono::milliseconds timeout) const
{
    return WaitUntil([](const UpsResults& results) { return results.endFrameSeen; }, timeout);
}

void CHidUps::SetObserver(std::function<void(const UpsMessage&)> observer)
{
    std::lock_guard lock(m_core->mutex);
    m_core->observer = std::move(observer);
}

void CHidUps::SetFaults(const UpsFaults& faults)
{
    std::lock_guard lock(m_core->mutex);
    m_core->ups.SetFaults(faults);
}

// The programmer is reconnected first, so a host that finds the device back on the bus cannot
// write to it in its hung-up state.
void CHidUps::Replug()
{
    {
        std::lock_guard lock(m_core->mutex);
        m_core->ups.Reconnect();
    }
    m_device.Replug();
}

CHidUpsSim::CHidUpsSim() = default;

// Each CHidUps calls OnOutput on its device as it is destroyed, through a plain reference, so they
// must go while m_devices still holds the devices.
CHidUpsSim::~CHidUpsSim() { m_ups.clear(); }

CHidUps& CHidUpsSim::AddUps(UpsSettings settings, std::uint16_t vendorId, std::uint16_t productId,
                            std::uint16_t releaseNumber)
{
    // Called before the lock is taken, as AddDevice locks the same non-recursive mutex.
    CSimHidDevice& device = AddDevice(vendorId, productId, releaseNumber);
    std::lock_guard lock(m_mutex);
    m_ups.push_back(std::make_unique<CHidUps>(device, std::move(settings)));
    return *m_ups.back();
}

CSimHidDevice& CHidUpsSim::AddDevice(std::uint16_t vendorId, std::uint16_t productId, std::uint16_t releaseNumber,
                                     std::size_t inputReportLength, std::size_t outputReportLength)
{
    std::lock_guard lock(m_mutex);
    HidDeviceInfo info;
    // Devices are added and not removed, so the index makes the path unique: the first device is
    // sim:hidraw0, the third sim:hidraw2.
    info.path = "sim:hidraw" + std::to_string(m_devices.size());
    info.vendorId = vendorId;
    info.productId = productId;
    info.releaseNumber = releaseNumber;
    m_devices.push_back(std::make_shared<CSimHidDevice>(std::move(info), inputReportLength, outputReportLength));
    return *m_devices.back();
}

std::vector<HidDeviceInfo> CHidUpsSim::Enumerate()
{
    std::lock_guard lock(m_mutex);
    std::vector<HidDeviceInfo> present;
    for (const auto& device : m_devices) {
        // Present locks the device while the bus is locked. Keep to that order, bus before device,
        // or two threads could block each other.
        if (device->Present()) {
            present.push_back(device->Info());
        }
    }
    return present;
}

// A failure sets m_openError, either to the device's own reason or to the text for an unknown
// path. A successful open leaves it alone, so OpenError then still gives the last failure.
std::unique_ptr<IHidDevice> CHidUpsSim::Open(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    for (const auto& device : m_devices) {
        if (device->Info().path == path) {
            return device->Open(m_openError);
        }
    }
    m_openError = "No such device";
    return nullptr;
}

std::optional<HidReportSizes> CHidUpsSim::ReportSizes(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    for (const auto& device : m_devices) {
        if (device->Info().path == path && device->Present()) {
            return HidReportSizes{device->InputReportLength(), device->OutputReportLength()};
        }
    }
    m_openError = "No such device";
    return std::nullopt;
}

std::string CHidUpsSim::OpenError() const
{
    std::lock_guard lock(m_mutex);
    return m_openError;
}
