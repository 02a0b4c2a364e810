// SPDX-License-Identifier: MIT
#include "UpsDevice.h"

#include "MegatecAnswers.h"

#include <algorithm>
#include <cstdio>

namespace {

// The end frames the programmer knows. The long one is taken as the tool sends it: its
// length byte says 8, its count 4, and its last byte is not the check byte.
const std::vector<std::uint8_t> kEndShort = {0x08, 0x03, 0x00, 0x00, 0x45, 0x4F, 0x46, 0x47};
// The XOR of the first eight bytes is 0x40, not 0x47, so this frame passes only because OnEndFrame
// compares whole frames and computes no check.
const std::vector<std::uint8_t> kEndLong = {0x08, 0x00, 0x00, 0x00, 0x04, 0x45, 0x4F, 0x46, 0x47};
// FeedByte tests these start bytes only after the handshake and only on a message's first byte.
// They must differ from DataFrameLength(), which is 21, 22, 37 or 38 for records of 16 or 32
// bytes.
constexpr std::uint8_t kEndFrameStart = 0x08;
constexpr std::uint8_t kBaudCommandStart = 0x03;
constexpr std::size_t kBaudCommandLength = 8;
// Longer than any flash command (15 characters): a line that long is noise.
constexpr std::size_t kMaxLine = 64;

const char* const kHandshakeAnswer = "#FH\r";
const char* const kAccepted = "A\r";
const char* const kRefused = "N\r";

std::string Hex(std::uint8_t byte)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

// CR is outside this range, so FeedByte has to allow for it separately.
bool Printable(std::uint8_t byte) { return byte >= 0x20 && byte < 0x7F; }

} // namespace

// The flash is copied from m_settings.firmware, not from the parameter, which has been moved from
// by then. This relies on m_settings being declared before m_flash.
CUpsDevice::CUpsDevice(UpsSettings settings) : m_settings(std::move(settings)), m_flash(m_settings.firmware)
{
    StartApplication();
}

// Runs at power-on and from OnEndFrame. The version is read from the flash here and kept, so
// queries report the firmware that was started last, whatever happens to the flash afterwards.
void CUpsDevice::StartApplication()
{
    m_mode = UpsMode::Application;
    m_handshakeDone = false;
    m_record = 0;
    m_brokenOff = false;
    ++m_results.applicationStarts;
    m_results.version = FirmwareVersion(m_flash, m_settings.romHead, m_settings.romTail);
}

// True once an update with at least one data frame has been quiet for 2000 ms or more, or once
// that has been latched. It changes nothing, so ListenBaud can ask about any moment.
bool CUpsDevice::BrokenOff(Clock::time_point now) const
{
    return m_brokenOff || (m_mode == UpsMode::Bootloader && m_handshakeDone && m_record > 0 &&
                           now - m_lastActivity >= kBrokenOffAfter);
}

// Latches the state and counts it once. FeedByte calls this before handling the byte, because a
// completed message moves m_lastActivity and would make the pause invisible. A flash command that
// gets the handshake answer, or an application start, clears the latch.
void CUpsDevice::NoteBrokenOff(Clock::time_point now)
{
    if (m_brokenOff || !BrokenOff(now))
        return;
    m_brokenOff = true;
    ++m_results.updatesBrokenOff;
}

int CUpsDevice::ListenBaud(Clock::time_point now) const
{
    if (m_mode == UpsMode::Application)
        return m_settings.communicationBaud;
    // With the default speeds, an update left after frame 5 is heard at 9600 until 2 seconds have
    // passed, then at 2400 if resumeAtCommunicationBaud is set.
    return BrokenOff(now) && m_settings.resumeAtCommunicationBaud ? m_settings.communicationBaud
                                                                  : m_settings.programBaud;
}

std::optional<UpsReply> CUpsDevice::FeedGarbled(std::uint8_t byte, Clock::time_point arrival)
{
    if (m_results.hungUp)
        return std::nullopt;
    ++m_results.bytesGarbledIn;
    // Garble sets the top bit, so CR (0x0D) becomes 0xD8 and cannot end a line. Between messages
    // or inside a line such a byte is dropped as stray; inside a message of known length it is
    // stored and spoils the contents.
    return FeedByte(Garble(byte), arrival);
}

const std::vector<std::uint8_t>& CUpsDevice::EndFrameBytes() const
{
    return m_settings.longAddresses ? kEndLong : kEndShort;
}

