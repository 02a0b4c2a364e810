// SPDX-License-Identifier: MIT
// Reading a firmware file into the list of single data bytes.

#include "SRecordLine.h"
#include "XferFixture.h"

#include <gmock/gmock.h>

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using xfersrec::Bytes;
using xfersrec::Record;

namespace {

// Tests the path from the text of an S-record firmware file to a list of one-byte blocks, each
// with a record type, an address and two hex digits. The first tests call the line-level helpers
// directly with tables of single lines. The fixture tests write a file, pass it to
// BuildS19BlockList, and compare its return value, the resulting list and the messages collected
// in boxes. The device settings come from the global g_IapParams, so a test that needs another
// address width or ROM start must set it before the build call. Messages pile up in boxes, which
// is why the tests that loop over refused files clear it before each build.
struct ByteEntry {
    std::string type;
    int address;
    std::string data;
    // Compares all three fields, with the data as text, so "ab" and "AB" count as different bytes.
    bool operator==(const ByteEntry&) const = default;
};

// GoogleTest uses this to print entries when a comparison fails; it sits in the same namespace as
// ByteEntry so that argument-dependent lookup finds it. The byte 4F at 0x801F prints as
// S1@801f=4F.
std::ostream& operator<<(std::ostream& os, const ByteEntry& e)
{
    return os << e.type << "@" << std::hex << e.address << "=" << e.data;
}

struct ReaderFixture : XferFixture {
    // Copies the list into comparable values and checks on the way that every block holds exactly
    // one byte. A wrong length is reported without stopping the copy, so the caller's own
    // comparison still runs.
    std::vector<ByteEntry> Entries() const
    {
        std::vector<ByteEntry> entries;
        for (const CS19block& b : xfer.m_S19List) {
            EXPECT_EQ(b.m_nLength, 1);
            entries.push_back({b.m_strType, b.m_nAddress, b.m_strData});
        }
        return entries;
    }
    std::vector<int> Addresses() const
    {
        std::vector<int> addresses;
        for (const CS19block& b : xfer.m_S19List)
            addresses.push_back(b.m_nAddress);
        return addresses;
    }
    // Both ends are included: Range(0x8000, 0x8017) gives 24 addresses. The result is empty when
    // last is below first.
    static std::vector<int> Range(int first, int last)
    {
        std::vector<int> v;
        for (int a = first; a <= last; ++a)
            v.push_back(a);
        return v;
    }
};

// The count 06 covers two address bytes, the three data bytes 48 44 52 and the checksum. With
// 16-bit addresses the header therefore adds three entries at addresses 0 to 2, which is the 3 in
// the expected totals below.
const std::string kHeader = "S00600004844521B";
const std::string kEnd16 = "S9030000FC";

} // namespace

// Input that is not exactly two hex digits gives 0, the same result as a valid "00". The return
// value alone cannot reveal bad text, so digits have to be checked separately, as ParseRecordLine
// does with NotADigit.
TEST(XferHexToByte, TwoDigitsEitherCaseElseZero)
{
    struct Case {
        const char* text;
        int value;
    };
    for (Case c : {Case{"7f", 0x7F}, Case{"7F", 0x7F}, Case{"00", 0}, Case{"ff", 0xFF}, Case{"A0", 0xA0}, Case{"7", 0},
                   Case{"", 0}, Case{"123", 0}, Case{"G1", 0}, Case{"1G", 0}, Case{" 1", 0}})
        EXPECT_EQ(CXferS19::HexToByte(c.text), c.value) << '"' << c.text << '"';
}

// The type is the first two characters of the line, or fewer if the line is shorter, and it is
// stored even when the result is false. Nothing after those two characters matters here: a bare
// "S2" passes, and a missing count or address is left for the line parser to find.
TEST(XferCheckRecordType, ReadingGoesOnForS0ToS7Only)
{
    struct Case {
        const char* line;
        bool goesOn;
        const char* type;
    };
    for (Case c : {Case{"S00600004844521B", true, "S0"}, Case{"S1138000", true, "S1"}, Case{"S2", true, "S2"},
                   Case{"S5030004F8", true, "S5"}, Case{"S7", true, "S7"}, Case{"S804000000FB", false, "S8"},
                   Case{"S9030000FC", false, "S9"}, Case{"", false, ""}, Case{"S", false, "S"},
                   Case{"s1138000", false, "s1"}, Case{"SA", false, "SA"}, Case{":10000000", false, ":1"}}) {
        CS19block entry;
        EXPECT_EQ(CXferS19::CheckRecordType(entry, c.line), c.goesOn) << c.line;
        EXPECT_EQ(entry.m_strType, c.type) << c.line;
    }
}

