// SPDX-License-Identifier: MIT
#include "HIDControl.h"

#include "DeviceConfig.h"
#include "HidUpsRule.h"

#include <algorithm>
#include <cerrno>

CHIDControl::CHIDControl() = default;
CHIDControl::~CHIDControl() = default;

void CHIDControl::Log(const std::string& line) const
{
    if (m_log) {
        m_log(line);
    }
}

void CHIDControl::LogNumber(int value) const { Log(std::to_string(value)); }

std::unique_ptr<IHidDevice> CHIDControl::OpenHandle(const std::string& path)
{
    std::unique_ptr<IHidDevice> handle = m_bus->Open(path);
    if (handle)
        handle->SetInterrupt(m_interrupt);
    return handle;
}

bool CHIDControl::OpenReadHandle(const std::string& path)
{
    m_hRead = OpenHandle(path);
    return m_hRead != nullptr;
}

bool CHIDControl::OpenDevice(int vendorId, int productId)
{
    CloseDevice();
    m_bAttached = false;
    m_otherMatches.clear();
    m_path.clear();
    // A new opening starts without an interrupt request.
    m_interrupt.Clear();
    // An identifier outside 16 bits matches no device, rather than the one its low bits name.
    if (m_bus == nullptr || vendorId < 0 || vendorId > 0xFFFF || productId < 0 || productId > 0xFFFF) {
        return false;
    }
    const UpsUsbId ups{static_cast<std::uint16_t>(vendorId), static_cast<std::uint16_t>(productId)};
    const std::vector<HidDeviceInfo> devices = m_bus->Enumerate();
    for (const HidDeviceInfo& info : devices) {
        if (!IdentityMisfit(info, ups).empty()) {
            continue;
        }
        if (m_bAttached) {
            // The first match is taken; the operator is told of the others.
            const auto sizes = m_bus->ReportSizes(info.path);
            if (sizes && ReportsMisfit(sizes->input, sizes->output).empty()) {
                m_otherMatches.push_back(info.path);
            }
            continue;
        }
        // Without these lines a missing udev rule would look like an unplugged UPS.
        auto device = OpenHandle(info.path);
        if (!device) {
            Log("Can not open the HID device " + info.path + ": " + m_bus->OpenError());
            continue;
        }
        const Caps caps{device->InputReportLength(), device->OutputReportLength()};
        if (const std::string misfit = ReportsMisfit(caps.InputReportByteLength, caps.OutputReportByteLength);
            !misfit.empty()) {
            Log("The HID device " + info.path + " is not used: " + misfit);
            continue;
        }
        m_hDevice = std::move(device);
        m_Caps = caps;
        m_path = info.path;
        // As on the platform we follow, a failed write or read open does not undo the match;
        // the first WriteData or ReadData then fails.
        m_hWrite = OpenHandle(info.path);
        OpenReadHandle(info.path);
        m_bAttached = true;
    }
    return m_bAttached;
}

std::chrono::milliseconds HidPauseAfterReport(int index, int programBaud)
{
    using std::chrono::milliseconds;
    if (programBaud == 9600) {
        return index == 0 ? milliseconds(16) : milliseconds(11);
    }
    return milliseconds(35);
}

std::chrono::milliseconds CHIDControl::PauseAfterReport(int index) const
{
    return HidPauseAfterReport(index, g_IapParams.PROGRAMBDRATE);
}

bool CHIDControl::WriteData(const char* data, int length)
{
    if (data == nullptr || length <= 0 || !m_hWrite) {
        return false;
    }
    const std::size_t perReport = m_Caps.OutputReportByteLength - 1;
    const std::size_t total = static_cast<std::size_t>(length);
    const std::size_t reports = (total + perReport - 1) / perReport;
    for (std::size_t i = 0; i < reports; ++i) {
        std::uint8_t report[kOutputReportCapacity] = {}; // byte 0: report ID 0
        const std::size_t offset = i * perReport;
        std::copy_n(data + offset, std::min(perReport, total - offset), report + 1);
        if (!m_hWrite->WriteReport(report, m_Caps.OutputReportByteLength, m_writeTimeout)) {
            // An interrupted wait says nothing about the cable.
            if (Interrupted())
                return false;
            LogNumber(m_hWrite->LastError());
            m_hWrite.reset();
            return false;
        }
        if (i + 1 < reports && m_interrupt.Wait(PauseAfterReport(static_cast<int>(i)))) {
            return false;
        }
    }
    return true;
}

bool CHIDControl::ReadData(char* buffer, std::size_t capacity, std::uint32_t* count)
{
    std::fill(std::begin(m_InputReport), std::end(m_InputReport), 0);
    if (buffer == nullptr || capacity == 0) {
        return false;
    }
    if (!m_hRead) {
        // A closed read side behaves as a read that never completes.
        if (m_interrupt.Wait(m_readTimeout))
            return false;
        LogNumber(EBADF);
        return false;
    }
    std::size_t position = 0;
    for (;;) {
        std::fill(std::begin(m_InputReport), std::end(m_InputReport), 0);
        const int got = m_hRead->ReadReport(m_InputReport, m_Caps.InputReportByteLength, m_readTimeout);
        if (got <= 0) {
            if (Interrupted())
                return false;
            LogNumber(got == 0 ? ETIMEDOUT : m_hRead->LastError());
            m_hRead.reset();
            std::fill(std::begin(m_InputReport), std::end(m_InputReport), 0);
            return false;
        }
        // Every data byte of a report without CR is kept, its zero padding too.
        bool complete = false;
        bool overflow = false;
        for (std::size_t i = 1; i < m_Caps.InputReportByteLength; ++i) {
            if (position + 1 >= capacity) { // no room for this byte and a zero after it
                overflow = true;
                break;
            }
            buffer[position++] = static_cast<char>(m_InputReport[i]);
            if (m_InputReport[i] == '\r') {
                buffer[position] = '\0';
                complete = true;
                break;
            }
        }
        m_dwBytesRead = static_cast<std::uint32_t>(got);
        if (count != nullptr) {
            *count = m_dwBytesRead;
        }
        LogNumber(got); // the report's byte count
        if (overflow) {
            buffer[capacity - 1] = '\0';
            Log("The UPS reply does not fit in " + std::to_string(capacity) + " bytes");
            return false;
        }
        if (complete) {
            return true;
        }
    }
}

bool CHIDControl::ReopenClosedHandles()
{
    if (!m_bAttached || m_bus == nullptr) {
        return false;
    }
    if (!m_hWrite) {
        m_hWrite = OpenHandle(m_path);
    }
    if (!m_hRead) {
        OpenReadHandle(m_path);
    }
    return m_hWrite && m_hRead;
}

void CHIDControl::CloseDevice()
{
    m_hDevice.reset();
    m_hRead.reset();
    m_hWrite.reset();
}
