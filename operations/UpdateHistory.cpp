// SPDX-License-Identifier: MIT
#include "UpdateHistory.h"

#include "ControlText.h"

#include <cstdio>
#include <map>

namespace {

// Turns update records into JSON lines and back, and makes sense of a whole history read from
// disk. HistoryJson and HistoryLine write a record through the RecordJson visitor;
// ParseHistoryLine reads the same keys back through Fields, which keeps the first fault.
// ParseHistoryText splits a text into lines and gathers records and problems. UpdatesNewestFirst
// and CutShortUpdateOf then rely on the records being in the order they were written, not on their
// time stamps.
constexpr int kSchema = 1;

// A missing text and an empty one are both stored as null, so both come back as nullopt. The key
// is written even then, because Fields takes an absent key for a fault.
Json OptionalText(const std::optional<std::string>& text)
{
    return text && !text->empty() ? JsonText(*text) : Json(nullptr);
}

Json OptionalText(const std::string& text) { return text.empty() ? Json(nullptr) : JsonText(text); }

// Reads the fields of one stored object; the first fault is kept.
class Fields {
public:
    // Keeps a reference only: the object must outlive the reader.
    explicit Fields(const nlohmann::json& object) : m_object(object) {}
    // After a fault the getters go on returning plain defaults (empty, false, 0), so a caller can
    // read every field in a row and ask for the fault once, before using the values.
    const std::string& Fault() const { return m_fault; }

    std::string Text(const char* name)
    {
        const nlohmann::json* value = Find(name);
        // An absent key was already noted by Find. A null is a fault here, unlike in OptionalText.
        if (value && !value->is_string())
            return Wrong(name, "a text"), std::string();
        return value ? value->get<std::string>() : std::string();
    }
    std::optional<std::string> OptionalText(const char* name)
    {
        const nlohmann::json* value = Find(name);
        if (!value || value->is_null())
            return std::nullopt;
        if (!value->is_string())
            return Wrong(name, "a text or null"), std::nullopt;
        return value->get<std::string>();
    }
    std::optional<bool> OptionalFlag(const char* name)
    {
        const nlohmann::json* value = Find(name);
        if (!value || value->is_null())
            return std::nullopt;
        if (!value->is_boolean())
            return Wrong(name, "true, false or null"), std::nullopt;
        return value->get<bool>();
    }
    // OptionalFlag takes null for an answer, so a null leaves no fault behind and must be turned
    // into one here.
    bool Flag(const char* name)
    {
        const std::optional<bool> flag = OptionalFlag(name);
        if (!flag && m_fault.empty())
            Wrong(name, "true or false");
        return flag.value_or(false);
    }
    long long Count(const char* name)
    {
        const nlohmann::json* value = Find(name);
        // A number written as 5.0 is a float to the parser and is refused. An unsigned value too
        // large for long long turns negative in the conversion and is refused too:
        // 18446744073709551615 reads as -1.
        if (value && (!value->is_number_integer() || value->get<long long>() < 0))
            return Wrong(name, "a whole number, not negative"), 0;
        return value ? value->get<long long>() : 0;
    }
    int SmallCount(const char* name)
    {
        const long long count = Count(name);
        // The bound is the largest 32-bit int: 2147483647 passes, 2147483648 is a fault instead of
        // wrapping in the cast.
        if (count > 0x7FFFFFFF)
            return Wrong(name, "a smaller number"), 0;
        return static_cast<int>(count);
    }
    double Seconds(const char* name)
    {
        const nlohmann::json* value = Find(name);
        // Whole numbers count as well: a stored 12 reads as 12.0.
        if (value && !value->is_number())
            return Wrong(name, "a number"), 0.0;
        return value ? value->get<double>() : 0.0;
    }

private:
    // Returns null only for a key that is not there, and notes that as a fault. A key holding JSON
    // null gives a valid pointer, which is how the optional getters tell the two apart.
    const nlohmann::json* Find(const char* name)
    {
        const auto it = m_object.find(name);
        if (it == m_object.end()) {
            if (m_fault.empty())
                m_fault = std::string("no \"") + name + "\"";
            return nullptr;
        }
        return &*it;
    }
    void Wrong(const char* name, const char* expected)
    {
        // Later faults are dropped, so the message names the first field that went wrong in
        // reading order.
        if (m_fault.empty())
            m_fault = std::string("\"") + name + "\" is not " + expected;
    }