// The parser gets the address width from its caller and subtracts it, plus one checksum byte, from
// the count. In S1058000ABCDA2 the count 5 less 2 and 1 leaves two data bytes, ABCD. In
// S2060100000102F5 the width is 3, so 6 less 3 and 1 also leaves two.
TEST(XferRecordLine, OneLineGivesARecordTheEndOrARefusal)
{
    using Kind = SRecordLine::Kind;
    using Fault = SRecordLine::Fault;
    struct Case {
        const char* line;
        int addressBytes;
        Kind kind;
        Fault fault;
        std::uint32_t address;
        int dataCount;
        const char* data;
    };
    // A refused line keeps what was read before the fault. S1058000ABC has its address but only
    // three of four data digits, so it is Short at 0x8000; S10580 breaks off inside the address,
    // so address and count stay 0. An S5 line is an ordinary record without data, while a leading
    // blank makes a line an End rather than a refusal.
    for (const Case& c : {
             Case{"S1058000ABCDA2", 2, Kind::Record, Fault::None, 0x8000, 2, "ABCD"},
             Case{"S2060100000102F5", 3, Kind::Record, Fault::None, 0x010000, 2, "0102"},
             Case{"S1058000abcd", 2, Kind::Record, Fault::None, 0x8000, 2, "abcd"}, // no checksum
             Case{"S1058000ABCDA2 \t\r", 2, Kind::Record, Fault::None, 0x8000, 2, "ABCD"},
             Case{"S5030001FB", 2, Kind::Record, Fault::None, 0x0001, 0, ""},
             Case{"S9030000FC", 2, Kind::End, Fault::None, 0, 0, ""},
             Case{"S804000000FB", 3, Kind::End, Fault::None, 0, 0, ""},
             Case{"", 2, Kind::End, Fault::None, 0, 0, ""},
             Case{" S1058000ABCDA2", 2, Kind::End, Fault::None, 0, 0, ""},
             Case{"S1058000ABCDA2\rS1058002ABCDA0", 2, Kind::Refused, Fault::AfterChecksum, 0x8000, 2, "ABCD"},
             Case{"S1058000ABCDA2;", 2, Kind::Refused, Fault::AfterChecksum, 0x8000, 2, "ABCD"},
             Case{"S1058000ABC", 2, Kind::Refused, Fault::Short, 0x8000, 2, ""},
             Case{"S10580", 2, Kind::Refused, Fault::Short, 0, 0, ""},
             Case{"S1058000ABCG", 2, Kind::Refused, Fault::NotADigit, 0x8000, 2, "ABCG"},
             Case{"S1058 00ABCD", 2, Kind::Refused, Fault::NotADigit, 0, 0, ""},
         }) {
        const SRecordLine r = ParseRecordLine(c.line, c.addressBytes);
        EXPECT_EQ(r.kind, c.kind) << c.line;
        EXPECT_EQ(r.fault, c.fault) << c.line;
        // For an End only kind and fault are checked; the zeros in those rows are fillers.
        if (c.kind != Kind::End) {
            EXPECT_EQ(r.address, c.address) << c.line;
            EXPECT_EQ(r.dataCount, c.dataCount) << c.line;
        }
        // The data of a Short line is not compared. For NotADigit the text is kept with the
        // offending character in it, as in ABCG.
        if (c.kind == Kind::Record || c.fault == Fault::NotADigit || c.fault == Fault::AfterChecksum) {
            EXPECT_EQ(r.data, c.data) << c.line;
        }
    }
}

