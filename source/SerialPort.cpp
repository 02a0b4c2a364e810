#include "SerialPort.h"

CSerialPort::CSerialPort() = default;
CSerialPort::~CSerialPort() { Close(); }
bool CSerialPort::Open(int, int) { return false; }
bool CSerialPort::Close() { return true; }
int CSerialPort::Send(const char*, int) { return 0; }
int CSerialPort::Read(void*, int) { return 0; }
bool CSerialPort::ReadLine(char*, int, char, int) { return false; }
bool CSerialPort::ReadBlock(char*, int, int) { return false; }