// Collects one message in m_pending. Its first byte fixes m_expected, which is either a byte count
// or 0 for a line ending in CR, and Complete runs when that is met. Nothing is taken while the
// line is hung up.
std::optional<UpsReply> CUpsDevice::FeedByte(std::uint8_t byte, Clock::time_point arrival)
{
    if (m_results.hungUp)
        return std::nullopt;
    NoteBrokenOff(arrival);
    // A gap of exactly 300 ms still continues the message. After a longer one the old bytes go and
    // the current byte is treated as a first byte.
    if (!m_pending.empty() && arrival - m_lastByte > kMessagePause) {
        // The sender stopped in the middle (killed, unplugged); what comes now starts anew.
        m_results.protocolErrors.push_back("a message of " + std::to_string(m_pending.size()) +
                                           " bytes left unfinished; dropped");
        m_pending.clear();
    }
    m_lastByte = arrival;
    if (m_pending.empty()) {
        m_expected = 0; // a line up to CR
        // Before the handshake everything is read as a line, so a frame's length byte such as 0x15
        // (21, short form with 16 data bytes) ends up as a stray byte below.
        if (m_handshakeDone) {
            if (byte == DataFrameLength())
                m_expected = static_cast<std::size_t>(DataFrameLength());
            else if (byte == kEndFrameStart)
                m_expected = EndFrameBytes().size();
            else if (byte == kBaudCommandStart)
                m_expected = kBaudCommandLength;
        }
    }
    // A CR with nothing before it is stray too, so a completed line has at least one character. A
    // bad byte in the middle of a line also discards the characters already collected.
    if (m_expected == 0 && !Printable(byte) && (byte != '\r' || m_pending.empty())) {
        // Not part of a command line: a frame sent out of turn, or noise. Dropped, so that
        // the next flash command is read cleanly.
        if (!m_dropping)
            m_results.protocolErrors.push_back("stray byte " + Hex(byte) +
                                               (m_handshakeDone ? "" : " before the handshake"));
        // Limits a run of stray bytes to one error entry; the next usable byte ends the run.
        m_dropping = true;
        m_pending.clear();
        return std::nullopt;
    }
    m_dropping = false;
    m_pending.push_back(byte);
    if (m_expected != 0) {
        if (m_pending.size() < m_expected)
            return std::nullopt;
    } else if (byte != '\r') {
        // The 64th byte must be the CR at the latest, so the longest accepted line has 63
        // characters. The byte after a dropped line starts a new message.
        if (m_pending.size() >= kMaxLine) {
            m_results.protocolErrors.push_back("no CR within " + std::to_string(kMaxLine) + " bytes; dropped");
            m_pending.clear();
        }
        return std::nullopt;
    }
    return Complete(arrival);
}

// All bytes share one arrival time, so a pause between them cannot be noticed here. After a
// hang-up reply the remaining bytes are ignored by FeedByte.
std::vector<UpsReply> CUpsDevice::Feed(std::span<const std::uint8_t> bytes, Clock::time_point arrival)
{
    std::vector<UpsReply> replies;
    for (std::uint8_t byte : bytes)
        if (auto reply = FeedByte(byte, arrival))
            replies.push_back(std::move(*reply));
    return replies;
}

std::optional<UpsReply> CUpsDevice::FeedPacket(std::span<const std::uint8_t> data, Clock::time_point arrival)
{
    if (m_results.hungUp)
        return std::nullopt;
    m_results.packetTimes.push_back(arrival);
    // A report must hold its whole message, so leftovers are dropped however little time has
    // passed.
    if (!m_pending.empty()) {
        m_results.protocolErrors.push_back("a message left unfinished by an earlier report");
        m_pending.clear();
    }
    for (std::uint8_t byte : data) {
        const std::size_t before = m_results.messages.size();
        auto reply = FeedByte(byte, arrival);
        // Completion is seen by the growing message list, not by the reply, since an end frame or
        // a silent fault completes a message without one.
        if (m_results.messages.size() != before)
            return reply; // the rest of the report is padding
    }
    m_results.protocolErrors.push_back("a report without a whole message");
    m_pending.clear();
    return std::nullopt;
}

// Picks the handler, lets it fill in the message, then stores the message whether or not it was
// accepted.
std::optional<UpsReply> CUpsDevice::Complete(Clock::time_point arrival)
{
    UpsMessage message;
    message.arrival = arrival;
    message.bytes = std::move(m_pending);
    m_pending.clear();

    std::optional<UpsReply> reply;
    const std::uint8_t first = message.bytes.front();
    // m_expected is tested first because a line may begin with a printable byte that equals a
    // frame length, such as '%' (0x25, 37) before the handshake.
    if (m_expected == 0) {
        reply = OnLine(message); // printable text up to CR
    } else if (first == kEndFrameStart) {
        reply = OnEndFrame(message);
    } else if (first == kBaudCommandStart) {
        reply = OnBaudCommand(message);
    } else {
        reply = OnDataFrame(message);
    }
    m_results.messages.push_back(std::move(message));
    // Quiet time counts from when the answer is due: with a 500 ms delay, an update is broken off
    // 2500 ms after the frame arrived. Stray bytes do not move this time.
    m_lastActivity = arrival + (reply ? reply->delay : std::chrono::milliseconds(0));
    return reply;
}