TEST_F(ReaderFixture, HeaderBytesAtTheirAddressThenDataFromRomHead)
{
    // The two records start from different values, so the first and last entries show which record
    // they came from: 10 opens the first and 4F closes the second.
    const auto first = Counting(16, 0x10);
    const auto second = Counting(16, 0x40);
    ASSERT_TRUE(xfer.BuildS19BlockList(
        FirmwareFile({kHeader, Record("S1", 0x8000, first), Record("S1", 0x8010, second), kEnd16})));
    EXPECT_THAT(boxes, IsEmpty());
    const auto entries = Entries();
    // Three header bytes and two records of 16 make 35.
    ASSERT_EQ(entries.size(), 35u);
    EXPECT_THAT(std::vector<ByteEntry>(entries.begin(), entries.begin() + 4),
                ElementsAre(ByteEntry{"S0", 0, "48"}, ByteEntry{"S0", 1, "44"}, ByteEntry{"S0", 2, "52"},
                            ByteEntry{"S1", 0x8000, "10"}));
    EXPECT_EQ(entries.back(), (ByteEntry{"S1", 0x801F, "4F"}));
}

// The check goes by position, not by type: whichever record is accepted second must start at
// ROMHEAD. In the second case the data does begin at 0x8000, but that record is the first one, so
// 0x8010 is compared and the file is refused.
TEST_F(ReaderFixture, SecondAcceptedRecordMustStartAtRomHead)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines;
    };
    const auto data = Counting(16);
    for (const Case& c : {Case{"header, first data at 0x8010",
                               {kHeader, Record("S1", 0x8010, data), Record("S1", 0x8020, data), kEnd16}},
                          Case{"no header: the second data record is compared",
                               {Record("S1", 0x8000, data), Record("S1", 0x8010, data), kEnd16}}}) {
        boxes.clear();
        EXPECT_FALSE(xfer.BuildS19BlockList(FirmwareFile(c.lines))) << c.name;
        EXPECT_THAT(boxes, ElementsAre("Flash File doesn't match the config file !")) << c.name;
    }
}

// The second record starts at 0x8008, which is no multiple of 16, and its bytes must follow the
// first eight without a gap or realignment, up to 0x8017.
TEST_F(ReaderFixture, RecordOffTheChunkBoundaryKeepsItsAddresses)
{
    ASSERT_TRUE(xfer.BuildS19BlockList(
        FirmwareFile({kHeader, Record("S1", 0x8000, Counting(8)), Record("S1", 0x8008, Counting(16)), kEnd16})));
    std::vector<int> expected = {0, 1, 2};
    for (int a : Range(0x8000, 0x8017))
        expected.push_back(a);
    EXPECT_EQ(Addresses(), expected);
}

TEST_F(ReaderFixture, ReadingEndsAtEndRecordOrAnyOtherLineAndOnlyDataMayNotFollow)
{
    // Blank lines, end and count records, and other text may follow the end; data records
    // would never reach the image, so they refuse the file.
    const auto data = Counting(16);
    const std::string r1 = Record("S1", 0x8010, data);
    struct Case {
        const char* name;
        std::vector<std::string> after; // lines after the first data record
        int refusedAt;                  // the line named, 0: accepted with 3 + 16 bytes
    };
    // The search for data after the end is looser than the reader itself. An indented S1, a
    // lower-case s1 and an S1 behind a lone CR are not read as records, yet they still count as
    // data and are named. When several follow, as with S2 and S3, only the first is reported.
    for (const Case& c : {
             Case{"S9, then an S5 and blank lines", {kEnd16, "S5030001FB", "", ""}, 0},
             Case{"S8 then S9", {"S804000000FB", kEnd16}, 0},
             Case{"a blank line, then S7 and S9", {"", "S70500000000FA", kEnd16}, 0},
             Case{"text after the end", {kEnd16, "; comment", "garbage after the end"}, 0},
             Case{"S1 after S9", {kEnd16, r1}, 4},
             Case{"S1 after a blank line in the middle", {"", r1, kEnd16}, 4},
             Case{"S1 after an S9 in the middle and a blank line", {kEnd16, "", r1, kEnd16}, 5},
             Case{"S2 and S3 after text", {"; comment", Record("S2", 0x8010, data), Record("S3", 0x8020, data)}, 4},
             Case{"S1 joined to S9 by a lone CR", {kEnd16 + "\r" + r1}, 3},
             Case{"an indented S1 ends the reading", {"  " + r1, kEnd16}, 3},
             Case{"a lower-case s1 ends the reading", {"s" + r1.substr(1), kEnd16}, 3},
         }) {
        boxes.clear();
        std::vector<std::string> lines = {kHeader, Record("S1", 0x8000, data)};
        lines.insert(lines.end(), c.after.begin(), c.after.end());
        const bool built = xfer.BuildS19BlockList(FirmwareFile(lines));
        if (c.refusedAt == 0) {
            EXPECT_TRUE(built) << c.name;
            // The total stays at the header and first record, so nothing after the end may add an
            // entry.
            EXPECT_EQ(xfer.m_S19List.GetCount(), 3u + 16u) << c.name;
            EXPECT_THAT(boxes, IsEmpty()) << c.name;
        } else {
            EXPECT_FALSE(built) << c.name;
            EXPECT_THAT(boxes, ElementsAre("Flash File has data records after its end, the first at line " +
                                           std::to_string(c.refusedAt) + " !"))
                << c.name;
        }
    }
}

