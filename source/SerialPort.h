#pragma once
// The RS232 link to the UPS on a POSIX tty in raw 8-bit mode.
// (Interface fixed by the dialog; the serial-link work fills in the implementation.)

#include "ComPortMap.h"

class CSerialPort {
public:
    CSerialPort();
    ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // Where COMn lives; without a map COMn is /dev/ttyS{n-1}.
    void SetPortMap(const CComPortMap* map) { m_portMap = map; }

    bool Open(int port, int baudRate);
    bool Close();
    bool IsOpen() const { return m_bOpen; }
    int Send(const char* bytes, int count);
    int Read(void* buffer, int limit);
    bool ReadLine(char* buffer, int capacity, char endChar, int timeoutSeconds);
    bool ReadBlock(char* buffer, int count, int timeoutSeconds);

private:
    const CComPortMap* m_portMap = nullptr;
    int m_fd = -1;
    bool m_bOpen = false;
};
