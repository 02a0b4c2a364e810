// SPDX-License-Identifier: MIT
// The preparation step of the dialog and the loading of tmp.bin for a transfer.

#include "VerifySignature.h"
#include "XferFixture.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <optional>

using ::testing::ElementsAre;
using xfersrec::Record;

namespace {

const std::vector<std::string> kOkLines = {"log: Build S19 block list OK", "log: Build Raw block list OK",
                                           "log: Write to tmp.txt file OK", "log: Write to tmp.bin file OK"};

struct PrepareFixture : ::testing::Test {
    TempFolder work;
    TempFolder elsewhere;
    WatchingFileReader reader;
    DialogHarness h{work.Path(), nullptr, &reader};
    CKorvanDlg& dlg() { return *h.dlg; }

    void StartWith(const DeviceSection& device)
    {
        work.Write("IAPConfigFile.ini", ConfigText({device}));
        dlg().OnInitDialog();
        h.backend.ClearTranscript();
    }
    // 0x400 bytes from ROMHEAD 0x8000 and a block at the default IAPMARK 0xFE00.
    std::string GoodFile()
    {
        std::string text = "S00600004844521B\r\n";
        for (std::uint32_t a = 0x8000; a < 0x8400; a += 16)
            text += Record("S1", a, Counting(16, int(a >> 4))) + "\r\n";
        text += Record("S1", 0xFE00, Counting(16)) + "\r\nS9030000FC\r\n";
        return elsewhere.Write("fw.S19", text).string();
    }
    std::vector<std::uint8_t> TmpBin() const { return xfersrec::ReadBinary((work.Path() / "tmp.bin").string()); }
    std::string TmpTxt() const
    {
        std::ifstream in(work.Path() / "tmp.txt", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

} // namespace

TEST_F(PrepareFixture, GoodFileLogsTheFourStagesForEitherInterface)
{
    StartWith(DeviceSection{});
    const std::string file = GoodFile();
    struct Case {
        int selection;
        LinkKind kind;
    };
    for (Case c : {Case{0, LinkKind::Hid}, Case{3, LinkKind::Serial}}) { // "USB", "COM3"
        dlg().m_comboInterface.SetCurSel(c.selection);
        h.backend.ClearTranscript();
        EXPECT_EQ(dlg().PrepareFlashImage(file, 1), 1);
        EXPECT_EQ(h.backend.LogAndBoxes(), kOkLines);
        EXPECT_EQ(dlg().m_XferS19.m_nInterfaceKind, c.kind);
        EXPECT_EQ(TmpBin().size() % 21, 0u);
    }
}

TEST_F(PrepareFixture, NoInterfaceSelectedIsLoggedAndThePreparationGoesOn)
{
    StartWith(DeviceSection{});
    dlg().m_comboInterface.SetCurSel(-1);
    EXPECT_EQ(dlg().PrepareFlashImage(GoodFile(), 1), 1);
    std::vector<std::string> expected = {"log: Please select interface"};
    expected.insert(expected.end(), kOkLines.begin(), kOkLines.end());
    EXPECT_EQ(h.backend.LogAndBoxes(), expected);
}

TEST_F(PrepareFixture, FileIsReadOnceAndBothDigestsComeFromTheBytesUsed)
{
    StartWith(DeviceSection{});
    const std::string file = GoodFile();
    reader.ClearCounts();
    ASSERT_EQ(dlg().PrepareFlashImage(file, 1), 1);
    EXPECT_EQ(reader.Reads(file), 1);
    EXPECT_EQ(reader.AllReads(), 1); // tmp.txt and tmp.bin are not read back
    EXPECT_EQ(dlg().m_preparedFirmwareDigest, Sha256OfFile(file));
    const auto bin = TmpBin();
    EXPECT_EQ(dlg().m_preparedImageDigest, Sha256(bin.data(), bin.size()));

    // Whatever the one read gives is what both the digest and the image are made of, even
    // when the file on disk says otherwise by then.
    std::string other = "S00600004844521B\r\n";
    for (std::uint32_t a = 0x8000; a < 0x8040; a += 16)
        other += Record("S1", a, Counting(16, 0x40)) + "\r\n";
    other += Record("S1", 0xFE00, Counting(16, 0x40)) + "\r\nS9030000FC\r\n";
    reader.Substitute(file, 1, other);
    reader.ClearCounts();
    ASSERT_EQ(dlg().PrepareFlashImage(file, 1), 1);
    EXPECT_EQ(reader.AllReads(), 1);
    EXPECT_EQ(dlg().m_preparedFirmwareDigest, Sha256OfSignedForm(Bytes(other.begin(), other.end())));
    EXPECT_NE(TmpBin(), bin);
    EXPECT_EQ(TmpBin().size(), 21u * 6u); // mark page filler, four blocks, the mark block
}

TEST_F(PrepareFixture, FileThatIsNoRegularFileIsRefusedAtOnceAndToldWhy)
{
    StartWith(DeviceSection{});
    const auto fifo = elsewhere.Path() / "fifo.S19";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo.string(), std::string("/dev/zero"), elsewhere.Path().string()}) {
        h.backend.ClearTranscript();
        EXPECT_EQ(dlg().PrepareFlashImage(path, 1), 0) << path;
        EXPECT_THAT(h.backend.LogAndBoxes(),
                    ElementsAre("box[korvan]: Read File Error ! (warning)", "log: Build S19 block list error",
                                "log: The firmware file cannot be read: not a regular file"))
            << path;
    }
}

TEST_F(PrepareFixture, TextInAnotherEncodingKeepsItsBoxAndSaysWhatWasFound)
{
    StartWith(DeviceSection{});
    std::string text;
    {
        std::ifstream in(GoodFile(), std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::string utf16 = "\xFF\xFE";
    for (char c : text)
        utf16 += std::string{c, '\0'};
    struct Case {
        std::string content;
        const char* found;
    };
    for (const Case& c : {Case{"\xEF\xBB\xBF" + text,
                               "The firmware file begins with a UTF-8 byte-order mark; S-records are plain ASCII text"},
                          Case{utf16, "The firmware file is UTF-16 text; S-records are plain ASCII text"}}) {
        h.backend.ClearTranscript();
        EXPECT_EQ(dlg().PrepareFlashImage(elsewhere.Write("enc.S19", c.content).string(), 1), 0);
        EXPECT_THAT(h.backend.LogAndBoxes(),
                    ElementsAre("log: Build S19 block list OK", "box[korvan]: S19 File Error (B) ! (warning)",
                                "log: Build Raw block list error", std::string("log: ") + c.found));
    }
}

TEST_F(PrepareFixture, RecordSize64IsSentAsRecordsOf32EveryTime)
{
    DeviceSection device;
    device.RAWDATASIZE = "64";
    StartWith(device);
    const std::string file = GoodFile();
    ASSERT_EQ(dlg().PrepareFlashImage(file, 1), 1);
    EXPECT_EQ(g_IapParams.RAWDATASIZE, 32);
    const auto first = TmpBin();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.size() % 37, 0u);
    for (std::size_t at = 0; at < first.size(); at += 37) {
        EXPECT_EQ(first[at], 36);
        EXPECT_EQ(first[at + 4], 32);
    }
    // The next preparation starts from the configured 64 again and gives the same image.
    ASSERT_EQ(dlg().PrepareFlashImage(file, 1), 1);
    EXPECT_EQ(TmpBin(), first);
    EXPECT_EQ(g_IapParams.RAWDATASIZE, 32);
}

TEST_F(PrepareFixture, HeaderRecordIsNeverSentInEitherAddressForm)
{
    DeviceSection device;
    device.ROMHEAD = "0x10000";
    device.ROMTAIL = "0x7FFFF";
    device.IAPMARK = "0x10400";
    device.RAWDATASIZE = "32";
    StartWith(device);
    std::string text = "S00E00004B4F5256414E2044454D4FDB\r\n";
    for (std::uint32_t a = 0x10000; a < 0x10800; a += 32)
        text += Record("S2", a, Counting(32)) + "\r\n";
    ASSERT_EQ(dlg().PrepareFlashImage(elsewhere.Write("fw24.S19", text + "S804000000FB\r\n").string(), 1), 1);
    const auto bin = TmpBin();
    for (std::size_t at = 0; at < bin.size(); at += 37) {
        const int address = (bin[at + 1] << 16) | (bin[at + 2] << 8) | bin[at + 3];
        EXPECT_GE(address, 0x10000) << "record " << at / 37;
    }
}

namespace {

enum class Cursor { None, Record16, Record32 };

struct LoadCase {
    const char* name;
    std::optional<std::string> image; // tmp.bin; none: there is no such file
    int rawDataSize;
    LinkKind link;
    int mode;
    int result;
    Cursor cursor;
    std::vector<std::string> said;
};
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

const LoadCase kLoads[] = {
    {"MissingImageQuietly", std::nullopt, 16, LinkKind::Serial, 1, -1, Cursor::None, {}},
    {"EmptyImageQuietly", "", 16, LinkKind::Serial, 1, -1, Cursor::None, {}},
    {"WholeRecordsOnHid", std::string(37 * 100, '\x5A'), 32, LinkKind::Hid, 1, 3700, Cursor::Record32, {}},
    {"WholeRecordsOnSerial", std::string(37 * 100, '\x5A'), 32, LinkKind::Serial, 1, 3700, Cursor::Record32, {}},
    // On the HID link mode 2 loads without a cursor.
    {"HidModeTwoWithoutACursor", std::string(37 * 100, '\x5A'), 32, LinkKind::Hid, 2, 3700, Cursor::None, {}},
    {"NoLink", std::string(21 * 10, '\x01'), 16, LinkKind::None, 1, -1, Cursor::None, {}},
    // A partial record would go out as garbage.
    {"PartialRecord", std::string(21 * 10 + 7, '\x01'), 16, LinkKind::Serial, 1, -1, Cursor::None, {}},
    {"UnsupportedRecordSize",
     std::string(53 * 10, '\x01'),
     48,
     LinkKind::Serial,
     1,
     -1,
     Cursor::None,
     {"box[korvan]: Can't support this file ! (warning)"}},
};

class ImageLoad : public PrepareFixture, public ::testing::WithParamInterface<LoadCase> {
protected:
    void SetUp() override { StartWith(DeviceSection{}); }
    void ExpectMapped(int result)
    {
        const LoadCase& c = GetParam();
        EXPECT_EQ(result, c.result);
        const std::uint8_t* first = dlg().m_pImageBuf.empty() ? nullptr : dlg().m_pImageBuf.data();
        EXPECT_EQ(dlg().m_pRecord32, c.cursor == Cursor::Record32 ? first : nullptr);
        EXPECT_EQ(dlg().m_pRecord16, c.cursor == Cursor::Record16 ? first : nullptr);
        if (c.result > 0)
            EXPECT_EQ(dlg().m_pImageBuf.size(), static_cast<std::size_t>(c.result));
        EXPECT_EQ(h.backend.LogAndBoxes(), c.said);
    }
};

} // namespace

// The procedure's own loading, and the live path's: tmp.bin read once and checked against
// the prepared digest, then mapped by the same rules.
TEST_P(ImageLoad, MapsWholeRecordsForTheOpenLink)
{
    const LoadCase& c = GetParam();
    g_IapParams.RAWDATASIZE = c.rawDataSize;
    dlg().m_nInterfaceType = c.link;
    if (c.image)
        work.Write("tmp.bin", *c.image);
    ExpectMapped(dlg().LoadImageFile("tmp.bin", c.mode));

    if (!c.image)
        return;
    h.backend.ClearTranscript();
    dlg().m_pImageBuf.clear();
    dlg().m_preparedImageDigest = Sha256(reinterpret_cast<const std::uint8_t*>(c.image->data()), c.image->size());
    ASSERT_TRUE(dlg().LoadCheckedImage());
    ExpectMapped(dlg().MapImage(c.mode));
}

INSTANTIATE_TEST_SUITE_P(Images, ImageLoad, ::testing::ValuesIn(kLoads),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrepareFixture, LongReadServesTheFaceButNotASecondFileChoice)
{
    DeviceSection device;
    device.ROMHEAD = "0x10000";
    device.ROMTAIL = "0x7FFFF";
    device.IAPMARK = "0x20000";
    StartWith(device);
    std::string text = "S00600004844521B\r\n";
    for (std::uint32_t a = 0x10000; a < 0x10000 + 16 * 5000; a += 16)
        text += Record("S2", a, Counting(16)) + "\r\n";
    const std::string file = elsewhere.Write("fw24.S19", text + "S804000000FB\r\n").string();

    // Events that arrive while the file is read: a repaint, and the operator pressing
    // "File" again, which must not start a second preparation inside the first.
    h.backend.MemoryUi().Post([this] { dlg().AppendLog("(served during the read)"); });
    h.backend.MemoryUi().Post([this] { dlg().OnBnClickedFile(); });
    h.backend.QueueFileAnswer(file);
    h.backend.QueueFileAnswer(file);
    dlg().OnBnClickedFile();
    EXPECT_THAT(h.backend.LogAndBoxes(),
                ElementsAre("log: ------------------------------------", "log: The UPS firmware file name is",
                            "log: " + file, "log: (served during the read)", "log: Build S19 block list OK",
                            "log: Build Raw block list OK", "log: Write to tmp.txt file OK",
                            "log: Write to tmp.bin file OK", "log: ------------------------------------"));
}

// ---- what the image takes from a file, and what refuses it ------------------------------

namespace {

std::string Box(const std::string& text) { return "box[korvan]: " + text + " (warning)"; }
std::string Log(const std::string& text) { return "log: " + text; }

const std::string kHeaderLine = "S00600004844521B";
const std::string kEndLine = "S9030000FC";

// 0x8000 to 0x803F, then the mark block at 0xFE00: a file this device takes.
std::vector<std::string> Body()
{
    std::vector<std::string> lines;
    for (std::uint32_t a = 0x8000; a < 0x8040; a += 16)
        lines.push_back(Record("S1", a, Counting(16, int(a >> 4))));
    lines.push_back(Record("S1", 0xFE00, Counting(16)));
    return lines;
}

std::vector<std::string> With(std::vector<std::string> lines, std::vector<std::string> more)
{
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

std::vector<std::string> File(std::vector<std::string> body, std::string header = kHeaderLine)
{
    body.insert(body.begin(), header);
    body.push_back(kEndLine);
    return body;
}

struct DecisionCase {
    const char* name;
    DeviceSection device;
    std::vector<std::string> lines;
    // Taken: the image equals the one prepared from `same`. Refused: these boxes and lines.
    std::vector<std::string> same;
    std::vector<std::string> refusal;
    bool fileRead = true;
};

void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

DeviceSection RecordSize(const char* size)
{
    DeviceSection d;
    d.RAWDATASIZE = size;
    return d;
}

DeviceSection RomTail(const char* tail, const char* mark)
{
    DeviceSection d;
    d.ROMTAIL = tail;
    d.IAPMARK = mark;
    return d;
}

std::string Cut(std::string line, std::size_t digits) { return line.substr(0, line.size() - digits); }

std::string WithDigit(std::string line, std::size_t at, char digit)
{
    line[at] = digit;
    return line;
}

const DecisionCase kDecisions[] = {
    // A line longer than RAWDATASIZE is no reason to lose its bytes.
    {"BytesBeyondRawDataSizeAreKept", DeviceSection{},
     File({Record("S1", 0x8000, Counting(32)), Record("S1", 0xFE00, Counting(16))}),
     File({Record("S1", 0x8000, Counting(16)), Record("S1", 0x8010, Counting(16, 16)),
           Record("S1", 0xFE00, Counting(16))})},
    // The header's bytes never reach the image, whatever they are.
    {"S0IsNeverSent", DeviceSection{}, File(Body(), Record("S0", 0x0000, Counting(20, 0x41))), File(Body())},
    // An S7 record (a start address) in a 16-bit file holds digits where data would be.
    {"S7IsNeverSent", DeviceSection{}, File(With(Body(), {Record("S7", 0x00008000, {})})), File(Body())},
    {"RecordsOfTheOtherAddressFormRefuseTheFile",
     DeviceSection{},
     File(With(Body(), {Record("S2", 0x8040, Counting(16))})),
     {},
     {Box("Flash File doesn't match the config file !"), Log("Build S19 block list error")}},
    {"S3RecordsRefuseTheFile",
     DeviceSection{},
     File(With(Body(), {Record("S3", 0x8040, Counting(16))})),
     {},
     {Box("Flash File doesn't match the config file !"), Log("Build S19 block list error")}},
    {"AShortLineRefusesTheFile",
     DeviceSection{},
     File(With(Body(), {Cut(Record("S1", 0x8040, Counting(16)), 6)})),
     {},
     {Box("Flash File line 7 is shorter than its byte count !"), Log("Build S19 block list error")}},
    {"ANonHexDigitRefusesTheFile",
     DeviceSection{},
     File(With(Body(), {WithDigit(Record("S1", 0x8040, Counting(16)), 12, 'G')})),
     {},
     {Box("Flash File line 7 holds a character that is not a hexadecimal digit !"), Log("Build S19 block list error")}},
    // Data above the device's last flash address would be sent and written where no
    // firmware belongs.
    {"DataAboveRomTailRefusesTheFile",
     RomTail("0xBFFF", "0xBE00"),
     File({Record("S1", 0x8000, Counting(16)), Record("S1", 0xBE00, Counting(16)), Record("S1", 0xC000, Counting(16))}),
     {},
     {Box("Flash File line 4 has data beyond address 0xBFFF !"), Log("Build S19 block list error"),
      Log("The firmware has data above ROMTAIL 0x00BFFF, the last flash address of this device (line 4): it is not "
          "for this configuration")}},
    {"FileNotStartingAtRomHeadIsRefused",
     DeviceSection{},
     File({Record("S1", 0x8010, Counting(16))}),
     {},
     {Box("Flash File doesn't match the config file !"), Log("Build S19 block list error")}},
    {"ImageWithoutAMarkBlockIsRefusedAfterBuilding",
     DeviceSection{},
     File({Record("S1", 0x8000, Counting(16))}),
     {},
     {Log("Build S19 block list OK"), Log("Build Raw block list OK"),
      Box("Flash File has no data at or above the IAP mark address 0x00FE00 !"), Log("Arrange Raw block list error")}},
    // Blocks of 48 can be neither built nor sent whole: nothing is read.
    {"RawDataSize48IsRefusedBeforeTheFileIsRead",
     RecordSize("48"),
     File(Body()),
     {},
     {Box("Can't support this file !"),
      Log("RAWDATASIZE 48 is not supported (16, 32 or 64): the firmware file was not read")},
     false},
};

class ImageDecision : public PrepareFixture, public ::testing::WithParamInterface<DecisionCase> {
protected:
    std::string Write(const std::string& name, const std::vector<std::string>& lines)
    {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\r\n";
        return elsewhere.Write(name, text).string();
    }
};

} // namespace

TEST_P(ImageDecision, TakesOrRefusesTheFile)
{
    const DecisionCase& c = GetParam();
    StartWith(c.device);
    std::vector<std::uint8_t> expected;
    if (!c.same.empty()) {
        ASSERT_EQ(dlg().PrepareFlashImage(Write("same.S19", c.same), 1), 1);
        expected = TmpBin();
        std::filesystem::remove(work.Path() / "tmp.bin");
        h.backend.ClearTranscript();
    }
    const std::string file = Write("fw.S19", c.lines);
    reader.ClearCounts();
    const int prepared = dlg().PrepareFlashImage(file, 1);
    EXPECT_EQ(reader.Reads(file), c.fileRead ? 1 : 0);
    if (c.same.empty()) {
        EXPECT_EQ(prepared, 0);
        EXPECT_EQ(h.backend.LogAndBoxes(), c.refusal);
        EXPECT_FALSE(std::filesystem::exists(work.Path() / "tmp.bin"));
        // A refused file leaves the scratch files of an earlier choice as they were.
        const std::string earlier = "earlier image";
        work.Write("tmp.bin", earlier);
        work.Write("tmp.txt", "earlier text");
        EXPECT_EQ(dlg().PrepareFlashImage(file, 1), 0);
        EXPECT_EQ(TmpBin(), std::vector<std::uint8_t>(earlier.begin(), earlier.end()));
        EXPECT_EQ(TmpTxt(), "earlier text");
    } else {
        EXPECT_EQ(prepared, 1);
        EXPECT_EQ(h.backend.LogAndBoxes(), kOkLines);
        EXPECT_EQ(TmpBin(), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ImageDecision, ::testing::ValuesIn(kDecisions),
                         [](const auto& info) { return std::string(info.param.name); });
