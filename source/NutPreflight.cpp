// SPDX-License-Identifier: MIT
#include "NutPreflight.h"

#include <sstream>

namespace {

bool HasFlag(const std::string& status, const std::string& flag)
{
    std::istringstream words(status);
    for (std::string word; words >> word;)
        if (word == flag)
            return true;
    return false;
}

std::string Figures(const NutReading& r)
{
    std::string text = "ups.status " + (r.status ? (r.status->empty() ? "(empty)" : *r.status) : "(none)");
    if (r.charge)
        text += ", battery.charge " + *r.charge + " %";
    return text;
}

} // namespace

PreflightDecision DecideNutPreflight(const NutReading& r, bool force)
{
    PreflightDecision d;
    switch (r.problem) {
    case NutReading::Problem::BadName: d.reason = "the NUT UPS name " + r.error; break;
    case NutReading::Problem::Unreachable:
        d.reason = "the NUT server " + r.Server() + " cannot be reached: " + r.error;
        break;
    case NutReading::Problem::UnknownUps:
        d.reason = "the NUT server " + r.Server() + " does not know the UPS " + r.ups;
        break;
    case NutReading::Problem::Failed: d.reason = "the NUT server " + r.Server() + " did not answer: " + r.error; break;
    case NutReading::Problem::None: {
        d.seen = "NUT: " + r.Address() + " " + Figures(r);
        const std::string status = r.status.value_or("");
        if (HasFlag(status, "OB"))
            d.reason = "the UPS " + r.Address() + " is on battery (" + Figures(r) + ")";
        else if (HasFlag(status, "LB"))
            d.reason = "the UPS " + r.Address() + " has a low battery (" + Figures(r) + ")";
        else if (!HasFlag(status, "OL"))
            d.reason = "the UPS " + r.Address() + " is not reported on line power (" + Figures(r) + ")";
        break;
    }
    }
    if (d.seen.empty())
        d.seen = "NUT: " + d.reason;
    d.allowed = d.reason.empty() || force;
    if (!d.reason.empty() && force) {
        d.seen += " (--force: updating anyway)";
        d.reason.clear();
    }
    return d;
}