std::optional<UpsReply> CUpsDevice::OnLine(UpsMessage& message)
{
    const std::string line(message.bytes.begin(), message.bytes.end() - 1);
    if (!IsMegatecQuery(line))
        return OnFlashCommand(message);
    message.kind = UpsMessage::Kind::Query;
    if (m_mode == UpsMode::Bootloader) {
        // A monitoring program polling a UPS in update mode; the bootloader knows no such
        // query, and must not take it for the flash command and erase the flash again.
        Error(message, "monitoring query " + line + " in the bootloader");
        return std::nullopt;
    }
    return OnQuery(message, line);
}

// Fills the answer from the current power state and the version of the running application. A
// query that yields no answer is recorded as a message but not counted as answered.
std::optional<UpsReply> CUpsDevice::OnQuery(UpsMessage& message, const std::string& query)
{
    if (m_settings.faults.silent)
        return std::nullopt;
    const UpsPower power = m_settings.power ? m_settings.power() : UpsPower{};
    const auto answer =
        MegatecAnswer(query, power, {m_settings.company, m_settings.model, m_results.version});
    if (!answer)
        return std::nullopt;
    ++m_results.queriesAnswered;
    return Answer(message, *answer);
}

std::optional<UpsReply> CUpsDevice::OnFlashCommand(UpsMessage& message)
{
    message.kind = UpsMessage::Kind::FlashCommand;
    ++m_results.flashCommands;
    // Must be read before m_record is reset. A flash command repeated before any data frame is not
    // a restart.
    const bool cutShort = m_handshakeDone && m_record > 0;
    m_record = 0;
    m_sendsOfRecord = 0;
    // Without this, a new update whose first frame equals the last one received would be counted
    // as a re-send, and its record number would stay 0.
    m_lastFrame.clear();
    const UpsFaults& faults = m_settings.faults;
    // With unansweredFlashCommands at 2, the third command is the first one answered. The count
    // runs for the life of the object, and commands met by the silent fault are not included.
    if (faults.silent || ++m_flashCommandsSeen <= faults.unansweredFlashCommands)
        return std::nullopt;
    // Returns before the mode and the flash are touched, so the UPS keeps running what it ran.
    if (faults.noHandshake)
        return Answer(message, UpsFaults::kNoHandshakeAnswer);
    if (cutShort)
        ++m_results.updatesRestarted;
    m_mode = UpsMode::Bootloader;
    m_brokenOff = false;
    m_lastFrameTaken = false;
    m_handshakeDone = true;
    m_flash.Erase();
    ++m_results.flashErases;
    return Answer(message, kHandshakeAnswer);
}

