// SPDX-License-Identifier: MIT
#pragma once
// A real NUT server for a test: a driver and upsd on a private configuration folder and a
// free port of 127.0.0.1. The driver is either dummy-ups reporting the given variables, or
// NUT's own Megatec serial driver (nutdrv_qx) watching a UPS on a serial line, started and
// stopped by upsdrvctl as on a host without systemd. Both daemons end with the object.

#include "ChildProcess.h"
#include "TestSupport.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class NutServer {
public:
    // e.g. {{"ups.status", "OB LB"}, {"battery.charge", "40"}}; the UPS is called `name`.
    explicit NutServer(const std::map<std::string, std::string>& variables, const std::string& name = "dummy");
    // NUT's Megatec serial driver watching the UPS on the serial line `port`; returns once upsd
    // reports what the driver read from it.
    static NutServer WatchingMegatecUps(const std::string& port, const std::string& name);
    static std::unique_ptr<NutServer> NewWatchingMegatecUps(const std::string& port, const std::string& name);
    ~NutServer();
    NutServer(const NutServer&) = delete;
    NutServer& operator=(const NutServer&) = delete;

    std::uint16_t Port() const { return m_port; }
    // "NAME@127.0.0.1:PORT"
    std::string Address(const std::string& name) const;

    // NUT_CONFPATH and NUT_STATEPATH of this server, as NAME=value for a child's environment.
    std::vector<std::string> Environment() const;
    const std::filesystem::path& Folder() const { return m_folder.Path(); }

    // `upsdrvctl start|stop NAME` for the serial driver, bounded; its exit status.
    int StartDriver();
    int StopDriver();
    // upsd ends (the driver stays): nothing answers at Port() any more.
    void StopServer();

    // What `upsc NAME@127.0.0.1:PORT VARIABLE` says: the value, or its error line
    // ("Error: Driver not connected").
    std::string Upsc(const std::string& variable) const;
    // Asks upsc until it says `expected`, for at most `limit` (the driver polls the UPS every
    // few seconds); what it said last.
    std::string UpscUntil(const std::string& variable, const std::string& expected,
                          std::chrono::seconds limit = std::chrono::seconds(30)) const;

private:
    struct MegatecDriver {};
    NutServer(MegatecDriver, const std::string& port, const std::string& name);
    void Configure(const std::string& upsConf);
    void StartServer(const std::string& expectedStatus);
    ChildSpec DaemonSpec(const std::vector<std::string>& argv, const std::string& logName) const;
    int DriverControl(const std::string& command);
    void KillDriverLeftBehind() const;
    bool Answers(const std::string& status) const;

    TempFolder m_folder;
    std::string m_name;
    std::uint16_t m_port = 0;
    int m_controlRuns = 0;
    bool m_serialDriver = false;
    std::unique_ptr<ChildProcess> m_driver; // dummy-ups, in the foreground
    std::unique_ptr<ChildProcess> m_server;
};

// A port of 127.0.0.1 that nothing listens on.
std::uint16_t FreeLocalPort();
