// SPDX-License-Identifier: MIT
#pragma once
// A UPS with firmware of its own, as the tool expects it to behave, with faults on request.
// Pure logic: bytes in, answers out; the transports (pseudo-terminal, simulated HID bus)
// carry them, honour the delays and hang-ups it asks for, and give the line its speed.
//
// Two programs run on it. The application, running the firmware in the flash, answers the
// Megatec monitoring queries that NUT's nutdrv_qx sends (Q1, F, I; its version is the text
// after "KVER:" in the flash) and takes any other line as the flash command: it answers
// "#FH\r" and hands over to the bootloader. The application listens at COMMUNICATBDRATE.
//
// The bootloader listens at PROGRAMBDRATE. A line of printable text up to CR is a flash
// command (the tool sends its '#' as CR), answered "#FH\r"; answering it, the bootloader
// erases the flash: an update always starts from nothing, also when it follows one that
// was cut short. A message left unfinished for kMessagePause is dropped, as a programmer
// does once the line has been quiet that long. After the flash command, the first byte of
// a message tells what follows:
//   N+5 (short form) / N+6 (long form)  a data frame: check byte verified, data programmed,
//                                       answer "A\r"; a bad frame is answered "N\r"
//   08                                  the end frame, exactly byEof8 / byEof9: no answer;
//                                       when every frame of the update was taken, the UPS
//                                       restarts into the application at once (a real one
//                                       takes up to a second), else the bootloader waits
//                                       for a flash command again
//   03                                  the HID baud rate command, 03 42 01 and 5 bytes:
//                                       answer "A\r"
//   printable text up to CR             a repeated flash command, answered again
// An update broken off after data frames (the line quiet for kBrokenOffAfter) leaves the
// bootloader listening for a flash command at the speed the settings choose.
//
// "Frame k" in the faults counts the records of the current update from 1: a re-sent
// frame (the same bytes as the one before) is the same record again.

#include "UpsFlash.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct UpsFaults {
    bool silent = false;      // answers nothing at all
    int silentFromFrame = 0;  // answers the handshake and the frames before k, then nothing
    bool noHandshake = false; // answers the flash command with kNoHandshakeAnswer
    int refuseFrame = 0;      // record k is refused ("N\r", nothing programmed) ...
    int refuseTimes = 1;      // ... on its first this many sends
    int garbageFromFrame = 0; // from record k on, data frames are answered with garbageAnswer
    std::string garbageAnswer = "?\r";
    int hangUpAtFrame = 0;                    // record k is not answered: the line or device goes away
    bool hangUpAfterEndFrame = false;         // the end frame is taken, then the line or device goes away
    bool newFirmwareDoesNotStart = false;     // a whole update leaves the UPS in its bootloader
    int unansweredFlashCommands = 0;          // the first this many flash commands get no answer
    int loseAnswerTo = 0;                     // record k is programmed, its first answer never arrives
    int garbleAnswerTo = 0;                   // record k is programmed, its first answer arrives as noise
    std::chrono::milliseconds answerDelay{0}; // before every answer
    bool baudCommandUnanswered = false;

    bool operator==(const UpsFaults&) const = default;

    // "#FH" without the CR right after it: not a handshake answer.
    static constexpr const char* kNoHandshakeAnswer = "#FH?\r";
    // "A\r" with the top bit of the 'A' flipped on the line.
    static constexpr const char* kGarbledAnswer = "\xC1\r";
};

// What the UPS reports in the status flags of its Q1 answer.
struct UpsPower {
    bool onBattery = false;
    bool batteryLow = false;
};

struct UpsSettings {
    bool longAddresses = false; // three address bytes (ROMTAIL above 0xFFFF)
    int recordSize = 16;        // N: 16 or 32
    UpsFaults faults;

    // The speeds the two programs listen at (COMMUNICATBDRATE, PROGRAMBDRATE), and the
    // bootloader's after an update broken off: PROGRAMBDRATE unless set.
    int communicationBaud = 2400;
    int programBaud = 9600;
    bool resumeAtCommunicationBaud = false;

    // The firmware in the flash at power-on; the application starts with its version.
    CUpsFlash firmware;
    // Where the application looks for "KVER:" (ROMHEAD to ROMTAIL, both included).
    std::uint32_t romHead = 0;
    std::uint32_t romTail = CUpsFlash::kSize - 1;
    // The I answer's fields, cut to 15 and 10 characters.
    std::string company = "Korvan Demo";
    std::string model = "SIM-1";
    // Asked at each Q1; on mains with a good battery when not set.
    std::function<UpsPower()> power;
};

enum class UpsMode { Application, Bootloader };

struct UpsMessage {
    enum class Kind { FlashCommand, BaudCommand, DataFrame, EndFrame, Query };
    Kind kind = Kind::FlashCommand;
    std::chrono::steady_clock::time_point arrival; // of its last byte
    std::vector<std::uint8_t> bytes;
    std::string answer; // empty when nothing was answered
    int record = 0;     // data frames: record number in this update, from 1
    std::uint32_t address = 0;
    bool programmed = false; // data frames: written into the flash
    std::string problem;     // why a frame or message was not taken, if it was not
};

