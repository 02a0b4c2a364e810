// SPDX-License-Identifier: MIT
#include "Doctor.h"

#include "ComPortMap.h"
#include "ConfigChoice.h"
#include "ControlText.h"
#include "DeviceAdvice.h"
#include "DeviceReport.h"
#include "FileReader.h"
#include "IniFile.h"
#include "KorvanApp.h"
#include "MemoryFace.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Collects the facts about configuration, UPS, NUT server and link that a diagnosis can be drawn
// from, without drawing it here. GatherFacts leads: it reads the configuration first, because the
// UPS identity, the NUT name and the port mapping may come from it, then asks NUT, takes the
// device inventory and follows either the USB or the serial branch. The dialog's start-up is run
// against an in-memory backend to learn its complaints, and udev rule files and /proc are scanned
// for rights and for programs that may take the port. Facts that do not apply keep their defaults.
std::string Lower(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 0x7F can be.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The value of KEY="..." or KEY=="..." in a lowered rule line; empty when absent.
std::string RuleValue(const std::string& line, const std::string& key)
{
    // A hit that is not a whole key with a quoted value is passed over and the search goes on one
    // character later. In `mode="0660", group="dialout"` the key "group" gives "dialout"; a hit
    // inside "mygroup" is rejected by the character before it.
    for (std::size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + 1)) {
        if (at > 0 && (std::isalnum(static_cast<unsigned char>(line[at - 1])) || line[at - 1] == '_'))
            continue;
        std::size_t value = at + key.size();
        // Steps over the operator, be it =, ==, += or :=, and blanks around it, up to the opening
        // quote.
        while (value < line.size() && (line[value] == '=' || line[value] == '+' || line[value] == ':' ||
                                       line[value] == ' '))
            ++value;
        if (value >= line.size() || line[value] != '"')
            continue;
        const std::size_t end = line.find('"', value + 1);
        if (end != std::string::npos)
            return line.substr(value + 1, end - value - 1);
    }
    return {};
}

// A rule gives this user the node by the seat's uaccess tag or by a group the user is in; a
// monitoring daemon's rule (NUT's, for its own group) names the UPS and grants it to others.
bool GrantsThisUser(const std::string& line)
{
    if (RuleValue(line, "tag") == "uaccess")
        return true;
    const std::string groupName = RuleValue(line, "group");
    if (groupName.empty())
        return false;
    // The result is null for a group this system does not know, and such a rule grants nothing.
    const group* named = ::getgrnam(groupName.c_str());
    return named && MemberOfGroup(named->gr_gid);
}

} // namespace

std::vector<std::string> RulesGrantingUps(const std::vector<std::filesystem::path>& folders, std::uint16_t vid,
                                          std::uint16_t pid)
{
    std::vector<std::string> found;
    // The pattern starts after the attribute's name prefix, so ATTR{idVendor} and ATTRS{idVendor}
    // both match. It is in lower case because the file's text is lowered before the search.
    const std::string vendor = "idvendor}==\"" + Hex4(vid) + "\"";
    const std::string product = "idproduct}==\"" + Hex4(pid) + "\"";
    for (const auto& folder : folders) {
        // With the error code, a folder that is missing or cannot be opened gives an empty loop
        // instead of an exception.
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (entry.path().extension() != ".rules")
                continue;
            const FileContent file = SystemFileReader().Read(entry.path(), kSmallFileLimit);
            if (!file.Ok())
                continue;
            std::string text = Lower(std::string(file.bytes.begin(), file.bytes.end()));
            // Only rules in force: a commented-out line does not count.
            std::size_t begin = 0;
            while (begin < text.size()) {
                // A last line without a newline ends at the text's end; `begin` then moves past
                // the size and the loop stops.
                std::size_t end = text.find('\n', begin);
                if (end == std::string::npos)
                    end = text.size();
                const std::string line = text.substr(begin, end - begin);
                const std::size_t first = line.find_first_not_of(" \t");
                if (first != std::string::npos && line[first] != '#' && line.find(vendor) != std::string::npos &&
                    line.find(product) != std::string::npos && GrantsThisUser(line)) {
                    found.push_back(entry.path().string());
                    // One granting line is enough, so a file is listed once however many of its
                    // rules match.
                    break;
                }
                begin = end + 1;
            }
        }
    }
    return found;
}

