// SPDX-License-Identifier: MIT
// The simulated UPS's programmer logic, without a line: bytes in, answers out.

#include "UpsDevice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Frames written out by hand, so that the device is checked against the layout and not
// against the tool's own frame builder.
Bytes Frame(int n, bool longForm, std::uint32_t address, std::uint8_t fill, bool breakCheck = false)
{
    // The first byte counts the whole frame, itself and the check byte included: N = 16 gives 21
    // in the short form and 22 in the long one. The long form puts the data count after its three
    // address bytes, the short form puts it before its two.
    Bytes f;
    if (longForm)
        f = {static_cast<std::uint8_t>(n + 6), static_cast<std::uint8_t>(address >> 16),
             static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(n)};
    else
        f = {static_cast<std::uint8_t>(n + 5), static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(address >> 8),
             static_cast<std::uint8_t>(address)};
    // Each data byte is one higher than the last, so a byte stored at the wrong place shows up
    // when the flash is read back.
    for (int i = 0; i < n; ++i)
        f.push_back(static_cast<std::uint8_t>(fill + i));
    // The check byte is the XOR of everything before it. Flipping its lowest bit makes it wrong
    // whatever the frame holds.
    std::uint8_t check = 0;
    for (std::uint8_t b : f)
        check ^= b;
    f.push_back(breakCheck ? check ^ 0x01 : check);
    return f;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The short end frame keeps to the data frame's layout: 8 bytes in all, a count of 3, address 0,
// and 47 is the XOR of the seven bytes before it.
const Bytes kEof8 = {0x08, 0x03, 0x00, 0x00, 0x45, 0x4F, 0x46, 0x47};
// This one breaks the layout: it is 9 bytes long but says 8, and its first eight bytes XOR to 40,
// not 47. The device has to know it byte for byte, since the usual frame checks would turn it
// away.
const Bytes kEof9 = {0x08, 0x00, 0x00, 0x00, 0x04, 0x45, 0x4F, 0x46, 0x47};

// Feeds a whole message through the serial entry; the one answer it caused, "" for none.
std::string Send(CUpsDevice& ups, const Bytes& message)
{
    // Replies are joined in order, so an unexpected second answer spoils the comparison instead of
    // going unnoticed. A hang-up adds its marker in place of any answer text.
    std::string answer;
    for (const UpsReply& reply : ups.Feed(message, Clock::now()))
        answer += reply.hangUp ? "<hang-up>" : reply.answer;
    return answer;
}

UpsSettings Settings(UpsFaults faults = {}, int n = 16, bool longForm = false)
{
    UpsSettings s;
    s.recordSize = n;
    s.longAddresses = longForm;
    s.faults = faults;
    return s;
}

} // namespace

TEST(UpsDevice, AnswersTheFlashCommandThenProgramsEachGoodFrame)
{
    // 32 bytes at FFE0 end at FFFF, the last address that two bytes can name, so the check behind
    // the frame reads 10000. Both long cases need the third address byte.
    struct Case {
        int n;
        bool longForm;
        std::uint32_t address;
    } cases[] = {{16, false, 0x8010}, {32, false, 0xFFE0}, {16, true, 0x012340}, {32, true, 0xFE0000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "N=" << c.n << (c.longForm ? " long" : " short"));
        CUpsDevice ups(Settings({}, c.n, c.longForm));
        EXPECT_EQ(Send(ups, Text("IAP\r")), "#FH\r");
        EXPECT_EQ(Send(ups, Frame(c.n, c.longForm, c.address, 0x40)), "A\r");
        EXPECT_EQ(Send(ups, c.longForm ? kEof9 : kEof8), "");

        const UpsResults& r = ups.Results();
        EXPECT_EQ(r.flashCommands, 1);
        EXPECT_EQ(r.framesAccepted, 1);
        EXPECT_TRUE(r.endFrameSeen);
        EXPECT_TRUE(r.protocolErrors.empty());
        // The neighbours on both sides must still read FF, the erased value. Together with the
        // count of bytes written, this shows that nothing landed outside the frame's own range.
        EXPECT_EQ(ups.Flash().At(c.address - 1), 0xFF);
        for (int i = 0; i < c.n; ++i)
            ASSERT_EQ(ups.Flash().At(c.address + i), 0x40 + i) << i;
        EXPECT_EQ(ups.Flash().At(c.address + c.n), 0xFF);
        EXPECT_EQ(ups.Flash().BytesWritten(), static_cast<std::size_t>(c.n));
    }
}

