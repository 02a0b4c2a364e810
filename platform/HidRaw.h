// SPDX-License-Identifier: MIT
#pragma once
// The HID device layer on Linux hidraw: devices are found under /sys/class/hidraw and opened
// as /dev/hidrawN. Both roots can be moved so that tests run on recorded sysfs trees.

#include "HidDevice.h"

#include <filesystem>
#include <optional>
#include <string>

class CHidRawBus : public IHidBus {
public:
    explicit CHidRawBus(std::filesystem::path sysfsClassRoot = "/sys/class/hidraw",
                        std::filesystem::path devRoot = "/dev");

    // hidrawN in the order of N; nodes whose identity cannot be read are left out.
    std::vector<HidDeviceInfo> Enumerate() override;
    std::unique_ptr<IHidDevice> Open(const std::string& path) override;
    std::string OpenError() const override { return m_openError; }
    // From the report descriptor sysfs shows, so that a node this user may not open is
    // judged too.
    std::optional<HidReportSizes> ReportSizes(const std::string& path) override;

    // Identity of one hidrawN node as sysfs shows it; nullopt when it is not readable.
    std::optional<HidDeviceInfo> Describe(const std::string& nodeName) const;

private:
    std::filesystem::path m_sysfsClassRoot;
    std::filesystem::path m_devRoot;
    std::string m_openError;
};
