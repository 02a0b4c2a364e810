// SPDX-License-Identifier: MIT
#include "DoctorChecks.h"

#include "DeviceReport.h"

#include "DeviceAdvice.h"
#include "NutPreflight.h"

#include <algorithm>

namespace {

// Turns gathered facts into an ordered list of findings, each with a level and, unless it is Ok, a
// fix. JudgeFacts runs the configuration check first, then judges the NUT reading if there is one,
// then takes either the hidraw or the serial port path, chosen by facts.usb. The helpers append to
// one shared vector, so the order of calls is the order of the findings. None of them opens a
// device here: they read only what DoctorFacts holds, and a helper returns early where its later
// findings would have nothing to stand on.
void CheckConfiguration(const DoctorFacts& f, std::vector<DoctorCheck>& checks)
{
    if (!f.config.found) {
        checks.push_back({CheckLevel::Fail, "no configuration in " + DescribePlaces(f.config.places),
                          "put the UPS maker's IAPConfigFile.ini in one of these places, or name it with --config"});
        return;
    }
    // From here on found holds a path, so it may be dereferenced. The Ok finding and the problem
    // findings exclude each other.
    if (f.configProblems.empty()) {
        checks.push_back({CheckLevel::Ok, "configuration " + f.config.found->string(), ""});
        return;
    }
    for (const std::string& problem : f.configProblems)
        checks.push_back({CheckLevel::Fail, "configuration " + f.config.found->string() + ": " + problem,
                          "use the configuration made for this UPS model"});
}

void CheckSerialPort(const DoctorFacts& f, std::vector<DoctorCheck>& checks)
{
    const std::string& path = f.devicePath;
    // The order of these guards matters: existence, then kind, then access. Each failure returns,
    // so a missing or wrong device gives one finding and not a string of consequences.
    if (!f.deviceExists) {
        checks.push_back({CheckLevel::Fail, f.port + " is " + path + ", which does not exist",
                          "plug the adapter in, and name its /dev/serial/by-id path with --port or in [PORTS]; "
                          "korvan-cli --list shows the ports"});
        return;
    }
    if (!f.terminal) {
        // Whoever else has it open (a shell has /dev/null) is no reason for anything.
        checks.push_back({CheckLevel::Fail, f.port + " is " + path + ", which is not a serial port",
                          "name the adapter's /dev/serial/by-id path with --port or in [PORTS]; korvan-cli --list "
                          "shows the ports"});
        return;
    }
    checks.push_back({CheckLevel::Ok, f.port + " is " + path, ""});
    if (!f.access.empty()) {
        // Joining the group helps only a user who is not in it yet; a member who is still refused
        // gets the other advice.
        const std::string fix = f.inDeviceGroup ? "run as a user who may open it" : JoinGroupAdvice(f.deviceGroup);
        checks.push_back({CheckLevel::Fail, path + ": " + f.access, fix});
    } else {
        checks.push_back({CheckLevel::Ok, "this user may open " + path, ""});
    }
    // Without root the list of holders may be incomplete, so the wording of the Ok finding is
    // narrowed to what this user may see.
    if (f.holders.empty()) {
        checks.push_back({CheckLevel::Ok,
                          "no other process has " + path + " open" + (f.root ? "" : " (of those this user may see)"),
                          ""});
    }
    for (const PortHolder& holder : f.holders)
        checks.push_back({CheckLevel::Fail,
                          path + " is held by " + holder.name + " (PID " + std::to_string(holder.pid) + ")",
                          AdviceForHolder(holder.name)});
    // Not holding it now, but they open new adapters on their own, at any time.
    if (f.serialPort && f.serialPort->usb) {
        for (const std::string& grabber : f.grabbers) {
            // A grabber that already holds the port was reported as a Fail above, so it gets no
            // second finding. The match is by exact process name.
            const bool held = std::any_of(f.holders.begin(), f.holders.end(),
                                          [&](const PortHolder& h) { return h.name == grabber; });
            if (!held)
                checks.push_back(
                    {CheckLevel::Warn, grabber + " runs and may open USB-serial adapters", AdviceForHolder(grabber)});
        }
    }
    if (f.serialPort && f.serialPort->latencyTimerMs) {
        const int latency = *f.serialPort->latencyTimerMs;
        // A timer of 16 gives a Warn that says "up to 16 ms"; 1 or 0 gives an Ok. With no value
        // known, the check is left out.
        if (latency > 1)
            checks.push_back({CheckLevel::Warn,
                              "the adapter holds short answers up to " + std::to_string(latency) +
                                  " ms (latency timer), which slows every frame",
                              "echo 1 | sudo tee " + f.serialPort->latencyTimerPath});
        else
            checks.push_back({CheckLevel::Ok, "latency timer " + std::to_string(latency) + " ms", ""});
    }
}

void CheckHid(const DoctorFacts& f, std::vector<DoctorCheck>& checks)
{
    // Both ids are dereferenced below, and without them there is nothing to compare a device with,
    // so no USB finding is made at all.
    if (!f.vid || !f.pid)
        return;
    const std::string id = Hex4(*f.vid) + ":" + Hex4(*f.pid);
    bool found = false;
    for (const HidUpsCandidate& candidate : f.upsCandidates) {
        // A candidate that is passed over does not set found. If there is no other, the list gets
        // this Warn and also the Fail for a missing UPS further down.
        if (!candidate.IsUps()) {
            checks.push_back({CheckLevel::Warn,
                              candidate.path + " has the VID and PID of the UPS " + id +
                                  " but the update passes it over: " + candidate.whyNot,
                              "check that the configuration's VID and PID are this UPS model's"});
            continue;
        }
        found = true;
        checks.push_back({CheckLevel::Ok, "the UPS " + id + " is " + candidate.path, ""});
        // Access is known only per hidraw entry, so the candidate is joined to its entry by node
        // path. Without a matching entry its access stays unjudged.
        const auto hid = std::find_if(f.hidDevices.begin(), f.hidDevices.end(),
                                      [&](const HidEntry& entry) { return entry.node == candidate.path; });
        if (hid == f.hidDevices.end())
            continue;
        // An empty access text means the node may be opened. When it is not empty, the fix depends
        // on whether a granting rule is already installed.
        if (hid->access.empty())
            checks.push_back({CheckLevel::Ok, "this user may open " + hid->node, ""});
        else
            checks.push_back({CheckLevel::Fail, hid->node + ": " + hid->access,
                              f.udevRulesForUps.empty()
                                  ? "install the udev rule for " + id + " (see the README, \"Give yourself access\")"
                                  : "log in at the machine's seat, or use the rule's plugdev line"});
    }
    if (const std::size_t ups = CountUps(f.upsCandidates); ups > 1)
        checks.push_back({CheckLevel::Warn, std::to_string(ups) + " hidraw devices are the UPS " + id,
                          "korvan-cli updates none of them unless --hidraw names one"});
    if (!found)
        checks.push_back({CheckLevel::Fail, "no hidraw device is the UPS " + id,
                          "plug the UPS's USB cable in; a UPS monitoring driver (NUT's usbhid-ups) takes it away "
                          "from hidraw while it runs"});
    // A missing rule is only a Warn, since access to the node itself is judged above. Both
    // findings can appear together. When several rule files match, the first one is named.
    if (f.udevRulesForUps.empty())
        checks.push_back({CheckLevel::Warn, "no udev rule gives this user access to " + id,
                          "copy /usr/share/korvan/70-korvan-ups.rules to /etc/udev/rules.d/ with this VID and PID"});
    else
        checks.push_back({CheckLevel::Ok, "udev rule " + f.udevRulesForUps.front(), ""});
}

} // namespace

std::vector<DoctorCheck> JudgeFacts(const DoctorFacts& facts)
{
    std::vector<DoctorCheck> checks;
    CheckConfiguration(facts, checks);
    // An empty reading means that no NUT UPS was named, so nothing is reported about NUT.
    if (facts.nut) {
        // The same judgement as the update's preflight, without --force.
        const PreflightDecision decision = DecideNutPreflight(*facts.nut, false, facts.minCharge);
        if (decision.allowed)
            checks.push_back({CheckLevel::Ok, decision.seen, ""});
        else
            checks.push_back({CheckLevel::Fail, "NUT: " + decision.reason,
                              "wait until the UPS is on mains with a charged battery, and check the NUT server"});
    }
    if (facts.usb)
        CheckHid(facts, checks);
    else
        CheckSerialPort(facts, checks);
    return checks;
}