    const nlohmann::json& m_object;
    std::string m_fault;
};

// The visitor for std::visit: the record's type picks the overload, which fills the object behind
// the reference. A key added or renamed here needs the same change in ParseHistoryLine.
struct RecordJson {
    Json& json;
    void Common(const char* kind, const std::string& id, const std::string& time, long pid, const std::string& unit,
                const std::string& ups)
    {
        json["record"] = kind;
        json["schema"] = kSchema;
        json["id"] = JsonText(id);
        json["time"] = JsonText(time);
        json["pid"] = pid;
        json["unit"] = JsonText(unit);
        json["ups"] = JsonText(ups);
    }
    void operator()(const HistoryStarted& s)
    {
        Common("started", s.id, s.time, s.pid, s.unit, s.ups);
        json["device"] = JsonText(s.device.path);
        // Reading back, "usb" alone means HID; another text is taken as serial.
        json["link"] = s.device.hid ? "usb" : "serial";
        json["by_id"] = OptionalText(s.device.byId);
        json["usb_serial"] = OptionalText(s.device.usbSerial);
        json["usb_port"] = OptionalText(s.device.usbPort);
        json["nut"] = OptionalText(s.nut);
        // Three states are kept: true, false, and null when it is not known whether the driver was
        // stopped.
        json["nut_driver_stopped"] = s.nutDriverStopped ? Json(*s.nutDriverStopped) : Json(nullptr);
        json["firmware_sha256"] = OptionalText(s.firmwareSha256);
        json["key_fingerprint"] = OptionalText(s.keyFingerprint);
        json["config_sha256"] = OptionalText(s.configSha256);
        json["expected_version"] = OptionalText(s.expectedVersion);
        json["version_before"] = OptionalText(s.versionBefore);
        json["frames"] = s.frames;
    }
    void operator()(const HistoryEnded& e)
    {
        Common("ended", e.id, e.time, e.pid, e.unit, e.ups);
        json["status"] = JsonText(e.status);
        json["exit_code"] = e.exitCode;
        json["frames_sent"] = e.framesSent;
        json["frames"] = e.frames;
        json["verified"] = e.verified;
        json["version_after"] = OptionalText(e.versionAfter);
        json["reason"] = OptionalText(e.reason);
        json["duration_seconds"] = JsonSeconds(e.durationSeconds);
    }
};

std::string Shown(const std::optional<std::string>& version) { return version ? *version : "?"; }

} // namespace

// The prefix says which kind of name was found, so a port and a path with the same text never
// match. For a HID device on port "1-2" the key is "usb-port:1-2", even if its serial number is
// known. Stored records are matched by this exact text, so a changed prefix would cut a UPS off
// from its earlier records.
std::string UpsKeyOf(const DeviceIdentity& device)
{
    if (device.hid)
        return !device.usbPort.empty() ? "usb-port:" + device.usbPort : "path:" + device.path;
    if (!device.byId.empty())
        return "by-id:" + device.byId;
    if (!device.usbSerial.empty())
        return "usb-serial:" + device.usbSerial;
    return "path:" + device.path;
}

Json HistoryJson(const HistoryRecord& record)
{
    Json json = Json::object();
    std::visit(RecordJson{json}, record);
    return json;
}

// The line end also marks the record as written whole: ParseHistoryText refuses a last line
// without it.
std::string HistoryLine(const HistoryRecord& record) { return JsonLineText(HistoryJson(record)) + "\n"; }

std::optional<HistoryRecord> ParseHistoryLine(std::string_view line, std::string& why)
{
    // With exceptions turned off, broken JSON gives a discarded value instead of a throw.
    const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        why = "not a JSON object";
        return std::nullopt;
    }
    Fields fields(object);
    const std::string kind = fields.Text("record");
    // If "record" itself could not be read, kind is empty and the fault is reported further down,
    // after the common fields.
    if (fields.Fault().empty() && kind != "started" && kind != "ended") {
        why = "\"record\" is neither \"started\" nor \"ended\"";
        return std::nullopt;
    }
    // Checked before the other fields, so that a line of schema 2 is reported as "a record of
    // schema 2" and not by whichever field it lacks.
    if (const long long schema = fields.Count("schema"); fields.Fault().empty() && schema != kSchema) {
        why = "a record of schema " + std::to_string(schema);
        return std::nullopt;
    }
    const std::string id = fields.Text("id");
    const std::string time = fields.Text("time");
    const long pid = static_cast<long>(fields.Count("pid"));
    const std::string unit = fields.Text("unit");
    const std::string ups = fields.Text("ups");
    // Stays empty only when kind could not be read, and then a fault is set, so the function never
    // returns nullopt without a reason in why.
    std::optional<HistoryRecord> record;
    if (kind == "started") {
        HistoryStarted s{id, time, pid, unit, ups};
        s.device.path = fields.Text("device");
        s.device.hid = fields.Text("link") == "usb";
        s.device.byId = fields.OptionalText("by_id").value_or("");
        s.device.usbSerial = fields.OptionalText("usb_serial").value_or("");
        s.device.usbPort = fields.OptionalText("usb_port").value_or("");
        s.nut = fields.OptionalText("nut");
        s.nutDriverStopped = fields.OptionalFlag("nut_driver_stopped");
        s.firmwareSha256 = fields.OptionalText("firmware_sha256");
        s.keyFingerprint = fields.OptionalText("key_fingerprint");
        s.configSha256 = fields.OptionalText("config_sha256");
        s.expectedVersion = fields.OptionalText("expected_version");
        s.versionBefore = fields.OptionalText("version_before");
        s.frames = fields.SmallCount("frames");
        record = std::move(s);
    } else if (kind == "ended") {
        HistoryEnded e{id, time, pid, unit, ups};
        e.status = fields.Text("status");
        e.exitCode = fields.SmallCount("exit_code");
        e.framesSent = fields.SmallCount("frames_sent");
        e.frames = fields.SmallCount("frames");
        e.verified = fields.Flag("verified");
        e.versionAfter = fields.OptionalText("version_after");
        e.reason = fields.OptionalText("reason");
        e.durationSeconds = fields.Seconds("duration_seconds");
        record = std::move(e);
    }
    // Asked once for all the fields above; the half-filled record is dropped when one of them was
    // wrong.
    if (!fields.Fault().empty()) {
        why = fields.Fault();
        return std::nullopt;
    }
    // An empty id is valid text but could not pair a start with its end.
    if (id.empty()) {
        why = "\"id\" is empty";
        return std::nullopt;
    }
    return record;
}