TEST_F(ReaderFixture, LineWithTextAfterItsChecksumIsRefused)
{
    // A lone CR ends no line, so two records joined by one would lose the second.
    const std::string a = Record("S1", 0x8000, Counting(16));
    const std::string b = Record("S1", 0x8010, Counting(16, 0x10));
    struct Case {
        const char* name;
        std::string line;
        bool refused;
    };
    // The byte count fixes where the checksum ends. Blanks, tabs and CRs may follow it, but a
    // single further digit already refuses the line. Leaving the checksum out altogether is
    // accepted.
    for (const Case& c : {Case{"two records joined by a lone CR", a + "\r" + b, true},
                          Case{"a comment after the checksum", a + " ; first block", true},
                          Case{"a stray digit", a + "0", true}, Case{"blanks after the checksum", a + " \t ", false},
                          Case{"a CR after the checksum (CR CR LF)", a + "\r", false},
                          Case{"no checksum at all", a.substr(0, a.size() - 2), false}}) {
        boxes.clear();
        // The line under test is the second record and starts at 0x8000, so it passes the ROMHEAD
        // check and only its tail can cause a refusal.
        const bool built = xfer.BuildS19BlockList(FirmwareFile({kHeader, c.line, kEnd16}));
        EXPECT_EQ(built, !c.refused) << c.name;
        if (c.refused)
            EXPECT_THAT(boxes, ElementsAre("Flash File line 2 has characters after its checksum !")) << c.name;
        else
            EXPECT_EQ(xfer.m_S19List.GetCount(), 3u + 16u) << c.name;
    }
}

// An empty file counts as a successful read without a message, so a true result does not promise
// that the list has entries.
TEST_F(ReaderFixture, EmptyFileGivesAnEmptyList)
{
    ASSERT_TRUE(xfer.BuildS19BlockList(folder.Write("empty.S19", "").string()));
    EXPECT_TRUE(xfer.m_S19List.IsEmpty());
    EXPECT_THAT(boxes, IsEmpty());
}

// All three paths must give the same single message. /dev/zero opens normally and never reaches an
// end, so a reader that simply read on until end of file would not return.
TEST_F(ReaderFixture, MissingFileFolderOrDeviceIsAReadError)
{
    // Chosen through "All Files (*.*)", a device is refused before a byte is read.
    for (const std::string& path :
         {(folder.Path() / "absent.S19").string(), folder.Path().string(), std::string("/dev/zero")}) {
        boxes.clear();
        EXPECT_FALSE(xfer.BuildS19BlockList(path)) << path;
        EXPECT_THAT(boxes, ElementsAre("Read File Error !")) << path;
    }
}

