// SPDX-License-Identifier: MIT
#include "CheckPlan.h"

#include "ControlText.h"
#include "UpdateOutcome.h"

#include <algorithm>
#include <cstdio>

namespace {

// Turns a rehearsed unit into output in two forms: text lines for a person and Json records for a
// program. Both read the same UnitRun and its plan through shared helpers for the verdict, reason
// and expected version, so a rule changed in a helper changes both. RunCheck calls the plan
// functions once after each unit's run and the summary functions once at the end, over the units
// gathered so far. Nothing here keeps state.
const char* LinkName(LinkKind link)
{
    return link == LinkKind::Serial ? "serial" : link == LinkKind::Hid ? "usb" : "none";
}

// Rounds to one decimal, so 12.34 becomes "12.3 s"; snprintf cuts text that would overrun the
// buffer.
std::string Seconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

// A known but empty text prints as "", which keeps it distinct from one that is absent.
std::string Quoted(const std::optional<std::string>& text)
{
    return text ? "\"" + EscapeControlText(*text) + "\"" : std::string("(not known)");
}

// What stopped the unit, in the procedure's words: the last box, else the last hint.
std::string Reason(const UnitRun& run)
{
    if (run.status == UpdateStatus::Checked)
        return {};
    // A unit that is ready has already returned with no reason, so its hints appear only in the
    // record's hints array.
    if (!run.lastBox.empty())
        return run.lastBox;
    return run.hints.empty() ? std::string() : run.hints.back();
}

// The plan's version wins. The one in nutBefore counts only when the plan has none, and with
// neither the result is empty.
std::optional<std::string> Expected(const UnitRun& run)
{
    if (run.plan.expectedVersion || !run.nutBefore)
        return run.plan.expectedVersion;
    return run.nutBefore->expectedVersion;
}

// Unlike NonEmpty, this keeps a present but empty text as a text; only an absent one becomes the
// default Json.
Json OptionalText(const std::optional<std::string>& text) { return text ? JsonText(*text) : Json(); }

Json NonEmpty(const std::string& text) { return text.empty() ? Json() : JsonText(text); }

// Zero and negative numbers count as not known and give the default Json.
Json Positive(int value) { return value > 0 ? Json(value) : Json(); }

int Count(const std::vector<CheckedUnit>& units, UpdateStatus status)
{
    return static_cast<int>(
        std::count_if(units.begin(), units.end(), [&](const CheckedUnit& u) { return u.run.status == status; }));
}

} // namespace

const char* CheckVerdict(UpdateStatus status)
{
    switch (status) {
    case UpdateStatus::Checked: return "ready";
    case UpdateStatus::Refused: return "refused";
    case UpdateStatus::NoLink: return "no_link";
    case UpdateStatus::Cancelled: return "cancelled";
    // A status without a case of its own reads as failed, so a new one needs a case here to be
    // told apart.
    default: return "failed";
    }
}

int CheckExitCode(const std::vector<CheckedUnit>& units)
{
    // The largest code wins: 0, 2 and 1 give 2. An empty list gives 0.
    int worst = 0;
    for (const CheckedUnit& unit : units)
        worst = std::max(worst, ExitCodeOf(unit.run.status));
    return worst;
}

std::vector<std::string> PlanLines(const CheckedUnit& unit)
{
    const UnitRun& run = unit.run;
    const UpdatePlan& plan = run.plan;
    std::vector<std::string> lines;
    // The device is added in brackets only when it says more than the name does.
    lines.push_back(
        "Plan for " + EscapeControlText(unit.name) +
        (unit.device.empty() || unit.device == unit.name ? "" : " (" + EscapeControlText(unit.device) + ")") + ":");
    if (!run.verified.firmwareSha256.empty())
        lines.push_back("  Firmware: SHA-256 " + run.verified.firmwareSha256 + ", key " + run.verified.keyFingerprint);
    // With no frames planned, both the frame line and the time line are left out.
    if (plan.frames > 0) {
        lines.push_back("  Frames: " + std::to_string(plan.frames) + " of " + std::to_string(plan.recordSize) +
                        " data bytes (" + std::to_string(plan.frameBytes) + " bytes each), then the end frame");
        if (plan.wireSeconds)
            lines.push_back("  Estimated wire time: " + Seconds(*plan.wireSeconds) +
                            (plan.link == LinkKind::Serial
                                 ? " at " + std::to_string(plan.lineBaud) + " baud"
                                 : " in " + std::to_string(plan.reportBytes) + "-byte HID reports") +
                            ", plus the UPS's own time per frame");
        else
            lines.push_back("  Estimated wire time: not known until the link can be opened");
    }
    const std::optional<std::string> nut = plan.nut        ? plan.nut
                                           : run.nutBefore ? std::optional(run.nutBefore->nut)
                                                           : std::nullopt;
    if (nut) {
        // The order is the reverse of the NUT name's: once nutBefore exists its version is used,
        // even if unknown, and the plan's is not consulted.
        const std::optional<std::string> before = run.nutBefore ? run.nutBefore->versionBefore : plan.versionBefore;
        lines.push_back("  NUT: " + EscapeControlText(*nut) + ": firmware " + Quoted(before) + " now, " +
                        (Expected(run) ? Quoted(Expected(run)) : std::string("no version")) +
                        " expected after the update");
    }
    if (!plan.handoffText.empty())
        lines.push_back("  NUT's driver: " + plan.handoffText);
    const std::string reason = Reason(run);
    lines.push_back(
        "  Verdict: " +
        std::string(run.status == UpdateStatus::Checked ? "the update would go ahead" : CheckVerdict(run.status)) +
        " (exit " + std::to_string(ExitCodeOf(run.status)) + ")" +
        (reason.empty() ? "" : ": " + EscapeControlText(reason)));
    return lines;
}

