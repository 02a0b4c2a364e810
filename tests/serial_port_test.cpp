// SPDX-License-Identifier: MIT
// CSerialPort on a real pseudo-terminal: the test plays the UPS on the master side.

#include "SerialPort.h"
#include "SerialPtyPair.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Members are built in the order pty, map, port and destroyed in reverse, so the port is gone
// before the map it points at and the pty it may hold open. Only port number 1 is mapped, to the
// pty's slave path.
class SerialPortTest : public ::testing::Test {
protected:
    SerialPortTest()
    {
        map.Set(1, pty.Path());
        port.SetPortMap(&map);
    }
    // ASSERT_TRUE in a helper leaves only the helper: after a failed open the test body still runs
    // on.
    void OpenAt(int baud = 9600) { ASSERT_TRUE(port.Open(1, baud)); }

    SerialPtyPair pty;
    CComPortMap map;
    CSerialPort port;
};

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

} // namespace

TEST_F(SerialPortTest, OpensRawEightBitsAtTheSpeedAndGivesTheSettingsBack)
{
    const termios before = pty.Settings(); // a fresh pty: echo, canonical lines, CR/LF mapping
    // Proves the starting state is not raw already; otherwise the checks after Open could pass
    // without Open having changed anything.
    ASSERT_TRUE(before.c_lflag & ECHO);

    OpenAt(2400);
    const termios raw = pty.Settings();
    EXPECT_EQ(cfgetospeed(&raw), B2400);
    EXPECT_EQ(cfgetispeed(&raw), B2400);
    EXPECT_EQ(raw.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    // The mask takes the size, parity, stop and RTS/CTS bits together, so equality with CS8 alone
    // means eight data bits, no parity, one stop bit and no hardware flow control.
    EXPECT_EQ(raw.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(raw.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_TRUE(pty.Exclusive());

    EXPECT_TRUE(port.Close());
    const termios after = pty.Settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    // The exclusive flag belongs to the tty: left set, it would bar the next opening while
    // anyone else (the simulator) holds the line.
    EXPECT_FALSE(pty.Exclusive());
    EXPECT_FALSE(port.IsOpen());
}

TEST_F(SerialPortTest, OpenOnAnOpenPortKeepsItsPortAndSpeed)
{
    OpenAt(9600);
    // Number 2 has no map entry, so success here can only mean that the open port was kept and
    // both arguments ignored.
    EXPECT_TRUE(port.Open(2, 2400));
    const termios tio = pty.Settings();
    EXPECT_EQ(cfgetospeed(&tio), B9600);
    pty.Write("Z");
    char byte = 0;
    EXPECT_TRUE(port.ReadBlock(&byte, 1, 2)); // still COM1
    EXPECT_EQ(byte, 'Z');
}

TEST_F(SerialPortTest, ReopensAfterCloseAtAnotherSpeed)
{
    OpenAt(2400);
    ASSERT_TRUE(port.Close());
    ASSERT_TRUE(port.Open(1, 9600));
    const termios tio = pty.Settings();
    EXPECT_EQ(cfgetospeed(&tio), B9600);
}

TEST(SerialPortOpen, FailsCleanlyWhereThereIsNoUsableTty)
{
    SerialPtyPair pty;
    CComPortMap map;
    map.Set(1, "/nonexistent/ttyS0");
    map.Set(2, "/dev/null"); // exists, but is no tty
    // A working device, so that in the last two cases nothing but the speed can be the cause of
    // the refusal.
    map.Set(3, pty.Path());
    struct Case {
        int port;
        int baud;
        const char* why;
    } cases[] = {{1, 9600, "no such device"}, {2, 9600, "not a tty"}, {3, 9601, "no such speed"}, {3, 0, "speed 0"}};
    for (const Case& c : cases) {
        // A fresh port for each case keeps one failed opening from influencing the next.
        CSerialPort port;
        port.SetPortMap(&map);
        EXPECT_FALSE(port.Open(c.port, c.baud)) << c.why;
        EXPECT_FALSE(port.IsOpen()) << c.why;
        EXPECT_TRUE(port.Close()) << c.why;
        EXPECT_EQ(port.Send("x", 1), 0) << c.why;
    }
    EXPECT_FALSE(pty.Exclusive()); // the refused speed left the real tty as it was
}

TEST(SerialPortClosed, DoesNothing)
{
    CSerialPort port;
    char buffer[4] = {};
    EXPECT_TRUE(port.Close());
    EXPECT_EQ(port.Send("abc", 3), 0);
    EXPECT_EQ(port.Read(buffer, 4), 0);
    EXPECT_FALSE(port.ReadLine(buffer, 4, '\r', 1));
    EXPECT_FALSE(port.ReadBlock(buffer, 2, 1));
}

TEST_F(SerialPortTest, ReadTakesOnlyWhatIsWaitingAndNeverWaits)
{
    OpenAt();
    char buffer[16] = {};
    const auto start = Clock::now();
    EXPECT_EQ(port.Read(buffer, 16), 0);
    EXPECT_LT(SecondsSince(start), 0.1);

    pty.Write("12345");
    // Read does not wait, so without this pause it could run before all five bytes are queued and
    // return fewer than expected.
    ASSERT_TRUE(pty.WaitQueued(5));
    EXPECT_EQ(port.Read(buffer, 2), 2);
    EXPECT_EQ(std::string(buffer, 2), "12");
    EXPECT_EQ(port.Read(buffer, 16), 3);
    EXPECT_EQ(std::string(buffer, 3), "345");
}

TEST_F(SerialPortTest, ReadLineKeepsTheEndCharacterWritesNoZeroAndLeavesTheRest)
{
    OpenAt();
    pty.Write("#FH\rA\r");
    char buffer[30];
    // The fill value makes a terminating zero visible: after the four bytes of "#FH\r", buffer[4]
    // must still hold 0x5A.
    std::memset(buffer, 0x5A, sizeof buffer);
    ASSERT_TRUE(port.ReadLine(buffer, 30, '\r', 2));
    EXPECT_EQ(std::string(buffer, 4), "#FH\r");
    EXPECT_EQ(buffer[4], 0x5A);
    ASSERT_TRUE(pty.WaitQueued(2));
    EXPECT_EQ(port.Read(buffer, 30), 2); // what followed the line is still queued
    EXPECT_EQ(std::string(buffer, 2), "A\r");
}

TEST_F(SerialPortTest, ReadLineFitsCapacityLessOneAndFailsAtOnceOnOverflow)
{
    OpenAt();
    char buffer[30];
    // 29 characters and the end character make exactly 30 bytes, the longest line this buffer can
    // take.
    pty.Write(std::string(29, 'x') + "\r");
    EXPECT_TRUE(port.ReadLine(buffer, 30, '\r', 2));
    EXPECT_EQ(buffer[29], '\r');

    // Thirty bytes without an end character fill the buffer, so the line can no longer fit and the
    // call fails although the '\r' is the very next byte.
    pty.Write(std::string(30, 'y') + "\r");
    const auto start = Clock::now();
    EXPECT_FALSE(port.ReadLine(buffer, 30, '\r', 2));
    EXPECT_LT(SecondsSince(start), 1.0); // the overflow, not the time-out
    EXPECT_EQ(std::string(buffer, 30), std::string(30, 'y'));
}

TEST_F(SerialPortTest, ReadBlockThatIsShortFailsAfterTheTimeOutWithWhatCame)
{
    OpenAt();
    pty.Write("A");
    char buffer[2] = {};
    const auto start = Clock::now();
    EXPECT_FALSE(port.ReadBlock(buffer, 2, 1));
    const double elapsed = SecondsSince(start);
    // The lower bound shows that one byte of two does not end the wait early, the upper one that
    // the time-out does not start afresh when a byte arrives.
    EXPECT_GE(elapsed, 1.0);
    EXPECT_LT(elapsed, 1.3);
    EXPECT_EQ(buffer[0], 'A');
}

TEST_F(SerialPortTest, ReadBlockGathersBytesThatComeInPieces)
{
    OpenAt();
    // The far end writes from its own thread because ReadBlock blocks this one. The lambda uses
    // pty by reference, so the thread is joined before the test goes on.
    std::thread far([&] {
        pty.Write("A");
        std::this_thread::sleep_for(50ms); // two separate arrivals
        pty.Write("\r");
    });
    char buffer[2] = {};
    EXPECT_TRUE(port.ReadBlock(buffer, 2, 2));
    far.join();
    EXPECT_EQ(std::string(buffer, 2), "A\r");
}

TEST_F(SerialPortTest, TimeOutZeroReadsNothing)
{
    OpenAt();
    pty.Write("A\r");
    ASSERT_TRUE(pty.WaitQueued(2));
    char buffer[8] = {};
    EXPECT_FALSE(port.ReadLine(buffer, 8, '\r', 0));
    EXPECT_FALSE(port.ReadBlock(buffer, 2, 0));
    // Both bytes are still there: the two failed calls consumed nothing, even though a complete
    // line was waiting.
    EXPECT_EQ(port.Read(buffer, 8), 2);
}

TEST_F(SerialPortTest, EveryByteValuePassesUnchangedBothWays)
{
    // A tty left in its default mode turns CR into LF, eats XON/XOFF and echoes: the
    // handshake answer "#FH\r" would never arrive as sent.
    std::string all;
    // The counter is an int because an 8-bit one would wrap to 0 after 255 and the loop would
    // never end.
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    // The explicit length keeps the zero in the middle, where a plain C string would end. The
    // literal spells out twelve bytes; the thirteenth is its own closing zero.
    const std::string awkward = std::string("#FH\r\n\0\x11\x13\x7F\xFF\x03\x1A", 13);
    OpenAt();

    EXPECT_EQ(port.Send(all.data(), static_cast<int>(all.size())), 256);
    EXPECT_EQ(port.Send(awkward.data(), static_cast<int>(awkward.size())), 13);
    EXPECT_EQ(pty.Read(256 + 13), all + awkward);
    EXPECT_EQ(pty.Read(1, 50ms), ""); // no echo, no extra CR

    pty.Write(all + awkward);
    std::string received(256 + 13, '\0');
    ASSERT_TRUE(port.ReadBlock(received.data(), static_cast<int>(received.size()), 2));
    EXPECT_EQ(received, all + awkward);
}

TEST_F(SerialPortTest, HungUpLineFailsAtOnceInsteadOfWaiting)
{
    OpenAt();
    pty.HangUp();
    char buffer[2];
    const auto start = Clock::now();
    // Two calls with 8 s each share one clock, so staying below 1 s in total proves that neither
    // of them waited.
    EXPECT_FALSE(port.ReadBlock(buffer, 2, 8));
    EXPECT_FALSE(port.ReadLine(buffer, 2, '\r', 8));
    EXPECT_LT(SecondsSince(start), 1.0);
    EXPECT_EQ(port.Send("x", 1), 0);
    EXPECT_TRUE(port.Close());
}

TEST_F(SerialPortTest, SendThatCannotFinishReportsWhatWentOut)
{
    OpenAt(4000000);
    port.SetSendTimeout(200ms);
    // Nobody reads the far end: the line's queues fill up and the rest cannot go.
    const std::string big(1 << 20, 'q');
    const auto start = Clock::now();
    const int sent = port.Send(big.data(), static_cast<int>(big.size()));
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, static_cast<int>(big.size()));
    EXPECT_LT(SecondsSince(start), 2.0);
    // The count must be exact and not merely smaller than the 1,048,576 bytes offered: a caller
    // relies on it to know how much reached the line.
    EXPECT_EQ(pty.Read(big.size(), 500ms).size(), static_cast<std::size_t>(sent));
}

TEST_F(SerialPortTest, InterruptEndsAWaitAndLaterWaitsUntilTheNextOpen)
{
    OpenAt();
    char buffer[2];
    // Whether the interrupt lands before the read waits or during the wait, the read
    // must end long before its time-out.
    std::thread other([&] { port.Interrupt(); });
    const auto start = Clock::now();
    EXPECT_FALSE(port.ReadBlock(buffer, 2, 8));
    other.join();
    EXPECT_LT(SecondsSince(start), 2.0);
    EXPECT_FALSE(port.ReadBlock(buffer, 2, 8)); // still interrupted: fails at once
    EXPECT_LT(SecondsSince(start), 2.0);

    // An interrupt outlasts the read it ended; closing and opening again clears it, as the
    // successful read below shows.
    ASSERT_TRUE(port.Close());
    ASSERT_TRUE(port.Open(1, 9600));
    pty.Write("A\r");
    EXPECT_TRUE(port.ReadBlock(buffer, 2, 2));
}