// 64 data bytes give a count of 67, or 0x43, in one record. The addresses must run from 0x8000 to
// 0x803F for both chunk sizes, so RAWDATASIZE must not limit or split what is read from a line.
TEST_F(ReaderFixture, EveryByteOfALongLineIsTaken)
{
    // A line with more data bytes than RAWDATASIZE keeps all of them.
    for (int R : {16, 32}) {
        g_IapParams.RAWDATASIZE = static_cast<std::uint8_t>(R);
        ASSERT_TRUE(xfer.BuildS19BlockList(FirmwareFile({kHeader, Record("S1", 0x8000, Counting(64)), kEnd16})));
        std::vector<int> expected = {0, 1, 2};
        for (int a : Range(0x8000, 0x803F))
            expected.push_back(a);
        EXPECT_EQ(Addresses(), expected) << "R " << R;
    }
}

TEST_F(ReaderFixture, DigitsKeepTheirCase)
{
    ASSERT_TRUE(xfer.BuildS19BlockList(FirmwareFile({kHeader, Record("S1", 0x8000, Bytes({0xAB, 0xCD, 0x0F}), true),
                                                     Record("S1", 0x8003, Bytes({0xAB})), kEnd16})));
    // The digits are carried over as text without changing case, so code that compares m_strData
    // must allow for both forms. The first three entries are the header and are skipped.
    const auto entries = Entries();
    EXPECT_THAT(std::vector<ByteEntry>(entries.begin() + 3, entries.end()),
                ElementsAre(ByteEntry{"S1", 0x8000, "ab"}, ByteEntry{"S1", 0x8001, "cd"}, ByteEntry{"S1", 0x8002, "0f"},
                            ByteEntry{"S1", 0x8003, "AB"}));
}

TEST_F(ReaderFixture, ChecksumsAndTrailingBlanksAreNotLookedAt)
{
    // The correct checksum is F4: 13 + 80 + 00 and the data sum 78 make 10B, and the complement of
    // 0B is F4. Writing 00 is therefore certain to be wrong.
    std::string wrongChecksum = Record("S1", 0x8000, Counting(16));
    wrongChecksum.replace(wrongChecksum.size() - 2, 2, "00");
    std::string noChecksum = Record("S1", 0x8010, Counting(16));
    noChecksum.resize(noChecksum.size() - 2);
    // The 5000 blanks make sure that a long line is neither cut nor split into a second one.
    const std::string longTail = Record("S1", 0x8020, Counting(16)) + std::string(5000, ' ');
    ASSERT_TRUE(xfer.BuildS19BlockList(FirmwareFile({kHeader, wrongChecksum, noChecksum, longTail, kEnd16})));
    EXPECT_EQ(xfer.m_S19List.GetCount(), 3u + 48u);
    EXPECT_THAT(boxes, IsEmpty());
}

// In all three texts the first line does not begin with S and a digit, so no record is taken, yet
// the call succeeds without a message. In the text with the UTF-8 mark the second line is a plain
// S1 record, and even that must not be reported as data after the end.
TEST_F(ReaderFixture, TextInAnotherEncodingGivesNoRecords)
{
    // The block builder then reports the empty list; the dialog says what was found.
    std::string utf16;
    // A zero byte after each ASCII character gives little-endian UTF-16, so S becomes 53 00.
    for (char ch : kHeader + "\r\n" + Record("S1", 0x8000, Counting(16)) + "\r\n")
        utf16 += std::string{ch, '\0'};
    for (const std::string& text :
         {"\xEF\xBB\xBF" + kHeader + "\r\n" + Record("S1", 0x8000, Counting(16)) + "\r\n", "\xFF\xFE" + utf16, utf16}) {
        ASSERT_TRUE(xfer.BuildS19BlockList(folder.Write("fw.S19", text).string()));
        EXPECT_TRUE(xfer.m_S19List.IsEmpty());
        // Since the read itself raises no message, this non-null result is the sign that the
        // encoding was recognised.
        EXPECT_NE(TextEncodingProblem(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), nullptr);
    }
    EXPECT_THAT(boxes, IsEmpty());
}

