// SPDX-License-Identifier: MIT
#pragma once
// The RS232 link to the UPS on a POSIX tty in raw 8-bit mode.
//
// A Linux tty is not a binary channel by default (echo, CR/LF translation, XON/XOFF,
// canonical lines), so Open puts the port in raw 8N1 mode without flow control and gives
// the driver's settings back on Close. Every wait is a poll() against a monotonic
// deadline: nothing spins while the UPS is quiet.

#include "ComPortMap.h"
#include "SerialPortLock.h"
#include "WaitInterrupt.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <memory>

struct termios;

class CSerialPort {
public:
    CSerialPort();
    ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // Where COMn lives; without a map COMn is /dev/ttyS{n-1}.
    void SetPortMap(const CComPortMap* map) { m_portMap = map; }

    // Where the UUCP lock files go (/var/lock unless set).
    void SetLockFolder(std::filesystem::path folder) { m_lock.SetFolder(std::move(folder)); }

    // True when the port is open, also when it was open already (then the earlier port
    // and speed stay). False for a device that cannot be opened as a tty, owned by this
    // process alone (TIOCEXCL, flock, UUCP lock file) and set to `baudRate` (one of the
    // standard rates, 50 to 4000000); OpenError() then says why.
    bool Open(int port, int baudRate);
    // Why the last Open failed: the device, and what was wrong with it.
    const std::string& OpenError() const { return m_openError; }
    // The process holding the port when the last Open found it in use; 0 otherwise.
    int BusyHolder() const { return m_busyHolder; }
    // The lock file that named BusyHolder, when a lock file did; empty otherwise.
    const std::filesystem::path& BusyLockFile() const { return m_lock.HolderLockFile(); }
    // Waits (boundedly) until what was last written has left the wire, gives the tty its
    // earlier settings back and closes it. Always true.
    bool Close();
    bool IsOpen() const { return m_bOpen; }
    // Bytes actually written: count when all went out within a few seconds, fewer after
    // a failure or time-out, 0 on a closed port.
    int Send(const char* bytes, int count);
    // What has already arrived, at most `limit` bytes; never waits.
    int Read(void* buffer, int limit);
    // Up to and including `endChar`, at most `capacity` bytes, within `timeoutSeconds`.
    // No terminating zero is written. Fails at once when `capacity` bytes came without
    // the end character, and at once when the line is hung up.
    bool ReadLine(char* buffer, int capacity, char endChar, int timeoutSeconds);
    // Exactly `count` bytes within `timeoutSeconds`; on failure the buffer holds what came.
    bool ReadBlock(char* buffer, int count, int timeoutSeconds);

    // How long Send may wait for room in the driver's queue (5 s unless set).
    void SetSendTimeout(std::chrono::milliseconds timeout) { m_sendTimeout = timeout; }

    // Safe from any thread: makes a wait in progress in Send, ReadLine or ReadBlock end
    // now as a failure, and every later one too, until the next Open.
    void Interrupt() { m_interrupt.Raise(); }
    // Interrupt was called since the last Open: a failed wait was asked to end.
    bool Interrupted() const { return m_interrupt.IsRaised(); }

private:
    enum class WaitResult { Ready, TimedOut, Closed };
    WaitResult WaitFor(short events, std::chrono::steady_clock::time_point deadline) const;
    void DrainOutput() const;
    void LetOutputLeave();

    const CComPortMap* m_portMap = nullptr;
    int m_fd = -1;
    bool m_bOpen = false;
    int m_baudRate = 0;
    // When what was written would have left an idle wire, and how much the last Send wrote.
    std::chrono::steady_clock::time_point m_wireIdleAt{};
    int m_lastSendBytes = 0;
    std::chrono::milliseconds m_sendTimeout{5000};
    std::unique_ptr<termios> m_savedSettings;
    CSerialPortLock m_lock;
    std::string m_openError;
    int m_busyHolder = 0;
    CWaitInterrupt m_interrupt;
};