struct UpsResults {
    int flashCommands = 0;
    int baudCommands = 0;
    int framesAccepted = 0; // data frames programmed (whatever the answer said)
    int framesRefused = 0;  // data frames answered "N\r"
    bool endFrameSeen = false;
    int updatesCompleted = 0;
    int updatesRestarted = 0; // flash commands that found an update cut short
    int flashErases = 0;
    bool hungUp = false;
    std::vector<UpsMessage> messages; // in arrival order
    std::vector<std::string> protocolErrors;
    std::vector<std::chrono::steady_clock::time_point> packetTimes; // packet entry only
    int applicationStarts = 0;   // at power-on and after each whole update
    std::string version;         // of the application last started
    int queriesAnswered = 0;     // monitoring queries
    int updatesBrokenOff = 0;    // updates left by the line after data frames
    int bytesGarbledIn = 0;      // came at a speed the UPS was not listening at
    int bytesGarbledOut = 0;     // went to a port set to another speed
};

// What the device does after a message.
struct UpsReply {
    std::string answer;                 // bytes to send back; empty for none
    std::chrono::milliseconds delay{0}; // wait this long first
    bool hangUp = false;                // the line or device goes away instead
};

class CUpsDevice {
public:
    using Clock = std::chrono::steady_clock;

    explicit CUpsDevice(UpsSettings settings);

    // Serial entry: bytes as they come off the line; a message may be split anywhere.
    // A reply when this byte completed a message that calls for one.
    std::optional<UpsReply> FeedByte(std::uint8_t byte, Clock::time_point arrival);
    std::vector<UpsReply> Feed(std::span<const std::uint8_t> bytes, Clock::time_point arrival);
    // HID entry: the data bytes of one output report. The message stands at its start and
    // the rest is padding.
    std::optional<UpsReply> FeedPacket(std::span<const std::uint8_t> data, Clock::time_point arrival);

    // Which program runs, and the speed it listens at, once the line has been quiet until
    // `now` (an update broken off changes the bootloader's speed).
    UpsMode Mode() const { return m_mode; }
    int ListenBaud(Clock::time_point now) const;
    // What a byte sent at a speed the UPS does not listen at looks like when it arrives
    // (either way): never printable, never a frame's first byte.
    static std::uint8_t Garble(std::uint8_t byte) { return static_cast<std::uint8_t>(0x80 | (byte ^ 0x55)); }
    // A byte that came at the wrong speed: fed as the noise it became.
    std::optional<UpsReply> FeedGarbled(std::uint8_t byte, Clock::time_point arrival);
    void NoteGarbledAnswer(std::size_t bytes) { m_results.bytesGarbledOut += static_cast<int>(bytes); }

    const UpsSettings& Settings() const { return m_settings; }
    const UpsResults& Results() const { return m_results; }
    const CUpsFlash& Flash() const { return m_flash; }
    bool HungUp() const { return m_results.hungUp; }
    // The line or device is back (the cable plugged in again): the programmer is as it was
    // left, in update mode or not, with its flash.
    void Reconnect() { m_results.hungUp = false; }
    // Faults from now on (a new run against the same UPS).
    void SetFaults(const UpsFaults& faults) { m_settings.faults = faults; }

    static constexpr std::chrono::milliseconds kMessagePause{300};
    // Long enough that no tool pauses that long between frames, short enough that the
    // next run finds the bootloader at its resume speed by its second attempt.
    static constexpr std::chrono::milliseconds kBrokenOffAfter{2000};

    int DataFrameLength() const { return m_settings.recordSize + (m_settings.longAddresses ? 6 : 5); }
    const std::vector<std::uint8_t>& EndFrameBytes() const;

private:
    std::optional<UpsReply> Complete(Clock::time_point arrival);
    std::optional<UpsReply> OnLine(UpsMessage& message);
    std::optional<UpsReply> OnQuery(UpsMessage& message, const std::string& query);
    std::optional<UpsReply> OnFlashCommand(UpsMessage& message);
    std::optional<UpsReply> OnDataFrame(UpsMessage& message);
    std::optional<UpsReply> OnEndFrame(UpsMessage& message);
    std::optional<UpsReply> OnBaudCommand(UpsMessage& message);
    std::optional<UpsReply> Answer(UpsMessage& message, std::string text);
    void Error(UpsMessage& message, std::string problem);
    void StartApplication();
    bool BrokenOff(Clock::time_point now) const;
    void NoteBrokenOff(Clock::time_point now);

    UpsSettings m_settings;
    CUpsFlash m_flash;
    UpsResults m_results;
    bool m_handshakeDone = false;
    std::vector<std::uint8_t> m_pending; // the message being received
    std::size_t m_expected = 0;          // its length, or 0 for a line up to CR
    bool m_dropping = false;             // inside a run of stray bytes
    std::vector<std::uint8_t> m_lastFrame;
    int m_record = 0;
    int m_sendsOfRecord = 0;
    Clock::time_point m_lastByte{};
    int m_flashCommandsSeen = 0;
    UpsMode m_mode = UpsMode::Application;
    bool m_lastFrameTaken = false;     // the latest data frame of this update was programmed
    bool m_brokenOff = false;          // the bootloader gave the update up
    Clock::time_point m_lastActivity{}; // of the line: a message in or its answer out
};
