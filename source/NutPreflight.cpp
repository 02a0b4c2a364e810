// SPDX-License-Identifier: MIT
#include "NutPreflight.h"

#include "ControlText.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <vector>

namespace {

// The server's words go to the log and the terminal: escaped, they cannot forge a line.
std::string Figures(const NutReading& r)
{
    // A status that was never reported and one reported empty are told apart only in this text;
    // JudgeStatus turns both into an empty string and refuses them alike.
    std::string text = "ups.status " +
                       (r.status ? (r.status->empty() ? "(empty)" : EscapeControlText(*r.status)) : "(none)");
    if (r.charge)
        text += ", battery.charge " + EscapeControlText(*r.charge) + " %";
    return text;
}

// The flags of ups.status that refuse an update although the UPS is on line power, in the
// order they are named when several are set.
struct RefusingFlag {
    const char* flag;
    const char* meaning;
};
constexpr RefusingFlag kRefusingFlags[] = {
    {"FSD", "NUT is shutting its load down"}, {"OFF", "its output is off"}, {"BYPASS", "its load is on bypass"},
    {"CAL", "it is calibrating its battery"}, {"OVER", "it is overloaded"}, {"RB", "its battery needs replacing"},
};

// Rounds up to whole seconds: 1500 ms gives "2 s" and 1 ms gives "1 s", so a short time-out does
// not read as "0 s".
std::string Seconds(std::chrono::milliseconds timeout) { return std::to_string((timeout.count() + 999) / 1000) + " s"; }

// battery.charge as a number of per cent; nothing when it is not one.
std::optional<double> ChargeOf(const std::string& text)
{
    // strtod reports a number out of range through errno and leaves it alone on success, so a
    // value left by an earlier call has to be cleared first.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must be the number: "85" passes, "85 %" stops at the blank and is refused.
    // strtod also accepts "nan" and "inf"; a NaN would slip through the comparison with the
    // minimum, since that is false for it.
    if (text.empty() || end == text.c_str() || *end != '\0' || errno != 0 || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Gives the first reason that refuses the update, or an empty string when none does, which
// DecideNutPreflight reads as a pass. The order of the tests picks the wording: "OB LB" is named
// as on battery, not as a low battery.
std::string JudgeStatus(const NutReading& r, int minimumCharge)
{
    const std::string ups = "the UPS " + EscapeControlText(r.Address());
    const std::string status = r.status.value_or("");
    if (HasStatusFlag(status, "OB"))
        return ups + " is on battery (" + Figures(r) + ")";
    if (HasStatusFlag(status, "LB"))
        return ups + " has a low battery (" + Figures(r) + ")";
    for (const RefusingFlag& f : kRefusingFlags)
        if (HasStatusFlag(status, f.flag))
            return ups + " reports " + f.flag + ": " + f.meaning + " (" + Figures(r) + ")";
    // Line power has to be stated. A status that is missing, empty or made only of flags not
    // tested above ends here and is refused.
    if (!HasStatusFlag(status, "OL"))
        return ups + " is not reported on line power (" + Figures(r) + ")";
    if (r.charge) {
        const std::optional<double> charge = ChargeOf(*r.charge);
        if (!charge)
            return ups + " reports a battery.charge that is not a number (" + Figures(r) + ")";
        // The minimum itself passes: with 50, a charge of 50 is accepted and 49.9 refused.
        if (*charge < minimumCharge)
            return ups + " has its battery charged below " + std::to_string(minimumCharge) + " % (" + Figures(r) + ")";
    }
    return {};
}

} // namespace

// Both words must match exactly and come with Failed. Any other failure, a time-out or an unknown
// UPS gives false, so --recover does not excuse those.
bool NutCannotSeeUps(const NutReading& r)
{
    return r.problem == NutReading::Problem::Failed && (r.error == "DRIVER-NOT-CONNECTED" || r.error == "DATA-STALE");
}

// A shorthand that leaves the alarm, power loss and recover overrides off and passes no feed: an
// alarm still refuses with `force` set, and upsmon.conf is not judged.
PreflightDecision DecideNutPreflight(const NutReading& r, bool force, int minimumCharge)
{
    PreflightOverrides overrides;
    overrides.force = force;
    overrides.minimumCharge = minimumCharge;
    return DecideNutPreflight(r, overrides);
}

// Works in three steps whose order matters: a reason from the reading, then the overrides that may
// clear it, then the alarm and the feed, added afterwards so that --force cannot clear them. The
// update is allowed when no reason is left.
PreflightDecision DecideNutPreflight(const NutReading& r, const PreflightOverrides& o, const UpsmonFeed* feed)
{
    PreflightDecision d;
    const std::string error = EscapeControlText(r.error);
    const bool unseen = NutCannotSeeUps(r);
    switch (r.problem) {
    case NutReading::Problem::BadName: d.reason = "the NUT UPS name " + error; break;
    case NutReading::Problem::Unreachable:
        d.reason = "the NUT server " + EscapeControlText(r.Server()) + " cannot be reached: " + error;
        break;
    case NutReading::Problem::UnknownUps:
        d.reason = "the NUT server " + EscapeControlText(r.Server()) + " does not know the UPS " +
                   EscapeControlText(r.ups);
        break;
    case NutReading::Problem::Failed:
        d.reason = "the NUT server " + EscapeControlText(r.Server()) + " gave no usable answer: " + error;
        if (r.error == "DRIVER-NOT-CONNECTED")
            d.reason += " (NUT's driver for the UPS is not running: an update cut short may have left it stopped)";
        break;
    case NutReading::Problem::TimedOut:
    case NutReading::Problem::Cancelled:
        d.reason = "the NUT server " + EscapeControlText(r.Server()) + " did not answer within " + Seconds(r.timeout);
        break;
    case NutReading::Problem::None: {
        d.seen = "NUT: " + EscapeControlText(r.Address()) + " " + Figures(r);
        d.reason = JudgeStatus(r, o.minimumCharge);
        // Without a charge only the status was judged, and the log says so when the UPS would
        // otherwise pass.
        if (!r.charge && d.reason.empty())
            d.seen += " (no battery.charge reported: not judged)";
        break;
    }
    }
    // Still empty for every problem but None. It must be filled before the overrides below clear
    // the reason, or the log would lose what was overridden.
    if (d.seen.empty())
        d.seen = "NUT: " + d.reason;
    // Tested before --force, so with both set the log names --recover. A reading that shows the
    // UPS on battery has no problem set, so `unseen` is false and --recover alone does not let it
    // through.
    if (!d.reason.empty() && unseen && o.recover) {
        d.seen += " (--recover: NUT cannot see the UPS, updating anyway)";
        d.reason.clear();
    } else if (!d.reason.empty() && o.force) {
        d.seen += " (--force: updating anyway)";
        d.reason.clear();
    } else if (!d.reason.empty() && unseen) {
        // A UPS left in its bootloader answers no driver: this is how it looks from here.
        d.reason += "; if an earlier update left the UPS in update mode, run the update again with --recover";
    }
    // Neither --force nor --recover says anything of these.
    std::vector<std::string> more;
    if (r.problem == NutReading::Problem::None && r.alarm && !r.alarm->empty()) {
        const std::string alarm = "the UPS " + EscapeControlText(r.Address()) +
                                  " reports an alarm: " + EscapeControlText(*r.alarm);
        if (o.acceptAlarm)
            d.seen += " (--accept-alarm: " + alarm + ", updating anyway)";
        else
            more.push_back(alarm + " (--accept-alarm updates anyway)");
    }
    // Judged whatever became of the reading: a host fed by the UPS is refused even when NUT could
    // not be reached and --force cleared that.
    if (feed && feed->fed) {
        const std::string fed = "this host is powered by the UPS " + EscapeControlText(r.Address()) +
                                " (upsmon.conf: MONITOR " + feed->entry + " with power value " +
                                std::to_string(feed->power) + "), and may lose its power during the update";
        if (o.acceptPowerLoss)
            d.seen += " (--accept-power-loss: " + fed + ", updating anyway)";
        else
            more.push_back(fed + " (--accept-power-loss updates anyway)");
    }
    // Joins what is left: a UPS on battery with an alarm gives both reasons with "; " between
    // them, and with --force the alarm alone, without a leading separator.
    for (const std::string& m : more)
        d.reason += (d.reason.empty() ? "" : "; ") + m;
    d.allowed = d.reason.empty();
    return d;
}
