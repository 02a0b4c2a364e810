// SPDX-License-Identifier: MIT
#include "SimulatedUps.h"

#include "UpsFaultNames.h"

#include <chrono>
#include <cstdio>
#include <sstream>

// Lets an update run against a simulated UPS, from option text to flash dump. ParseSimulatedUps()
// turns the text into a spec, AddSimulatedUps() combines that spec with the dialog's active
// parameters to put a UPS on the bus, and WriteFlashDump() saves its flash after the update. The
// help text takes its fault names from the UpsFaultNames() table.
std::string SimulatedUpsHelp()
{
    std::string help = "Update a simulated UPS on a simulated USB HID bus instead of a real one (use with "
                       "--interface USB).\nFAULTS, comma-separated:";
    std::size_t lineStart = help.rfind('\n') + 1;
    for (const UpsFaultName& f : UpsFaultNames()) {
        std::string item = std::string(" ") + f.name + (f.IsSwitch() ? "" : std::string("=") + f.value) + ",";
        // Wraps at 100 columns, counted from the last line break. A line of 95 characters plus a
        // 6-character item would make 101, so the item moves down and loses its leading space.
        if (help.size() - lineStart + item.size() > 100) {
            help += "\n";
            lineStart = help.size();
            item.erase(0, 1);
        }
        help += item;
    }
    help += "\ngarbage-answer=TEXT is the garbage answer (escapes allowed, default \"?\\r\").";
    help += "\ndump=FILE writes the flash from ROMHEAD to ROMTAIL at the end.";
    return help;
}

std::optional<SimulatedUpsSpec> ParseSimulatedUps(const std::string& faults, std::string& error)
{
    SimulatedUpsSpec spec;
    std::istringstream items(faults);
    std::string item;
    while (std::getline(items, item, ',')) {
        // Stray commas are harmless, and an empty list yields the default spec.
        if (item.empty())
            continue;
        // Splits at the first '=' only, so "dump=a=b" names the file "a=b". A value cannot contain
        // a comma, since the list is cut there first.
        const auto eq = item.find('=');
        const std::string name = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
        // Keeps "name" apart from "name=": the first passes a null pointer to SetUpsFault(), the
        // second an empty string.
        const bool hasValue = eq != std::string::npos;
        bool ok = true;
        if (name == "dump")
            ok = hasValue && !value.empty();
        else if (name == "garbage-answer")
            ok = hasValue && !value.empty();
        else
            ok = SetUpsFault(spec.faults, name, hasValue ? &value : nullptr);
        if (!ok) {
            error = "--simulate-ups: not understood: " + item;
            return std::nullopt;
        }
        if (name == "dump")
            spec.dumpPath = value;
        if (name == "garbage-answer")
            spec.faults.garbageAnswer = Unescape(value);
    }
    return spec;
}

CHidUps& AddSimulatedUps(CHidUpsSim& bus, const SimulatedUpsSpec& spec, const CKorvanDlg& dlg)
{
    UpsSettings settings;
    // Read at the time of the call, so the parameters for the image must already be in force.
    settings.longAddresses = CKorvanDlg::ActiveParams().LongAddresses();
    settings.recordSize = CKorvanDlg::ActiveParams().RAWDATASIZE;
    settings.faults = spec.faults;
    // Without a configured UPS the simulated one carries no identity the link would look for.
    const UpsUsbId id = dlg.ConfiguredHidIdentity().id.value_or(UpsUsbId{});
    return bus.AddUps(settings, id.vid, id.pid);
}

bool WriteFlashDump(const CHidUps& ups, const CIapParams& params, const std::string& path)
{
    ups.WaitForEnd(std::chrono::seconds(5));
    // ROMTAIL is itself part of the area, hence the + 1 for the end.
    std::vector<std::uint8_t> bytes = ups.Flash().Dump(static_cast<std::uint32_t>(params.ROMHEAD),
                                                       static_cast<std::uint32_t>(params.ROMTAIL) + 1);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool ok = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closes the file even after a short write, and counts a failed close as a failure because
    // buffered data may only reach the disk then.
    if (file)
        ok = std::fclose(file) == 0 && ok;
    if (!ok)
        std::fprintf(stderr, "cannot write the flash dump %s\n", path.c_str());
    return ok;
}