namespace {

// ModemManager probes every new serial adapter; brltty claims some as braille displays.
std::vector<std::string> RunningGrabbers(const std::filesystem::path& procRoot = "/proc")
{
    std::vector<std::string> running;
    std::error_code error;
    for (const auto& process : std::filesystem::directory_iterator(procRoot, error)) {
        // A process may end while the folder is walked, and other entries have no comm file; the
        // read then fails and the entry is skipped.
        std::ifstream comm(process.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && (name == "ModemManager" || name == "brltty") &&
            std::find(running.begin(), running.end(), name) == running.end())
            running.push_back(name);
    }
    // Directory order is not fixed, so sorting keeps the result the same from run to run.
    std::sort(running.begin(), running.end());
    return running;
}

// What the dialog's own start-up says of the configuration, when it refused or warned: its
// boxes and log lines.
std::vector<std::string> ConfigurationProblems(const DoctorRequest& request)
{
    CMemoryBackend backend;
    DefineMainDialogControls(backend);
    CNoHidBus noDevices; // the doctor opens nothing at start
    std::vector<std::string> problems;
    CKorvanApp::InitInstance(
        backend, noDevices, request.workdir, ConfigSourceFor(request.config), request.config, [&](CKorvanDlg& dlg) {
            bool boxes = false;
            std::vector<std::string> said;
            for (const TranscriptEvent& event : backend.Transcript()) {
                if (event.kind == TranscriptEvent::Kind::Box)
                    boxes = true;
                if (event.kind == TranscriptEvent::Kind::Box || event.kind == TranscriptEvent::Kind::Log)
                    said.push_back(event.text);
            }
            // Log lines alone are no problem while a file can still be chosen. Once a box
            // appeared, or choosing is barred, all boxes and log lines are reported in their
            // order.
            if (boxes || !dlg.CanChooseFile())
                problems = said;
        });
    return problems;
}

} // namespace

DoctorFacts GatherFacts(const DoctorRequest& request, const std::function<void(const std::string&)>& say)
{
    DoctorFacts facts;
    facts.config = FindConfiguration(request.workdir, request.config, "IAPConfigFile.ini");
    facts.configProblems = ConfigurationProblems(request);
    facts.root = ::geteuid() == 0;
    // A name given in the request wins; the configuration's [NUT] UPS entry is looked up only
    // without one, and an empty entry counts as none.
    std::optional<std::string> nut = request.nut;
    if (facts.config.found) {
        const ConfiguredUpsId ups = ReadConfiguredUps(*facts.config.found);
        if (ups.id) {
            facts.vid = ups.id->vid;
            facts.pid = ups.id->pid;
        } else if (ups.state != ConfiguredUpsId::State::NoTable) {
            // The dialog's start says nothing of these, yet no update can be made with them.
            facts.configProblems.push_back(ups.why);
        }
        if (request.interface == "USB")
            facts.upsCandidates = JudgeHidraw(ups);
        if (!nut)
            if (auto configured = CIniFile::Load(*facts.config.found).Find("NUT", "UPS");
                configured && !configured->empty())
                nut = *configured;
    }
    facts.minCharge = request.minCharge;
    if (nut) {
        // Said before the wait, so that a slow server does not look like a hang.
        say("Asking NUT about " + EscapeControlText(*nut) + " (at most " +
            std::to_string((request.nutTimeout.count() + 999) / 1000) + " s)");
        facts.nut = ReadNutStatus(*nut, request.nutTimeout);
    }
    const DeviceInventory inventory = TakeDeviceInventory();
    facts.usb = request.interface == "USB";
    if (facts.usb) {
        facts.hidDevices = inventory.hidDevices;
        if (facts.vid && facts.pid)
            facts.udevRulesForUps = RulesGrantingUps(request.udevRuleFolders, *facts.vid, *facts.pid);
        return facts;
    }

    facts.port = request.interface;
    // The interface must be three characters followed by a number here, so "COM3" gives 3;
    // std::stoi throws when no digits follow.
    const int number = std::stoi(request.interface.substr(3));
    if (request.port) {
        facts.devicePath = *request.port;
    } else {
        const CIniFile ini = facts.config.found ? CIniFile::Load(*facts.config.found) : CIniFile();
        facts.devicePath = CComPortMap::FromIni(ini).DevicePath(number);
    }
    struct stat st {};
    // stat follows links, so `st` describes the device itself even when the path is a by-id link;
    // its group and device number are used below.
    facts.deviceExists = ::stat(facts.devicePath.c_str(), &st) == 0;
    if (!facts.deviceExists)
        return facts;
    facts.terminal = IsTerminalDevice(facts.devicePath);
    // access() judges by the real user id, whereas `root` above comes from the effective one.
    // errno is read at once, before another call can change it.
    if (::access(facts.devicePath.c_str(), R_OK | W_OK) != 0)
        facts.access = std::strerror(errno);
    if (const group* owner = ::getgrgid(st.st_gid))
        facts.deviceGroup = owner->gr_name;
    facts.inDeviceGroup = MemberOfGroup(st.st_gid);
    facts.holders = FindPortHolders(facts.devicePath);
    facts.grabbers = RunningGrabbers();
    for (const SerialPortEntry& port : inventory.serialPorts) {
        struct stat other {};
        // Device numbers are compared instead of paths, so a by-id link and its /dev/ttyUSB0 are
        // recognised as the same port.
        if (::stat(port.node.c_str(), &other) == 0 && other.st_rdev == st.st_rdev)
            facts.serialPort = port;
    }
    return facts;
}
