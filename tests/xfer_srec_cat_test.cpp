// SPDX-License-Identifier: MIT
// The prepared image checked against an independent S-record reader: the records of
// tmp.bin, written in order to an erased flash, must give srec_cat's byte at every address
// srec_cat gives, and 0xFF everywhere else.

#include "XferFixture.h"

#include <gmock/gmock.h>

#include <cstdlib>

using ::testing::IsEmpty;

namespace {

// One generated firmware file and the device it is prepared for. longForm chooses the 24-bit
// device parameters and a 0x10000-byte file over the 16-bit ones and 0x3000; rawDataSize is the
// record size the device asks for, bytesPerLine that of the S-record lines. The last three fields
// have defaults, so plain cases stop after bytesPerLine.
struct CrossCase {
    const char* name;
    bool longForm;
    int rawDataSize;
    int bytesPerLine;
    bool shuffle = false;
    int repeatEvery = 0;
    unsigned seed = 1;
};

// Lets GoogleTest print a failing case by its name instead of dumping the struct's bytes.
std::ostream& operator<<(std::ostream& os, const CrossCase& c) { return os << c.name; }

struct SrecCatCrossCheck : XferFixture, ::testing::WithParamInterface<CrossCase> {
    // `extra` stays unquoted after the input file, so the shell splits it into separate arguments
    // and srec_cat applies them as filters of that input.
    std::vector<std::uint8_t> SrecCat(const std::string& file, const std::string& extra, const std::string& out)
    {
        const std::string command = "srec_cat '" + file + "' -motorola " + extra + " -o '" + out +
                                    "' -binary 2>/dev/null";
        // EXPECT and not ASSERT: ASSERT can only be used in functions that return void. A failed
        // run is noted and the reading still follows.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return xfersrec::ReadBinary(out);
    }
};

} // namespace

TEST_P(SrecCatCrossCheck, FlashProgrammedFromTmpBinEqualsSrecCatImage)
{
    const CrossCase& c = GetParam();
    g_IapParams = c.longForm ? DeviceParams24(c.rawDataSize) : DeviceParams16(c.rawDataSize);

    xfersrec::FirmwareSpec spec;
    spec.longForm = c.longForm;
    spec.start = static_cast<std::uint32_t>(g_IapParams.ROMHEAD);
    spec.dataBytes = c.longForm ? 0x10000 : 0x3000;
    spec.bytesPerLine = c.bytesPerLine;
    spec.shuffle = c.shuffle;
    spec.repeatEvery = c.repeatEvery;
    spec.seed = c.seed;
    const xfersrec::Firmware fw = xfersrec::MakeFirmware(spec);
    // Puts the mark halfway through the data, rounded down to a multiple of 16. With a start of
    // 0x8000 and a last address of 0xAFFF the half is 0x97FF, which the mask turns into 0x97F0.
    g_IapParams.IAPMARK = static_cast<int>((spec.start + fw.lastAddress) / 2) & 0xFFFFF0;
    const std::string file = folder.Write("fw.S19", fw.text).string();

    ASSERT_TRUE(Prepare(file));
    EXPECT_THAT(boxes, IsEmpty());
    // Read after Prepare and not taken from the case: the cases that ask for 64 must end up with
    // 16 or 32 here.
    const int recordData = g_IapParams.RAWDATASIZE;
    ASSERT_TRUE(recordData == 16 || recordData == 32);
    const auto image = Bin();
    // A record is its data and 5 bytes around it, so 21 or 37 bytes; a cut record at the end
    // leaves a remainder.
    ASSERT_EQ(image.size() % static_cast<std::size_t>(recordData + 5), 0u);
    const auto flash = xfersrec::ProgramFlash(image, static_cast<std::size_t>(recordData));

    // srec_cat's binary output puts each byte at its address; a hole reads 0x00 there and
    // 0xFF where the holes are filled, which tells holes from data.
    const auto plain = SrecCat(file, "", (folder.Path() / "plain.bin").string());
    // The end of srec_cat's fill range is exclusive, hence the + 1. Both images then have one
    // length and can be compared index by index.
    const auto filled = SrecCat(file, "-fill 0xFF 0 " + std::to_string(fw.lastAddress + 1),
                                (folder.Path() / "filled.bin").string());
    ASSERT_EQ(plain.size(), filled.size());
    ASSERT_EQ(plain.size(), fw.lastAddress + 1u);

    std::size_t dataBytes = 0;
    int mismatches = 0;
    // Runs to the longer of the two, so a byte programmed past srec_cat's last address is held
    // against 0xFF. Ten mismatches end the loop, or a shifted image would flood the log.
    for (std::size_t a = 0; a < std::max(plain.size(), flash.size()) && mismatches < 10; ++a) {
        const std::uint8_t programmed = a < flash.size() ? flash[a] : 0xFF;
        // A data byte is the same in both images, even when it is 0x00 or 0xFF; only a hole
        // differs.
        const bool given = a < plain.size() && plain[a] == filled[a];
        const std::uint8_t expected = given ? plain[a] : 0xFF;
        dataBytes += given ? 1 : 0;
        if (programmed != expected) {
            ++mismatches;
            ADD_FAILURE() << std::hex << "address 0x" << a << ": flash 0x" << int(programmed) << ", expected 0x"
                          << int(expected);
        }
    }
    // The count is complete only if the loop was not cut short by mismatches.
    if (mismatches == 0) {
        EXPECT_EQ(dataBytes, fw.dataBytes);
    }
}

// The names become test name suffixes, so they must be unique and made of letters, digits and
// underscores. Cases whose line and record sizes differ make the preparation join or split lines;
// 20 bytes into records of 32 do not even divide evenly.
INSTANTIATE_TEST_SUITE_P(GeneratedFiles, SrecCatCrossCheck,
                         ::testing::Values(CrossCase{"S1_R16_lines16", false, 16, 16},
                                           CrossCase{"S1_R32_lines32", false, 32, 32},
                                           CrossCase{"S1_R32_lines16", false, 32, 16, false, 0, 2},
                                           CrossCase{"S1_R16_lines32", false, 16, 32, false, 0, 3},
                                           CrossCase{"S2_R16_lines16", true, 16, 16},
                                           CrossCase{"S2_R32_lines32", true, 32, 32},
                                           CrossCase{"S2_R32_lines20", true, 32, 20, false, 0, 4},
                                           CrossCase{"S1_R16_shuffled_repeated", false, 16, 16, true, 7, 5},
                                           CrossCase{"S2_R32_shuffled_repeated", true, 32, 32, true, 5, 6},
                                           CrossCase{"S1_R64_cut_into_32", false, 64, 32, false, 0, 7},
                                           CrossCase{"S2_R64_cut_into_32", true, 64, 16, false, 0, 8}),
                         [](const ::testing::TestParamInfo<CrossCase>& info) { return std::string(info.param.name); });