// Adds to what is already in the result, so several files can be read into one by calling it
// oldest file first. Line numbers start again at 1 for each call.
void ParseHistoryText(std::string_view text, const std::string& fileName, HistoryText& into)
{
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        std::string why;
        if (end == std::string_view::npos)
            why = "no end of line (cut off)";
        else if (std::optional<HistoryRecord> record = ParseHistoryLine(line, why)) {
            // Records and lines grow together, so the same index in both names the same entry.
            into.records.push_back(std::move(*record));
            into.lines.emplace_back(line);
            continue;
        }
        into.problems.push_back(fileName + " line " + std::to_string(number) + ": " + why + "; skipped");
    }
}

std::vector<PastUpdate> UpdatesNewestFirst(const std::vector<HistoryRecord>& records)
{
    std::vector<PastUpdate> updates;
    std::map<std::string, std::size_t> byId;
    for (const HistoryRecord& record : records) {
        if (const auto* started = std::get_if<HistoryStarted>(&record)) {
            // A start whose id was seen before takes over the index, so a later end goes to the
            // newest start with that id.
            byId[started->id] = updates.size();
            updates.push_back({*started, std::nullopt});
            continue;
        }
        const auto& ended = std::get<HistoryEnded>(record);
        const auto it = byId.find(ended.id);
        // An end without a start, or a second end for the same start, becomes an entry of its own
        // instead of being lost. Start A, start B, end A gives A with both halves and B with a
        // start only.
        if (it != byId.end() && !updates[it->second].ended)
            updates[it->second].ended = ended;
        else
            updates.push_back({std::nullopt, ended});
    }
    // The list was built in order of first appearance; turning it round puts the latest start
    // first, wherever its end was written.
    return {updates.rbegin(), updates.rend()};
}

// At least one half must be set: with neither, the first line would read through a null pointer.
// An update without an end reads like "1.0 -> 1.1 (expected)  interrupted  not verified  frames ?
// of 120", with no duration.
std::string PastUpdateLine(const PastUpdate& update)
{
    const HistoryStarted* s = update.started ? &*update.started : nullptr;
    const HistoryEnded* e = update.ended ? &*update.ended : nullptr;
    std::string line = (s ? s->time : e->time) + "  " + (s ? s->unit : e->unit) + "  ";
    line += Shown(s ? s->versionBefore : std::nullopt) + " -> ";
    if (e && e->versionAfter)
        line += *e->versionAfter;
    else if (s && s->expectedVersion)
        line += *s->expectedVersion + " (expected)";
    else
        line += "?";
    line += "  " + (e ? e->status : std::string("interrupted"));
    line += e && e->verified ? "  verified" : "  not verified";
    const int frames = e ? e->frames : s->frames;
    line += "  frames " + (e ? std::to_string(e->framesSent) : std::string("?")) + " of " + std::to_string(frames);
    if (e) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "  %.1f s", e->durationSeconds);
        line += seconds;
    }
    // Versions are what NUT read from the UPS: outside text.
    return EscapeControlText(line);
}

std::optional<HistoryStarted> CutShortUpdateOf(const std::vector<HistoryRecord>& records, const std::string& ups)
{
    // As the record stores it: text that is not UTF-8 comes back in another form.
    const std::string stored = JsonText(ups).get<std::string>();
    // Going backwards, the first record of this UPS decides, and records of other units are passed
    // over. Start, end, start gives the last start; start, end gives nullopt.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if (const auto* started = std::get_if<HistoryStarted>(&*it); started && started->ups == stored)
            return *started;
        if (const auto* ended = std::get_if<HistoryEnded>(&*it); ended && ended->ups == stored)
            return std::nullopt;
    }
    return std::nullopt;
}
