// SPDX-License-Identifier: MIT
#pragma once
// The UPS's in-application programmer, as the tool expects it to behave, with faults on
// request. Pure logic: bytes in, answers out; the transports (pseudo-terminal, simulated
// HID bus) carry them and honour the delays and hang-ups it asks for.
//
// Before the handshake it collects a line of printable text up to CR (the flash command,
// whose '#' the tool sends as CR) and answers "#FH\r"; other bytes are dropped as stray.
// Answering it, the programmer erases the flash: an update always starts from nothing,
// also when it follows one that was cut short (the UPS stays in update mode and takes a
// new flash command then). A message left unfinished for kMessagePause is dropped, as a
// programmer does once the line has been quiet that long.
// After it, the first byte of a message tells what follows:
//   N+5 (short form) / N+6 (long form)  a data frame: check byte verified, data programmed,
//                                       answer "A\r"; a bad frame is answered "N\r"
//   08                                  the end frame, exactly byEof8 / byEof9: no answer,
//                                       the update is complete and the next message is a
//                                       flash command again
//   03                                  the HID baud rate command, 03 42 01 and 5 bytes:
//                                       answer "A\r"
//   printable text up to CR             a repeated flash command, answered again
//
// "Frame k" in the faults counts the records of the current update from 1: a re-sent
// frame (the same bytes as the one before) is the same record again.

#include "UpsFlash.h"

#include <chrono>
#include <cstdint>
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

struct UpsSettings {
    bool longAddresses = false; // three address bytes (ROMTAIL above 0xFFFF)
    int recordSize = 16;        // N: 16 or 32
    UpsFaults faults;
};

struct UpsMessage {
    enum class Kind { FlashCommand, BaudCommand, DataFrame, EndFrame };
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

    int DataFrameLength() const { return m_settings.recordSize + (m_settings.longAddresses ? 6 : 5); }
    const std::vector<std::uint8_t>& EndFrameBytes() const;

private:
    std::optional<UpsReply> Complete(Clock::time_point arrival);
    std::optional<UpsReply> OnFlashCommand(UpsMessage& message);
    std::optional<UpsReply> OnDataFrame(UpsMessage& message);
    std::optional<UpsReply> OnEndFrame(UpsMessage& message);
    std::optional<UpsReply> OnBaudCommand(UpsMessage& message);
    std::optional<UpsReply> Answer(UpsMessage& message, std::string text);
    void Error(UpsMessage& message, std::string problem);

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
};