TEST(UpsDevice, TakesNoFrameBeforeTheHandshake)
{
    CUpsDevice ups(Settings());
    // The frame itself is good, so only the missing flash command can keep it out. The device
    // stays silent here and does not answer N.
    EXPECT_EQ(Send(ups, Frame(16, false, 0x8000, 0)), "");
    EXPECT_EQ(ups.Results().framesAccepted, 0);
    EXPECT_EQ(ups.Flash().BytesWritten(), 0u);
}

TEST(UpsDevice, RefusesAFrameThatDoesNotCheckAndProgramsNothing)
{
    CUpsDevice ups(Settings());
    Send(ups, Text("IAP\r"));
    EXPECT_EQ(Send(ups, Frame(16, false, 0x8000, 0, true)), "N\r");
    // In the short form byte 1 is the data count. Changing it from 16 to 32 changes the XOR of the
    // frame by 16 ^ 32 = 48, so the same change to the last byte keeps the check good and leaves
    // the count as the only fault. The length byte still gives the true 21.
    Bytes wrongCount = Frame(16, false, 0x8000, 0);
    wrongCount[1] = 32;
    wrongCount.back() ^= 16 ^ 32; // checks, but announces the wrong size
    EXPECT_EQ(Send(ups, wrongCount), "N\r");
    EXPECT_EQ(ups.Results().framesRefused, 2);
    EXPECT_EQ(ups.Results().protocolErrors.size(), 2u);
    EXPECT_EQ(ups.Flash().BytesWritten(), 0u);
    EXPECT_EQ(Send(ups, Frame(16, false, 0x8000, 0)), "A\r"); // the stream is still in step
}

TEST(UpsDevice, EndFrameMustBeExactlyTheOneOfItsAddressForm)
{
    struct Case {
        bool longForm;
        Bytes eof;
        bool complete;
    } cases[] = {{false, kEof8, true}, {true, kEof9, true}, {true, kEof8, false}};
    for (const Case& c : cases) {
        CUpsDevice ups(Settings({}, 16, c.longForm));
        Send(ups, Text("IAP\r"));
        // With the extra byte, the third case is as long as the long end frame. It is then the
        // contents that keep it from being taken, not a wait for a ninth byte.
        Bytes eof = c.eof;
        if (!c.complete)
            eof.push_back(0x47); // a short end frame in the long form leaves a byte short
        EXPECT_EQ(Send(ups, eof), "");
        EXPECT_EQ(ups.Results().endFrameSeen, c.complete) << c.longForm;
    }
    // A "corrected" long end frame is not the one the programmer knows.
    CUpsDevice ups(Settings({}, 16, true));
    Send(ups, Text("IAP\r"));
    Bytes fixed = kEof9;
    // 40 is the XOR of the first eight bytes, so this frame passes the check that the real end
    // frame fails, and it must still be turned down, at the cost of one protocol error.
    fixed.back() = 0x40;
    Send(ups, fixed);
    EXPECT_FALSE(ups.Results().endFrameSeen);
    EXPECT_EQ(ups.Results().protocolErrors.size(), 1u);
}

TEST(UpsDevice, AfterTheEndFrameANewUpdateStartsWithTheFlashCommand)
{
    CUpsDevice ups(Settings());
    Send(ups, Text("IAP\r"));
    Send(ups, kEof8);
    EXPECT_EQ(Send(ups, Frame(16, false, 0x8000, 0)), ""); // no longer programming
    EXPECT_EQ(Send(ups, Text("IAP\r")), "#FH\r");
    EXPECT_EQ(Send(ups, Frame(16, false, 0x8000, 0)), "A\r");
    // Only the first update was closed by an end frame. The second has taken a frame but is still
    // open, so it does not count.
    EXPECT_EQ(ups.Results().updatesCompleted, 1);
}

