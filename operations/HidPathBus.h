// SPDX-License-Identifier: MIT
#pragma once
// --hidraw PATH: the HID link sees that one device of the bus, so that of several UPSes
// with the same identity the operator's is the one updated.

#include "FleetUnits.h"
#include "HidDevice.h"

#include <string>

class CHidPathBus : public IHidBus {
public:
    CHidPathBus(IHidBus& bus, const std::string& path) : m_bus(bus), m_node(NodeOf(path)) {}

    std::vector<HidDeviceInfo> Enumerate() override
    {
        std::vector<HidDeviceInfo> found;
        for (HidDeviceInfo& info : m_bus.Enumerate())
            if (NodeOf(info.path) == m_node)
                found.push_back(std::move(info));
        return found;
    }
    std::unique_ptr<IHidDevice> Open(const std::string& path) override
    {
        return NodeOf(path) == m_node ? m_bus.Open(path) : nullptr;
    }
    std::string OpenError() const override { return m_bus.OpenError(); }
    std::optional<HidReportSizes> ReportSizes(const std::string& path) override
    {
        return NodeOf(path) == m_node ? m_bus.ReportSizes(path) : std::nullopt;
    }

private:
    static std::string NodeOf(const std::string& path) { return DeviceNodeOf(path); }
    IHidBus& m_bus;
    std::string m_node;
};
