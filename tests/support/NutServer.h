// SPDX-License-Identifier: MIT
#pragma once
// A real NUT server for a test: the dummy-ups driver and upsd on a private configuration
// folder and a free port of 127.0.0.1, reporting the given variables. Both daemons end with
// the object.

#include "ChildProcess.h"
#include "TestSupport.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class NutServer {
public:
    // e.g. {{"ups.status", "OB LB"}, {"battery.charge", "40"}}; the UPS is called `name`.
    explicit NutServer(const std::map<std::string, std::string>& variables, const std::string& name = "dummy");
    ~NutServer();
    NutServer(const NutServer&) = delete;
    NutServer& operator=(const NutServer&) = delete;

    std::uint16_t Port() const { return m_port; }
    // "NAME@127.0.0.1:PORT"
    std::string Address(const std::string& name) const;

private:
    std::unique_ptr<ChildProcess> Spawn(const std::vector<std::string>& argv, const std::string& logName) const;
    bool Answers(const std::string& name, const std::string& status) const;

    TempFolder m_folder;
    std::uint16_t m_port = 0;
    std::unique_ptr<ChildProcess> m_driver;
    std::unique_ptr<ChildProcess> m_server;
};

// A port of 127.0.0.1 that nothing listens on.
std::uint16_t FreeLocalPort();