TEST(UpsDevice, RepeatedFlashCommandIsAnsweredAgain)
{
    CUpsDevice ups(Settings());
    EXPECT_EQ(Send(ups, Text("IAP\r")), "#FH\r");
    // The device is already programming when the command comes again, and must still answer, so
    // that a sender that missed the first answer can simply repeat itself.
    EXPECT_EQ(Send(ups, Text("IAP\r")), "#FH\r");
    EXPECT_EQ(ups.Results().flashCommands, 2);
}

TEST(UpsDevice, BaudRateCommandIsAnsweredWithA)
{
    CUpsDevice ups(Settings());
    Send(ups, Text("IAP\r"));
    // The command is eight bytes long but starts with 3, so its first byte cannot be read as a
    // total length the way a frame's can.
    EXPECT_EQ(Send(ups, {0x03, 0x42, 0x01, 0, 0, 0, 0, 0}), "A\r");
    EXPECT_EQ(ups.Results().baudCommands, 1);

    UpsFaults faults;
    // The fault silences this one command only. The A for the frame that follows also shows that
    // the device kept its place in the stream.
    faults.baudCommandUnanswered = true;
    CUpsDevice mute(Settings(faults));
    Send(mute, Text("IAP\r"));
    EXPECT_EQ(Send(mute, {0x03, 0x42, 0x01, 0, 0, 0, 0, 0}), "");
    EXPECT_EQ(Send(mute, Frame(16, false, 0x8000, 0)), "A\r"); // frames are still answered
}

TEST(UpsDevice, FlashBitsCanOnlyBeCleared)
{
    CUpsDevice ups(Settings());
    Send(ups, Text("IAP\r"));
    // Programming over written flash leaves the AND of old and new. At 9000, F0 & 0F gives 00; at
    // 9001, F1 & 10 gives 10. The second frame asks for bits that the first has cleared, which
    // must show up as conflicts.
    Bytes a = Frame(16, false, 0x9000, 0xF0);
    Bytes b = Frame(16, false, 0x9000, 0x0F);
    Send(ups, a);
    Send(ups, b);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(ups.Flash().At(0x9000 + i), static_cast<std::uint8_t>((0xF0 + i) & (0x0F + i))) << i;
    EXPECT_GT(ups.Flash().Conflicts(), 0);
}

// Each fault against the same short exchange: handshake, then records 1, 2, 3.
TEST(UpsDevice, FaultsOnRequest)
{
    // Starts from the default faults and lets each row of the table change only the ones it is
    // about.
    auto faults = [](auto set) {
        UpsFaults f;
        set(f);
        return f;
    };
    const Bytes r1 = Frame(16, false, 0x8000, 0x10), r2 = Frame(16, false, 0x8010, 0x20),
                r3 = Frame(16, false, 0x8020, 0x30);
    // The programmed field is held against the device's own count of accepted frames, not against
    // the A answers. "silent from 2" answers A once yet programs all three frames, and "garbage
    // from 2" counts the re-sent second record again, which also makes three.
    struct Case {
        const char* name;
        UpsFaults faults;
        std::vector<Bytes> sent;
        std::vector<std::string> answers;
        int programmed;
    } cases[] = {
        {"none", {}, {Text("IAP\r"), r1, r2, r3}, {"#FH\r", "A\r", "A\r", "A\r"}, 3},
        {"silent", faults([](UpsFaults& f) { f.silent = true; }), {Text("IAP\r"), Text("IAP\r")}, {"", ""}, 0},
        {"silent from 2",
         faults([](UpsFaults& f) { f.silentFromFrame = 2; }),
         {Text("IAP\r"), r1, r2, r3},
         {"#FH\r", "A\r", "", ""},
         3},
        {"no handshake", faults([](UpsFaults& f) { f.noHandshake = true; }), {Text("IAP\r"), r1}, {"#FH?\r", ""}, 0},
        {"refuse 2 once",
         faults([](UpsFaults& f) { f.refuseFrame = 2; }),
         {Text("IAP\r"), r1, r2, r2, r3},
         {"#FH\r", "A\r", "N\r", "A\r", "A\r"},
         3},
        {"refuse 2 three times",
         faults([](UpsFaults& f) { f.refuseFrame = 2, f.refuseTimes = 3; }),
         {Text("IAP\r"), r1, r2, r2, r2, r2},
         {"#FH\r", "A\r", "N\r", "N\r", "N\r", "A\r"},
         2},
        {"garbage from 2",
         faults([](UpsFaults& f) { f.garbageFromFrame = 2; }),
         {Text("IAP\r"), r1, r2, r2},
         {"#FH\r", "A\r", "?\r", "?\r"},
         3},
        {"hang up at 2",
         faults([](UpsFaults& f) { f.hangUpAtFrame = 2; }),
         {Text("IAP\r"), r1, r2, r3, Text("IAP\r")},
         {"#FH\r", "A\r", "<hang-up>", "", ""},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CUpsDevice ups(Settings(c.faults));
        // This has to stop the test, because the loop below uses one index for both lists and
        // would run past the end of a shorter one.
        ASSERT_EQ(c.sent.size(), c.answers.size());
        for (std::size_t i = 0; i < c.sent.size(); ++i)
            EXPECT_EQ(Send(ups, c.sent[i]), c.answers[i]) << "message " << i;
        EXPECT_EQ(ups.Results().framesAccepted, c.programmed);
    }
}

TEST(UpsDevice, RecordsEveryFrameWithItsRecordNumberAndArrival)
{
    UpsFaults f;
    f.refuseFrame = 1;
    CUpsDevice ups(Settings(f));
    const auto t0 = Clock::now();
    // The arrival times are made up and passed in, so they can be compared exactly and the test
    // never waits.
    ups.Feed(Text("IAP\r"), t0);
    ups.Feed(Frame(16, false, 0x8000, 0), t0 + 1ms);
    ups.Feed(Frame(16, false, 0x8000, 0), t0 + 2ms);
    ups.Feed(Frame(16, false, 0x8010, 0), t0 + 3ms);
    const auto& m = ups.Results().messages;
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0].kind, UpsMessage::Kind::FlashCommand);
    EXPECT_EQ(m[1].record, 1);
    EXPECT_FALSE(m[1].programmed);
    EXPECT_EQ(m[2].record, 1); // the re-send is the same record
    EXPECT_TRUE(m[2].programmed);
    EXPECT_EQ(m[3].record, 2);
    EXPECT_EQ(m[3].address, 0x8010u);
    EXPECT_EQ(m[3].arrival, t0 + 3ms);
    EXPECT_EQ(ups.Results().framesRefused, 1);
}