// LF and CR LF both end a line, and the last line needs no end. Ctrl-Z acts as the end of the
// file: the record behind it is neither read nor reported as data after the end, which leaves 3 +
// 16 = 19 bytes instead of 35.
TEST_F(ReaderFixture, LineEndsAndCtrlZAsATextModeStreamGivesThem)
{
    const std::string a = Record("S1", 0x8000, Counting(16));
    const std::string b = Record("S1", 0x8010, Counting(16));
    struct Case {
        const char* name;
        std::string text;
        std::size_t bytes;
    };
    for (const Case& c : {Case{"LF only", kHeader + "\n" + a + "\n" + b + "\n", 35},
                          Case{"no end after the last line", kHeader + "\r\n" + a + "\r\n" + b, 35},
                          Case{"Ctrl-Z ends the data", kHeader + "\r\n" + a + "\r\n\x1A" + b + "\r\n", 19}}) {
        ASSERT_TRUE(xfer.BuildS19BlockList(folder.Write("fw.S19", c.text).string())) << c.name;
        EXPECT_EQ(xfer.m_S19List.GetCount(), c.bytes) << c.name;
    }
}

TEST_F(ReaderFixture, LineWithoutItsDataDigitsIsRefused)
{
    // Missing digits would be made up as zero bytes.
    const std::string full = Record("S1", 0x8010, Counting(16));
    // The full line has 42 characters. Cutting four removes the checksum and the last data byte;
    // the second text keeps 15 bytes and half of the 16th. The last two break off before the count
    // and in the middle of the address.
    for (const std::string& shortLine :
         {full.substr(0, full.size() - 4), full.substr(0, 8 + 2 * 15 + 1), std::string("S1"), std::string("S11380")}) {
        boxes.clear();
        EXPECT_FALSE(
            xfer.BuildS19BlockList(FirmwareFile({kHeader, Record("S1", 0x8000, Counting(16)), shortLine, kEnd16})))
            << shortLine;
        EXPECT_THAT(boxes, ElementsAre("Flash File line 3 is shorter than its byte count !")) << shortLine;
    }
}

TEST_F(ReaderFixture, CharacterThatIsNoDigitIsRefused)
{
    // Characters 0 to 7 are type, count and address, so index 12 is the first digit of the third
    // data byte and index 5 the second address digit. A blank is tolerated after the checksum but
    // not inside the record.
    std::string badData = Record("S1", 0x8010, Counting(16));
    badData[12] = 'G';
    std::string badAddress = Record("S1", 0x8010, Counting(16));
    badAddress[5] = ' ';
    for (const std::string& line : {badData, badAddress}) {
        boxes.clear();
        EXPECT_FALSE(xfer.BuildS19BlockList(FirmwareFile({kHeader, Record("S1", 0x8000, Counting(16)), line, kEnd16})));
        EXPECT_THAT(boxes, ElementsAre("Flash File line 3 holds a character that is not a hexadecimal digit !"));
    }
}

TEST_F(ReaderFixture, DataRecordOfTheOtherAddressFormIsRefused)
{
    struct Case {
        const char* name;
        CIapParams params;
        std::string first;
        std::string other;
    };
    // The first data record has the right form and starts at ROMHEAD, so the refusal comes from
    // the type of the record after it. An S1 address would fit a 24-bit device numerically, but
    // the form has to match as well.
    for (const Case& c : {Case{"S2 for a 16-bit device", DeviceParams16(), Record("S1", 0x8000, Counting(16)),
                               Record("S2", 0x8010, Counting(16))},
                          Case{"S3 for a 16-bit device", DeviceParams16(), Record("S1", 0x8000, Counting(16)),
                               Record("S3", 0x8010, Counting(16))},
                          Case{"S1 for a 24-bit device", DeviceParams24(), Record("S2", 0x10000, Counting(16)),
                               Record("S1", 0x0010, Counting(16))},
                          Case{"S3 for a 24-bit device", DeviceParams24(), Record("S2", 0x10000, Counting(16)),
                               Record("S3", 0x10010, Counting(16))}}) {
        g_IapParams = c.params;
        boxes.clear();
        EXPECT_FALSE(xfer.BuildS19BlockList(FirmwareFile({kHeader, c.first, c.other, kEnd16}))) << c.name;
        EXPECT_THAT(boxes, ElementsAre("Flash File doesn't match the config file !")) << c.name;
    }
}