// Numbers the record, applies the hang-up fault, checks the frame, programs it and only then
// chooses the answer. Faults that spoil the answer therefore leave the data in the flash.
std::optional<UpsReply> CUpsDevice::OnDataFrame(UpsMessage& message)
{
    message.kind = UpsMessage::Kind::DataFrame;
    const std::vector<std::uint8_t>& frame = message.bytes;
    const UpsFaults& faults = m_settings.faults;
    const int n = m_settings.recordSize;

    // Frames A, A, B give record 1 send 1, record 1 send 2, record 2 send 1. Any differing byte
    // starts a new record.
    if (frame != m_lastFrame) {
        ++m_record;
        m_sendsOfRecord = 0;
        m_lastFrame = frame;
    }
    ++m_sendsOfRecord;
    message.record = m_record;

    // Records start at 1, so a fault number of 0 matches none of them; the same holds for the
    // other frame faults below.
    if (faults.hangUpAtFrame == m_record) {
        message.problem = "hung up on request";
        m_results.hungUp = true;
        return UpsReply{{}, faults.answerDelay, true};
    }

    // Short form: length, N, address 15..8, 7..0, data, check.
    // Long form:  length, address 23..16, 15..8, 7..0, N, data, check.
    const bool longForm = m_settings.longAddresses;
    const std::size_t countAt = longForm ? 4 : 1;
    const std::size_t dataAt = longForm ? 5 : 4;
    // Short form 15 10 12 34 gives address 0x1234; long form 16 01 23 45 10 gives 0x012345.
    message.address = longForm ? (frame[1] << 16 | frame[2] << 8 | frame[3]) : (frame[2] << 8 | frame[3]);
    // XOR of every byte but the last, the length byte included.
    std::uint8_t check = 0;
    for (std::size_t i = 0; i + 1 < frame.size(); ++i)
        check ^= frame[i];

    const bool silent = faults.silent || (faults.silentFromFrame > 0 && m_record >= faults.silentFromFrame);
    // Cleared first and set again only after programming, so a refused frame that is never re-sent
    // keeps OnEndFrame from starting the application.
    m_lastFrameTaken = false;
    auto refuse = [&](std::string problem) -> std::optional<UpsReply> {
        Error(message, std::move(problem));
        ++m_results.framesRefused;
        if (silent)
            return std::nullopt;
        return Answer(message, kRefused);
    };
    if (frame[countAt] != n)
        return refuse("count byte " + Hex(frame[countAt]) + ", expected " + Hex(static_cast<std::uint8_t>(n)));
    if (frame.back() != check)
        return refuse("check byte " + Hex(frame.back()) + ", expected " + Hex(check));
    // With refuseFrame 3 and refuseTimes 2, record 3 is refused twice and programmed on its third
    // send. This comes after the real checks, so a damaged frame reports its own problem.
    if (faults.refuseFrame == m_record && m_sendsOfRecord <= faults.refuseTimes) {
        message.problem = "refused on request";
        ++m_results.framesRefused;
        return silent ? std::nullopt : Answer(message, kRefused);
    }

    m_flash.Program(message.address, std::span(frame).subspan(dataAt, static_cast<std::size_t>(n)));
    message.programmed = true;
    m_lastFrameTaken = true;
    ++m_results.framesAccepted;
    if (silent)
        return std::nullopt;
    // Takes precedence over the lost and garbled answers, which apply to a record's first send
    // only, so that the retry gets a normal answer.
    if (faults.garbageFromFrame > 0 && m_record >= faults.garbageFromFrame)
        return Answer(message, faults.garbageAnswer);
    if (m_sendsOfRecord == 1 && faults.loseAnswerTo == m_record) {
        message.problem = "answer lost on request";
        return std::nullopt;
    }
    if (m_sendsOfRecord == 1 && faults.garbleAnswerTo == m_record)
        return Answer(message, UpsFaults::kGarbledAnswer);
    return Answer(message, kAccepted);
}

std::optional<UpsReply> CUpsDevice::OnEndFrame(UpsMessage& message)
{
    message.kind = UpsMessage::Kind::EndFrame;
    if (message.bytes != EndFrameBytes()) {
        Error(message, "not the end frame of this address form");
        return std::nullopt;
    }
    // The programmer hands over to the new firmware when the update took every frame it
    // was sent; otherwise it waits for a flash command, which starts again.
    m_results.endFrameSeen = true;
    ++m_results.updatesCompleted;
    // Read before m_record is reset below. An end frame straight after the handshake, with no data
    // frames, does not start the application.
    const bool whole = m_record > 0 && m_lastFrameTaken;
    m_handshakeDone = false;
    m_record = 0;
    // A firmware that does not start leaves the programmer in charge, as if nothing were done.
    if (whole && !m_settings.faults.newFirmwareDoesNotStart)
        StartApplication();
    // Checked after the restart, so the new application is already running when the line goes
    // away.
    if (m_settings.faults.hangUpAfterEndFrame) {
        // The UPS starts its new firmware and drops the line.
        m_results.hungUp = true;
        return UpsReply{{}, {}, true};
    }
    return std::nullopt;
}

// Only bytes 1 and 2 decide whether the command is known; the other five are not looked at. No
// listening speed changes here.
std::optional<UpsReply> CUpsDevice::OnBaudCommand(UpsMessage& message)
{
    message.kind = UpsMessage::Kind::BaudCommand;
    ++m_results.baudCommands;
    const UpsFaults& faults = m_settings.faults;
    const bool known = message.bytes[1] == 0x42 && message.bytes[2] == 0x01;
    if (!known)
        Error(message, "baud rate command not 03 42 01");
    if (faults.silent || faults.baudCommandUnanswered)
        return std::nullopt;
    return Answer(message, known ? kAccepted : kRefused);
}

// The text is copied into the message record before it is moved into the reply.
std::optional<UpsReply> CUpsDevice::Answer(UpsMessage& message, std::string text)
{
    message.answer = text;
    return UpsReply{std::move(text), m_settings.faults.answerDelay, false};
}

void CUpsDevice::Error(UpsMessage& message, std::string problem)
{
    m_results.protocolErrors.push_back(problem);
    message.problem = std::move(problem);
}