TEST(UpsDevice, SlowAnswersCarryTheirDelay)
{
    UpsFaults f;
    f.answerDelay = 250ms;
    CUpsDevice ups(Settings(f));
    auto replies = ups.Feed(Text("IAP\r"), Clock::now());
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].delay, 250ms);
}

TEST(UpsDevice, StreamEntryTakesFramesSplitAnywhereAndSeveralInOneRead)
{
    CUpsDevice ups(Settings({}, 32, true));
    Bytes stream = Text("IAP\r");
    // Four frames of 32 bytes fill 010000 to 01007F, hence four A answers after the handshake. The
    // fill is the low address byte, so each data byte equals the low byte of its own address.
    for (std::uint32_t a = 0x010000; a < 0x010080; a += 32) {
        const Bytes f = Frame(32, true, a, static_cast<std::uint8_t>(a));
        stream.insert(stream.end(), f.begin(), f.end());
    }
    stream.insert(stream.end(), kEof9.begin(), kEof9.end());
    // Pieces of 1, 2, 3, ... bytes: every boundary falls somewhere inside some message.
    std::string answers;
    std::size_t at = 0;
    for (std::size_t piece = 1; at < stream.size(); ++piece) {
        const std::size_t len = std::min(piece, stream.size() - at);
        for (const UpsReply& r : ups.Feed(std::span(stream).subspan(at, len), Clock::now()))
            answers += r.answer;
        at += len;
    }
    EXPECT_EQ(answers, "#FH\rA\rA\rA\rA\r");
    EXPECT_TRUE(ups.Results().endFrameSeen);
    // The end of the span is one past the last byte written: 01007F is the last, 010080 is
    // reported.
    EXPECT_EQ(ups.Flash().WrittenSpan(), std::make_pair(0x010000u, 0x010080u));

    // The same stream in a single read: six messages in one call, which must give the same answers
    // in the same order as the pieces did.
    CUpsDevice whole(Settings({}, 32, true));
    std::string all;
    for (const UpsReply& r : whole.Feed(stream, Clock::now()))
        all += r.answer;
    EXPECT_EQ(all, answers);
}

