// SPDX-License-Identifier: MIT
#include "SimulatedUps.h"

#include <charconv>
#include <sstream>

// Reads the fault list of --simulate-ups into a SimulatedUpsSpec. ParseSimulatedUps splits it at
// commas, matches each name exactly and reads numbers through ToNumber; the first item it does not
// know ends the parse. This help text repeats the names by hand, so a new fault needs both a
// branch there and a mention here.
const char* const kSimulatedUpsHelp =
    "Update a simulated UPS on a simulated USB HID bus instead of a real one (use with --interface USB).\n"
    "FAULTS, comma-separated: silent, silent-from=K, no-handshake, refuse=K, refuse-times=N, garbage=K,\n"
    "hang-up=K, delay=MS, baud-unanswered, lose-answer=K, garble-answer=K; dump=FILE writes the flash from\n"
    "ROMHEAD to ROMTAIL at the end.";

namespace {
bool ToNumber(const std::string& text, int& value)
{
    // from_chars skips no blanks and takes no plus sign. Comparing the end refuses "12ms", and ec
    // catches empty and overflowing input.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= 0;
}
} // namespace

std::optional<SimulatedUpsSpec> ParseSimulatedUps(const std::string& faults, std::string& error)
{
    SimulatedUpsSpec spec;
    std::istringstream items(faults);
    std::string item;
    // Empty items are skipped, so an empty list gives the default spec. A comma always separates,
    // so a dump path cannot contain one.
    while (std::getline(items, item, ',')) {
        if (item.empty())
            continue;
        // Only the first equals sign splits, so dump=a=b names the file "a=b".
        auto eq = item.find('=');
        const std::string name = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
        // Tells "silent" from "silent=", which both have an empty value; the second is refused.
        const bool hasValue = eq != std::string::npos;
        int number = 0;
        // ToNumber may change its output even when it refuses the text, as with "-5", so the field
        // is set only after success. A repeated name overwrites: refuse=3,refuse=5 leaves 5.
        auto numberFor = [&](int& field) {
            if (!hasValue || !ToNumber(value, number))
                return false;
            field = number;
            return true;
        };
        bool ok = true;
        if (name == "silent" && !hasValue)
            spec.faults.silent = true;
        else if (name == "no-handshake" && !hasValue)
            spec.faults.noHandshake = true;
        else if (name == "baud-unanswered" && !hasValue)
            spec.faults.baudCommandUnanswered = true;
        else if (name == "silent-from")
            ok = numberFor(spec.faults.silentFromFrame);
        else if (name == "refuse")
            ok = numberFor(spec.faults.refuseFrame);
        else if (name == "refuse-times")
            ok = numberFor(spec.faults.refuseTimes);
        else if (name == "garbage")
            ok = numberFor(spec.faults.garbageFromFrame);
        else if (name == "hang-up")
            ok = numberFor(spec.faults.hangUpAtFrame);
        else if (name == "lose-answer")
            ok = numberFor(spec.faults.loseAnswerTo);
        else if (name == "garble-answer")
            ok = numberFor(spec.faults.garbleAnswerTo);
        else if (name == "delay") {
            int ms = 0;
            ok = numberFor(ms);
            // After a bad number ms is still 0, and the spec is dropped below anyway.
            spec.faults.answerDelay = std::chrono::milliseconds(ms);
        } else if (name == "dump" && hasValue && !value.empty())
            spec.dumpPath = value;
        else
            ok = false;
        if (!ok) {
            error = "--simulate-ups: not understood: " + item;
            return std::nullopt;
        }
    }
    return spec;
}
