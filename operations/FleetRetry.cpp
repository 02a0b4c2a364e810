// SPDX-License-Identifier: MIT
#include "FleetRetry.h"

#include "FileReader.h"
#include "FleetReport.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <regex>
#include <set>
#include <stdexcept>
#include <sys/stat.h>

namespace {

using Json = nlohmann::json;

// Rebuilds the arguments of a second fleet run from the reports of an earlier one, and picks the
// folder the new reports go to. ReadRetryPlan calls Plan, which reads summary.json and then the
// report of each unit whose status is not success. The small readers in between check presence,
// type and shape, and throw Refused naming the place and the problem; ReadRetryPlan turns that
// into nullopt and a text in `why`. RetryReportFolder shares no state with the plan and may make a
// directory.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// More units than one fleet is given.
constexpr std::size_t kUnitLimit = 1024;
constexpr std::size_t kTextLimit = 4096;

Json ReadDocument(const std::filesystem::path& path)
{
    const FileContent content = SystemFileReader().Read(path, kSmallFileLimit, FileLinks::Refuse);
    if (!content.Ok())
        throw Refused("can not read " + path.string() + ": " + content.Problem());
    // With false as the last argument a syntax error gives a discarded value instead of an
    // exception, so broken text and a top-level array end in the same refusal.
    Json document = Json::parse(content.bytes.begin(), content.bytes.end(), nullptr, false);
    if (document.is_discarded() || !document.is_object())
        throw Refused(path.string() + " is not a JSON object");
    return document;
}

// The reference points into `object`, which must outlive it. A field that is present but null
// counts as found.
const Json& Field(const Json& object, const std::string& name, const std::string& where)
{
    const auto it = object.find(name);
    if (it == object.end())
        throw Refused(where + " has no " + name);
    return *it;
}

std::string Text(const Json& object, const std::string& name, const std::string& where)
{
    const Json& value = Field(object, name, where);
    // The type is tested first because get<std::string>() throws on any other type. The limit
    // counts bytes: 4096 pass, 4097 do not.
    if (!value.is_string() || value.get<std::string>().empty() || value.get<std::string>().size() > kTextLimit)
        throw Refused(where + ": " + name + " is not a text");
    const std::string text = value.get<std::string>();
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            throw Refused(where + ": " + name + " holds a control character");
    return text;
}

// Only an explicit null gives nullopt: a missing field or an empty text is refused.
std::optional<std::string> TextOrNull(const Json& object, const std::string& name, const std::string& where)
{
    if (Field(object, name, where).is_null())
        return std::nullopt;
    return Text(object, name, where);
}

void Expect(const Json& object, const std::string& name, const Json& expected, const std::string& where)
{
    if (Field(object, name, where) != expected)
        throw Refused(where + ": " + name + " is not " + expected.dump());
}

// What a unit is given as an argument may never read as an option of its own.
std::string Argument(const std::string& value, const std::regex& shape, const std::string& what,
                     const std::string& where)
{
    // regex_match must cover the whole value, so the patterns below need no anchors.
    if (!std::regex_match(value, shape))
        throw Refused(where + ": " + what + " " + Json(value).dump() + " is not one");
    return value;
}

// At most 120 characters, with no slash and no leading dash or dot, so a name can become a file
// name inside the folder.
const std::regex kUnitName("[A-Za-z0-9_+][A-Za-z0-9._+-]{0,119}");
const std::regex kDevicePath("/[^\\x00-\\x1f\\x7f]*");
const std::regex kNutName("[A-Za-z0-9_][A-Za-z0-9._-]*@[A-Za-z0-9._:\\[\\]-]+");
const std::regex kVersion("[!-~]([ -~]{0,126}[!-~])?");
const std::regex kDigest("[0-9a-f]{64}");
const std::set<std::string> kStatuses{"success", "failed", "refused", "cancelled", "unverified"};

RetryPlan Plan(const std::filesystem::path& folder)
{
    const std::string summaryWhere = (folder / "summary.json").string();
    const Json summary = ReadDocument(folder / "summary.json");
    Expect(summary, "report", "summary", summaryWhere);
    Expect(summary, "schema", kReportSchema, summaryWhere);
    RetryPlan plan;
    plan.firmware = Text(summary, "firmware", summaryWhere);
    const std::optional<std::string> sha = TextOrNull(summary, "firmware_sha256", summaryWhere);
    if (!sha)
        throw Refused(summaryWhere + " names no firmware that was checked: no unit was run");
    plan.firmwareSha256 = Argument(*sha, kDigest, "firmware_sha256", summaryWhere);
    const Json& units = Field(summary, "units", summaryWhere);
    if (!units.is_array() || units.size() > kUnitLimit)
        throw Refused(summaryWhere + ": units is not a list of at most " + std::to_string(kUnitLimit));

    // The summary may mix serial and USB units, but a fleet pairs NUT names by position, ports
    // first. Each name therefore stays with its port until both groups are complete.
    std::vector<std::pair<std::string, std::string>> serial, usb; // port and NUT name ("" for none)
    std::set<std::string> names;
    std::set<std::string> versions;
    std::size_t withNut = 0;
    for (const Json& unit : units) {
        if (!unit.is_object())
            throw Refused(summaryWhere + ": a unit is not an object");
        const std::string name = Argument(Text(unit, "name", summaryWhere), kUnitName, "unit name", summaryWhere);
        const std::string where = summaryWhere + ", unit " + name;
        if (!names.insert(name).second)
            throw Refused(where + " is named twice");
        const std::string status = Text(unit, "status", where);
        if (!kStatuses.count(status))
            throw Refused(where + ": status " + Json(status).dump() + " is not known");
        Expect(unit, "report", name + ".json", where);
        const std::string port = Text(unit, "port", where);
        // A unit that succeeded is only counted; its own report is not opened.
        if (status == "success") {
            ++plan.succeeded;
            continue;
        }
        const std::string reportWhere = (folder / (name + ".json")).string();
        const Json report = ReadDocument(folder / (name + ".json"));
        Expect(report, "report", "unit", reportWhere);
        Expect(report, "schema", kReportSchema, reportWhere);
        // Status, name and port must agree with the summary, so a report left from another run is
        // refused.
        Expect(report, "status", status, reportWhere);
        const Json& identity = Field(report, "unit", reportWhere);
        if (!identity.is_object())
            throw Refused(reportWhere + ": unit is not an object");
        Expect(identity, "name", name, reportWhere);
        Expect(identity, "port", port, reportWhere);
        const std::string link = Text(identity, "link", reportWhere);
        if (link != "serial" && link != "usb")
            throw Refused(reportWhere + ": link " + Json(link).dump() + " is not serial or usb");
        Argument(port, kDevicePath, "device", reportWhere);
        const std::optional<std::string> nut = TextOrNull(report, "nut", reportWhere);
        if (nut)
            Argument(*nut, kNutName, "NUT name", reportWhere);
        withNut += nut.has_value();
        if (const auto version = TextOrNull(report, "expected_version", reportWhere))
            versions.insert(Argument(*version, kVersion, "expected version", reportWhere));
        (link == "serial" ? serial : usb).emplace_back(port, nut.value_or(""));
        plan.units.push_back(name);
    }
    // A partial list can not be paired by position: the fleet gives the first name to every unit
    // when the counts differ, so two names for three units would be wrong.
    if (withNut != 0 && withNut != plan.units.size())
        throw Refused(summaryWhere + ": some of the units to run again name a NUT server and some do not; run them "
                                     "with --port, --hidraw and --nut instead");
    if (versions.size() > 1)
        throw Refused(summaryWhere + ": the units to run again expected different versions; run them with "
                                     "--expect-version instead");
    if (!versions.empty())
        plan.expectVersion = *versions.begin();
    // For unit A on /dev/hidraw0 with a@h, then B on /dev/ttyS0 with b@h, `nuts` becomes b@h, a@h,
    // while `units` stays A, B.
    for (const auto* group : {&serial, &usb}) {
        for (const auto& [port, nut] : *group) {
            (group == &serial ? plan.ports : plan.hidraws).push_back(port);
            if (!nut.empty())
                plan.nuts.push_back(nut);
        }
    }
    // When every unit succeeded the plan comes back with empty lists, not as a refusal.
    return plan;
}

} // namespace