TEST(UpsDevice, PacketEntryReadsTheMessageAtTheStartAndIgnoresThePadding)
{
    // Pads a message with zeros to a 64-byte packet. The longest message here has 22 bytes, so at
    // least 42 bytes of padding follow each one.
    auto packet = [](Bytes message) {
        message.resize(64, 0x00);
        return message;
    };
    CUpsDevice ups(Settings({}, 16, true));
    const auto t0 = Clock::now();
    auto answer = [&](const Bytes& p, Clock::time_point t) {
        auto reply = ups.FeedPacket(p, t);
        return reply ? reply->answer : std::string("<none>");
    };
    EXPECT_EQ(answer(packet(Text("IAP\r")), t0), "#FH\r");
    EXPECT_EQ(answer(packet({0x03, 0x42, 0x01, 0, 0, 0, 0, 0}), t0 + 1ms), "A\r");
    EXPECT_EQ(answer(packet(Frame(16, true, 0x020000, 0x55)), t0 + 2ms), "A\r");
    EXPECT_EQ(answer(packet(Frame(16, true, 0x020010, 0x66, true)), t0 + 3ms), "N\r");
    EXPECT_EQ(answer(packet(kEof9), t0 + 4ms), "<none>");

    const UpsResults& r = ups.Results();
    EXPECT_TRUE(r.endFrameSeen);
    EXPECT_EQ(r.framesAccepted, 1);
    EXPECT_EQ(r.framesRefused, 1);
    // Each packet leaves its arrival time, including the refused frame and the end frame that gets
    // no answer.
    EXPECT_EQ(r.packetTimes, (std::vector<Clock::time_point>{t0, t0 + 1ms, t0 + 2ms, t0 + 3ms, t0 + 4ms}));
    EXPECT_EQ(r.protocolErrors.size(), 1u); // the bad check byte only: padding is no error
    EXPECT_EQ(ups.Flash().At(0x020000), 0x55);
}

TEST(UpsDevice, PacketWithoutAWholeMessageIsAnErrorAndForgotten)
{
    CUpsDevice ups(Settings());
    EXPECT_FALSE(ups.FeedPacket(Text("IAP"), Clock::now())); // no CR
    EXPECT_EQ(ups.Results().protocolErrors.size(), 1u);
    // Had the three bytes of the first packet been kept, the device would now see IAPIAP and a CR.
    auto reply = ups.FeedPacket(Text("IAP\r"), Clock::now()); // the next report starts afresh
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->answer, "#FH\r");
}

TEST(UpsDevice, NoiseWithoutCarriageReturnIsDropped)
{
    CUpsDevice ups(Settings());
    // No handshake has taken place, so the device is still looking for a command. If it held on to
    // the noise, the real command would come behind 200 stray bytes.
    EXPECT_EQ(Send(ups, Bytes(200, 'x')), "");
    EXPECT_FALSE(ups.Results().protocolErrors.empty());
    EXPECT_EQ(Send(ups, Text("IAP\r")), "#FH\r");
}

TEST(UpsFlash, DumpsRangesAndWrittenBytesAsSRecords)
{
    CUpsFlash flash;
    flash.Program(0x0100, Bytes{0x01, 0x02});
    flash.Program(0xFFFFFF, Bytes{0xAA, 0xBB}); // wraps to 0
    // The end address is not part of the dump: 00FF up to 0103 gives four bytes, with the erased
    // ones read as FF.
    EXPECT_EQ(flash.Dump(0x00FF, 0x0103), (Bytes{0xFF, 0x01, 0x02, 0xFF}));
    EXPECT_EQ(flash.At(0), 0xBB);
    // The wrapped write touched both the last address and address 0, so the span covers the whole
    // 24-bit range although only four bytes were written.
    EXPECT_EQ(flash.WrittenSpan(), std::make_pair(0u, 0x1000000u));
    // Records come in address order and skip erased gaps. The last byte of each is the complement
    // of the sum of the others: 05 + BB = C0 gives 3F.
    EXPECT_EQ(flash.WrittenAsSRecords(), "S00A00007570732D73696D27\n"
                                         "S205000000BB3F\n"
                                         "S2060001000102F5\n"
                                         "S205FFFFFFAA53\n"
                                         "S804000000FB\n");
}