// The last byte counts, not the start address: 0xFFF8 + 15 is 0x10007, past 0xFFFF. The limit
// follows the address width of the device, so the second half repeats this with 24 bits.
TEST_F(ReaderFixture, DataBeyondTheLastAddressOfTheFormIsRefused)
{
    // In 16-bit frames 0x10000 would be sent as 0x0000.
    EXPECT_FALSE(xfer.BuildS19BlockList(
        FirmwareFile({kHeader, Record("S1", 0x8000, Counting(16)), Record("S1", 0xFFF8, Counting(16)), kEnd16})));
    EXPECT_THAT(boxes, ElementsAre("Flash File line 3 has data beyond address 0xFFFF !"));

    g_IapParams = DeviceParams24();
    g_IapParams.ROMHEAD = 0xFFFF00;
    g_IapParams.ROMTAIL = 0xFFFFFF;
    boxes.clear();
    EXPECT_FALSE(xfer.BuildS19BlockList(FirmwareFile(
        {kHeader, Record("S2", 0xFFFF00, Counting(16)), Record("S2", 0xFFFFF8, Counting(16)), "S804000000FB"})));
    EXPECT_THAT(boxes, ElementsAre("Flash File line 3 has data beyond address 0xFFFFFF !"));
}

// The third data record repeats the first with byte 4 changed from 04 to 05. Addresses 0x8000 to
// 0x8003 are repeated with equal values and draw no message; the first differing one, 0x8004, is
// named, with six digits even for a 16-bit device.
TEST_F(ReaderFixture, TwoDifferentBytesForOneAddressAreRefused)
{
    auto changed = Counting(16);
    changed[4] ^= 0x01;
    EXPECT_FALSE(xfer.BuildS19BlockList(
        FirmwareFile({kHeader, Record("S1", 0x8000, Counting(16)), Record("S1", 0x8010, Counting(16)),
                      Record("S1", 0x8000, changed), kEnd16})));
    EXPECT_THAT(boxes, ElementsAre("Flash File gives two different bytes for address 0x008004 !"));
}

// The address width of the device also applies to S0. With three address bytes the header reads as
// address 000048 with data 44 and 52, so it gives two entries instead of three, and the total is 2
// + 16 = 18.
TEST_F(ReaderFixture, LongFormHeaderTakesItsFirstDataByteIntoTheAddress)
{
    g_IapParams = DeviceParams24();
    ASSERT_TRUE(xfer.BuildS19BlockList(FirmwareFile({kHeader, Record("S2", 0x10000, Counting(16)), "S804000000FB"})));
    const auto entries = Entries();
    ASSERT_EQ(entries.size(), 18u);
    EXPECT_EQ(entries[0], (ByteEntry{"S0", 0x48, "44"}));
    EXPECT_EQ(entries[1], (ByteEntry{"S0", 0x49, "52"}));
    EXPECT_EQ(entries[2], (ByteEntry{"S2", 0x10000, "00"}));
}

TEST_F(ReaderFixture, LongReadCallsTheIdleHookEveryFewThousandLines)
{
    int calls = 0;
    xfer.SetIdleHook([&] { ++calls; });
    struct Case {
        CIapParams params;
        std::string type;
        std::uint32_t start;
        int expected;
    };
    // The header and 10000 records make 10001 lines, and the integer division counts only full
    // groups of kLinesPerIdle. The 16-bit file has just as many lines but must not call the hook
    // at all. Its last byte lies at 0x8000 + 19999 = 0xCE1F, so it stays within the 16-bit range.
    for (const Case& c : {Case{DeviceParams24(), "S2", 0x10000, 10001 / CXferS19::kLinesPerIdle},
                          Case{DeviceParams16(), "S1", 0x8000, 0}}) {
        g_IapParams = c.params;
        calls = 0;
        std::vector<std::string> lines = {kHeader};
        for (std::uint32_t i = 0; i < 10000; ++i)
            lines.push_back(Record(c.type, c.start + 2 * i, Counting(2)));
        // The file has no end record; running out of lines ends the reading just as well.
        ASSERT_TRUE(xfer.BuildS19BlockList(FirmwareFile(lines)));
        EXPECT_EQ(calls, c.expected) << c.type;
    }
}