std::optional<RetryPlan> ReadRetryPlan(const std::filesystem::path& folder, std::string& why)
{
    try {
        return Plan(folder);
    } catch (const Refused& refused) {
        why = refused.what();
    } catch (const Json::exception& error) {
        why = (folder / "summary.json").string() + ": " + error.what();
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> RetryReportFolder(const std::filesystem::path& folder,
                                                       const std::optional<std::filesystem::path>& asked,
                                                       std::string& why)
{
    if (asked) {
        struct stat a {}, b{};
        // Device and inode show the same folder behind a link or another spelling; the comparison
        // of paths below still works when stat fails.
        const bool same = ::stat(asked->c_str(), &a) == 0 && ::stat(folder.c_str(), &b) == 0 &&
                          a.st_dev == b.st_dev && a.st_ino == b.st_ino;
        if (same || asked->lexically_normal() == folder.lexically_normal()) {
            why = "--report " + asked->string() + " is the report folder to retry: its reports are kept as they are";
            return std::nullopt;
        }
        // A folder that was asked for is returned as given, not made here.
        return asked;
    }
    std::filesystem::path base = folder.lexically_normal();
    // "reports/" has an empty filename; unless the slash is dropped, the suffix would name
    // "reports/-retry-1", inside the old folder.
    if (base.filename().empty())
        base = base.parent_path();
    for (int n = 1; n <= 1000; ++n) {
        std::filesystem::path next = base;
        next += "-retry-" + std::to_string(n);
        // mkdir tests and takes the name in one step, so two runs can not get the same N. Only
        // EEXIST moves on to the next number.
        if (::mkdir(next.c_str(), 0755) == 0)
            return next;
        if (errno != EEXIST) {
            why = "Can not make the folder " + next.string() + ": " + std::strerror(errno);
            return std::nullopt;
        }
    }
    why = "Can not make a folder " + base.string() + "-retry-N: the first 1000 are taken";
    return std::nullopt;
}