// The total also includes cancelled and failed units, which have no count of their own, so the
// three counts can add up to less. Two ready, one refused and one cancelled read as 4 units: 2, 1
// and 0.
std::string SummaryLine(const std::vector<CheckedUnit>& units)
{
    return "Check: " + std::to_string(units.size()) + (units.size() == 1 ? " unit: " : " units: ") +
           std::to_string(Count(units, UpdateStatus::Checked)) + " would go ahead, " +
           std::to_string(Count(units, UpdateStatus::Refused)) + " refused, " +
           std::to_string(Count(units, UpdateStatus::NoLink)) +
           " with a device or link problem; nothing was sent (exit " + std::to_string(CheckExitCode(units)) + ")";
}

// Each key is set whatever the outcome, so a reader finds the same top-level keys for a refused
// unit as for a ready one.
Json PlanRecord(const CheckedUnit& unit)
{
    const UnitRun& run = unit.run;
    const UpdatePlan& plan = run.plan;
    Json record;
    record["record"] = "unit";
    record["unit"] = JsonText(unit.name);
    // A unit taken from the configuration or found over HID carries no device of its own, so the
    // one in the plan stands in.
    record["device"] = NonEmpty(unit.device.empty() ? plan.device : unit.device);
    record["link"] = LinkName(plan.link);
    record["verdict"] = CheckVerdict(run.status);
    record["exit_code"] = ExitCodeOf(run.status);
    record["reason"] = NonEmpty(Reason(run));
    // Made an array up front so that a unit without hints still yields an empty list.
    Json hints = Json::array();
    for (const std::string& hint : run.hints)
        hints.push_back(JsonText(hint));
    record["hints"] = hints;
    record["firmware_sha256"] = NonEmpty(run.verified.firmwareSha256);
    record["key_fingerprint"] = NonEmpty(run.verified.keyFingerprint);
    record["frames"] = Positive(plan.frames);
    record["record_size"] = Positive(plan.recordSize);
    record["frame_bytes"] = Positive(plan.frameBytes);
    record["line_baud"] = Positive(plan.lineBaud);
    record["report_bytes"] = Positive(plan.reportBytes);
    record["estimated_wire_seconds"] = plan.wireSeconds ? JsonSeconds(*plan.wireSeconds) : Json();
    record["link_opened"] = plan.linkOpened;
    record["nut"] = plan.nut ? JsonText(*plan.nut) : run.nutBefore ? JsonText(run.nutBefore->nut) : Json();
    record["version_before"] = OptionalText(run.nutBefore ? run.nutBefore->versionBefore : plan.versionBefore);
    record["expected_version"] = OptionalText(Expected(run));
    // The action decides whether there is a handoff object here, while PlanLines goes by
    // handoffText; a plan should fill both or neither to keep the two forms in step.
    if (plan.handoff.empty()) {
        record["handoff"] = Json();
    } else {
        Json handoff;
        handoff["action"] = plan.handoff;
        handoff["driver"] = NonEmpty(plan.nutDriver);
        handoff["pid"] = Positive(plan.nutDriverPid);
        handoff["controller"] = NonEmpty(plan.nutController);
        handoff["text"] = JsonText(plan.handoffText);
        record["handoff"] = handoff;
    }
    return record;
}

Json SummaryRecord(const std::vector<CheckedUnit>& units, const char* version)
{
    Json record;
    record["record"] = "summary";
    record["version"] = version;
    // Counts the units rehearsed, which after a cancel is fewer than were asked for.
    record["units"] = units.size();
    record["ready"] = Count(units, UpdateStatus::Checked);
    record["refused"] = Count(units, UpdateStatus::Refused);
    record["no_link"] = Count(units, UpdateStatus::NoLink);
    record["exit_code"] = CheckExitCode(units);
    return record;
}
