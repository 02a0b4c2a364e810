// SPDX-License-Identifier: MIT
#include "UpsSimOptions.h"

#include "KorvanVersion.h"
#include "UpsFaultNames.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdio>

namespace {

// Base 0 lets each number be decimal, hexadecimal with 0x, or octal with a leading 0:
// "0x100:0x200" gives 256 and 512, and "010:020" gives 8 and 16. Equal ends are accepted and make
// an empty dump.
std::optional<std::pair<std::uint32_t, std::uint32_t>> ParseRange(const std::string& text)
{
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    // std::stoul throws when there is no number or when it does not fit; both end as "no range" in
    // the handler below.
    try {
        std::size_t used = 0;
        const unsigned long begin = std::stoul(text.substr(0, colon), &used, 0);
        // Catches trailing text: in "12x:20" the conversion stops after 2 characters while the
        // colon is at 3.
        if (used != colon)
            return std::nullopt;
        const std::string tail = text.substr(colon + 1);
        const unsigned long end = std::stoul(tail, &used, 0);
        // END is exclusive, so it may equal the flash size. BEGIN needs no limit of its own, being
        // at most END, and both then fit the 32-bit casts.
        if (used != tail.size() || end < begin || end > (1ul << 24))
            return std::nullopt;
        return std::make_pair(static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

// Most options are bound straight to fields of `options`, so parsing writes them there, and fields
// of a refused command line may already have changed. Texts that need converting and the two
// negative flags go to locals first and are carried over after the parse.
std::optional<int> ParseUpsSimOptions(int argc, char** argv, UpsSimOptions& options)
{
    UpsSettings& device = options.server.device;
    UpsFaults& faults = device.faults;
    // Starts from the present answer because the text is written back after the parse even when
    // --garbage-answer is not given.
    std::string garbage = faults.garbageAnswer;
    std::string range;
    std::string format = "bin";
    std::string resumeAt = "program";
    bool noPace = false;
    bool anySpeed = false;
    options.server.modelLineSpeed = true;

    CLI::App app{"ups-sim: a simulated UPS in-application programmer on a pseudo-terminal.\n"
                 "Prints the slave device's path as the first line of standard output, then serves\n"
                 "until the update is done (--exit-after-update), the line is hung up (--hang-up),\n"
                 "or SIGTERM/SIGINT. Frame numbers K count the records of an update from 1; a\n"
                 "re-sent frame is the same record.\n"
                 "The UPS starts in its application, which answers the Megatec queries Q1, F and I\n"
                 "at the communication speed; the flash command hands over to the bootloader at the\n"
                 "programming speed. Bytes take their time on the line at the speed the tool set,\n"
                 "and arrive garbled at any other speed than the UPS listens at, both ways.",
                 "ups-sim"};
    app.set_version_flag("--version", "ups-sim " KORVAN_VERSION, "Print the version and exit");
    app.add_flag("--long", device.longAddresses, "three-byte addresses (a ROMTAIL above 0xFFFF)");
    app.add_option("--record-size", device.recordSize, "data bytes per frame (RAWDATASIZE)")
        ->check(CLI::IsMember({16, 32}))
        ->type_name("N");
    app.add_option("--pace", options.server.paceBaud, "take 10 bit times per byte at this baud rate, both ways")
        ->check(CLI::PositiveNumber)
        ->type_name("BAUD");
    app.add_flag("--no-pace", noPace, "let bytes through at once instead of at the line's speed");
    app.add_flag("--any-speed", anySpeed, "take and answer bytes whatever speed the line is set to");
    app.add_flag("--realtime", options.server.realTime, "serve at real-time priority where allowed (steadier pacing)");
    app.add_option("--communication-baud", device.communicationBaud,
                   "the application's speed, COMMUNICATBDRATE (default 2400)")
        ->check(CLI::IsMember({1200, 2400, 9600}))
        ->type_name("BAUD");
    // These are the two rates that CIapParams::SerialProgramRate can return, so the tool can meet
    // either setting.
    app.add_option("--program-baud", device.programBaud, "the bootloader's speed, PROGRAMBDRATE (default 9600)")
        ->check(CLI::IsMember({2400, 9600}))
        ->type_name("BAUD");
    // The check admits just two words, so the later comparison with "communication" is enough:
    // anything else is "program".
    app.add_option("--resume-at", resumeAt,
                   "the bootloader's speed after an update broken off: program (default) or communication")
        ->check(CLI::IsMember({"program", "communication"}))
        ->type_name("SPEED");
    app.add_option("--firmware", options.firmwarePath,
                   "S-records in the flash at power-on; the application reports the version after KVER:")
        ->type_name("FILE");
    app.add_option("--rom-head", device.romHead, "where the application looks for KVER: from (default 0)")
        ->type_name("ADDRESS");
    // The range check includes its upper bound, so the highest value taken is the last flash
    // address, 0xFFFFFF.
    app.add_option("--rom-tail", device.romTail, "and up to, included (default 0xFFFFFF)")
        ->check(CLI::Range(0, static_cast<int>(CUpsFlash::kSize - 1)))
        ->type_name("ADDRESS");
    app.add_option("--company", device.company, "the I answer's company, 15 characters at most")->type_name("TEXT");
    app.add_option("--model", device.model, "the I answer's model, 10 characters at most")->type_name("TEXT");
    app.add_option("--status-file", options.statusPath,
                   "read at each Q1: OB (on battery) and LB (battery low) in it; on mains without it")
        ->type_name("FILE");
    // Each entry of the fault table becomes an option here, so a fault added to the table needs no
    // change in this function.
    for (const UpsFaultName& fault : UpsFaultNames()) {
        const std::string option = std::string("--") + fault.name;
        if (fault.IsSwitch()) {
            // The callback runs later, inside parse, so it carries the setter by value; `faults`
            // refers into the caller's options, which outlive the parser. The 0 is a filler, as a
            // switch ignores its value.
            app.add_flag_callback(
                option, [&faults, set = fault.set] { set(faults, 0); }, fault.help);
            continue;
        }
        // Least() chooses the check: a fault that takes "MS" accepts 0, while one that takes "K"
        // or "N" starts at 1, so a frame number of 0 is refused as a bad argument.
        app.add_option_function<int>(
               option, [&faults, set = fault.set](int value) { set(faults, value); }, fault.help)
            ->check(fault.Least() == 0 ? CLI::Validator(CLI::NonNegativeNumber) : CLI::Validator(CLI::PositiveNumber))
            ->type_name(fault.value);
    }
    app.add_option("--garbage-answer", garbage, "the garbage answer, escapes allowed (default \"?\\r\")")
        ->type_name("TEXT");
    app.add_option("--link", options.linkPath, "make PATH a symbolic link to the slave device")->type_name("PATH");
    app.add_option("--dump", options.dumpPath, "write the flash to FILE at the end")->type_name("FILE");
    app.add_option("--dump-range", range,
                   "BEGIN:END (END exclusive, 0x allowed) of a binary dump; "
                   "default: lowest to highest written address")
        ->type_name("BEGIN:END");
    app.add_option("--dump-format", format, "bin (raw bytes, 0xFF where unwritten) or srec (written bytes only)")
        ->check(CLI::IsMember({"bin", "srec"}))
        ->type_name("FORMAT");
    app.add_flag("--exit-after-update", options.exitAfterUpdate, "end after the first end frame");
    app.add_flag("--trace", options.trace, "log every message and answer on standard error");

    try {
        // --help and --version leave parse as exceptions too. app.exit prints their text and
        // returns 0, which is passed on; its other codes all become 2.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Bad arguments end with status 2, as the other programs' do.
        return app.exit(e) == 0 ? 0 : 2;
    }
    // The range is checked after the parse, so it reports its own error with the same status 2.
    // Left empty, it keeps dumpRange unset, and WriteDump falls back to the written span.
    if (!range.empty()) {
        options.dumpRange = ParseRange(range);
        if (!options.dumpRange) {
            std::fprintf(stderr, "ups-sim: --dump-range wants BEGIN:END with BEGIN <= END <= 0x1000000\n");
            return 2;
        }
    }
    // Escapes are resolved here because a shell argument cannot hold a NUL and makes a carriage
    // return awkward to type.
    faults.garbageAnswer = Unescape(garbage);
    device.resumeAtCommunicationBaud = resumeAt == "communication";
    // Both flags switch something off, so they are inverted: without them the line speed is
    // modelled and bytes are paced by it.
    options.server.modelLineSpeed = !anySpeed;
    options.server.paceAtLineSpeed = !noPace;
    options.dumpAsSRecords = format == "srec";
    return std::nullopt;
}
