// SPDX-License-Identifier: MIT
// The simulated UPS with whatever bytes a tool might send. The tests lean on it: an answer
// holding "A" must mean the frame is in its flash, or a broken tool would pass them.
//   byte 0    bit 0 long address form, bit 1 records of 32 bytes, bit 2 HID packets
//             (64 bytes each) instead of a serial byte stream, bits 3-5 a fault
//   then      the tool's bytes

#include "UpsDevice.h"
#include "FuzzSupport.h"

#include <algorithm>

namespace {

UpsSettings SettingsFor(unsigned selector)
{
    UpsSettings s;
    s.longAddresses = selector & 1;
    s.recordSize = selector & 2 ? 32 : 16;
    UpsFaults& f = s.faults;
    switch ((selector >> 3) & 7) {
    case 1:
        f.refuseFrame = 2;
        f.refuseTimes = 2;
        break;
    case 2: f.garbageFromFrame = 2; break;
    case 3: f.silentFromFrame = 2; break;
    case 4: f.hangUpAtFrame = 3; break;
    case 5: f.noHandshake = true; break;
    case 6: f.baudCommandUnanswered = true; break;
    case 7: f.silent = true; break;
    default: break;
    }
    // Answers lost or garbled on the way back, a UPS that drops the line after the end
    // frame, and handshakes it leaves unanswered.
    if (selector & 0x40) {
        f.loseAnswerTo = 2;
        f.hangUpAfterEndFrame = true;
    }
    if (selector & 0x80) {
        f.garbleAnswerTo = 3;
        f.unansweredFlashCommands = 1;
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const unsigned selector = data[0];
    CUpsDevice ups(SettingsFor(selector));
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    const auto now = CUpsDevice::Clock::now();

    std::size_t repliesAfterHangUp = 0;
    auto note = [&](bool hungUpBefore, bool replied) { repliesAfterHangUp += hungUpBefore && replied; };
    if (selector & 4) {
        for (std::size_t at = 0; at < bytes.size(); at += 64) {
            const bool hungUp = ups.HungUp();
            auto reply = ups.FeedPacket(bytes.subspan(at, std::min<std::size_t>(64, bytes.size() - at)), now);
            note(hungUp, reply.has_value());
        }
    } else {
        for (std::uint8_t b : bytes) {
            const bool hungUp = ups.HungUp();
            note(hungUp, ups.FeedByte(b, now).has_value());
        }
    }
    if (repliesAfterHangUp)
        FuzzFault("the simulated UPS answered after it hung up");

    const UpsResults& r = ups.Results();
    int programmed = 0, ends = 0;
    std::size_t dataBytes = 0;
    for (const UpsMessage& m : r.messages) {
        if (m.kind == UpsMessage::Kind::EndFrame)
            ++ends;
        if (m.kind != UpsMessage::Kind::DataFrame)
            continue;
        if (m.programmed) {
            ++programmed;
            dataBytes += static_cast<std::size_t>(ups.Settings().recordSize);
        }
        if (!m.programmed && m.answer.find('A') != std::string::npos &&
            ups.Settings().faults.garbageAnswer.find('A') == std::string::npos)
            FuzzFault("a data frame was answered with \"A\" but not programmed");
    }
    if (programmed != r.framesAccepted)
        FuzzFault("framesAccepted is not the number of programmed frames");
    if (r.updatesCompleted > ends)
        FuzzFault("more updates completed than end frames seen");
    if (ups.Flash().BytesWritten() > dataBytes)
        FuzzFault("the flash holds more bytes than the programmed frames carried");
    return 0;
}
