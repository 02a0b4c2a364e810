// SPDX-License-Identifier: MIT
// Before the flash command: what Network UPS Tools says of the UPS. One on battery, with a
// low battery or an alarm may drop its load when its programmer takes over, and a host that
// the UPS feeds (upsmon.conf says so) may lose its own power with it. Then the hand-off: NUT's
// driver lets go of the UPS's link for the update, and is started again after it.

#include "KorvanDlg.h"
#include "ControlText.h"
#include "NutHostFiles.h"
#include "NutPreflight.h"
#include "LinkKind.h"

#include <cstdlib>

// Decides whether NUT lets an update begin, and takes NUT's driver off the UPS's link and puts it
// back. The ini loader and the setters fill the options; the loader resets the UPS name, so it has
// to run before SetNutPreflight or a name given there is lost. NutPreflightAllows asks NUT and
// keeps the answer in m_nutReading, from which HandOverNutDriver acts and PlanNutHandoff only
// describes what would happen. The live hand-off object sits in m_handoff behind m_handoffMutex,
// where LastNutHandoff, NutDriverHeld and GiveNutDriverBack find it.
void CKorvanDlg::LoadNutPreflight(const CIniFile& ini)
{
    m_nutUps.reset();
    if (auto ups = ini.Find("NUT", "UPS"); ups && !ups->empty())
        m_nutUps = *ups;
    const auto handoff = ini.Find("NUT", "HANDOFF");
    // Only the exact value "0" switches the hand-off off; a missing key, an empty value or a word
    // such as "no" leaves it on.
    m_nutHandoffConfigured = !(handoff && *handoff == "0");
}

void CKorvanDlg::SetNutPreflight(std::optional<std::string> ups, bool force)
{
    // Without a name here, the one from the ini stays in force.
    if (ups)
        m_nutUps = std::move(ups);
    m_forcePreflight = force;
}

void CKorvanDlg::SetNutOverrides(bool acceptAlarm, bool acceptPowerLoss, bool recover)
{
    m_nutOverrides.acceptAlarm = acceptAlarm;
    m_nutOverrides.acceptPowerLoss = acceptPowerLoss;
    m_nutOverrides.recover = recover;
}

std::optional<NutHandoffRecord> CKorvanDlg::LastNutHandoff() const
{
    // The record is returned as a copy made under the lock, so the caller keeps nothing that the
    // reset in HandOverNutDriver could destroy.
    std::lock_guard lock(m_handoffMutex);
    if (!m_handoff)
        return std::nullopt;
    return m_handoff->Record();
}

void CKorvanDlg::SetNutLimits(std::chrono::milliseconds timeout, int minimumCharge)
{
    m_nutTimeout = timeout;
    m_minimumCharge = minimumCharge;
}

// Returns true at once when no UPS is named. Otherwise both the power state decision and the
// manifest must agree, and a refusal has been shown and logged by the time false is returned.
bool CKorvanDlg::NutPreflightAllows()
{
    if (!m_nutUps)
        return true;
    // Said before the wait, so that a slow server does not look like a hang; "Cancel Update"
    // ends the wait at once, as a stop signal does.
    AppendLog("NUT: asking " + EscapeControlText(*m_nutUps) + " (at most " +
              std::to_string((m_nutTimeout.count() + 999) / 1000) + " s)");
    // A cancelled attempt must not leave an earlier answer behind: the hand-off methods take a
    // missing reading to mean there is nothing to do.
    m_nutReading.reset();
    // Clear comes before the flag is tested. A cancel asked earlier is then raised again from the
    // flag, and one raised after the clear stays raised; in the other order it could be wiped out.
    m_nutCancel.Clear();
    if (m_bCancelUpdate.load())
        m_nutCancel.Raise();
    ShowCancelForHandshake(true);
    NutReading reading;
    RunWaitingSteps([&] {
        reading = ReadNutStatus(*m_nutUps, m_nutTimeout, m_nutCancel.Fd());
        return 0;
    });
    ShowCancelForHandshake(false);
    // The flag is tested as well as the reading, so a cancel that arrives together with a good
    // answer still stops the update.
    if (reading.problem == NutReading::Problem::Cancelled || m_bCancelUpdate.load()) {
        AppendLog("NUT: cancelled before an answer came", LogLevel::Warning);
        HandshakeCancelled();
        AppendLog("Nothing was sent to the UPS");
        return false;
    }
    // Failed readings are kept too, since the hand-off later looks at their error text for
    // DRIVER-NOT-CONNECTED.
    m_nutReading = reading;
    const UpsmonFeed feed = reading.problem == NutReading::Problem::BadName
                                ? UpsmonFeed{}
                                : FindUpsmonFeed(reading, NutConfigFolder(std::getenv("NUT_CONFPATH")), m_fileReader);
    if (!feed.note.empty())
        AppendLog("NUT: " + feed.note + ": whether this host is powered by the UPS is not known");
    // Works on a copy, so that the implied recover and the force option do not alter the stored
    // overrides.
    PreflightOverrides overrides = m_nutOverrides;
    overrides.recover = overrides.recover || m_recoverImplied;
    overrides.force = m_forcePreflight;
    overrides.minimumCharge = m_minimumCharge;
    const PreflightDecision decision = DecideNutPreflight(reading, overrides, &feed);
    AppendLog(decision.seen);
    if (reading.model || reading.firmware)
        AppendLog("NUT: device.model " + EscapeControlText(reading.model.value_or("(none)")) + ", ups.firmware " +
                  EscapeControlText(reading.firmware.value_or("(none)")));
    // The manifest's rules hold whatever the power state's verdict, which --force overrides.
    if (m_checkedManifest && reading.problem != NutReading::Problem::None)
        AppendLog("NUT could not be asked: the manifest's model and version rules are not checked");
    // If NUT could not be asked, the manifest check is skipped and counts as passed, which leaves
    // the outcome to the power state decision. It runs before the event is built because the
    // event's ok needs both results.
    const bool manifestAllows = reading.problem != NutReading::Problem::None || ManifestAllowsUps(reading);
    if (reading.firmware)
        AppendLog("NUT: the UPS runs firmware \"" + EscapeControlText(*reading.firmware) + "\"");
    UpdateEvent event;
    event.kind = UpdateEvent::Kind::PreflightVerdict;
    event.ok = decision.allowed && manifestAllows;
    event.text = decision.seen;
    event.nut.nut = reading.problem == NutReading::Problem::BadName ? *m_nutUps : reading.Address();
    event.nut.versionBefore = reading.firmware;
    event.nut.expectedVersion = ExpectedVersion();
    Report(std::move(event));
    // ManifestAllowsUps has already told the operator why. With force set, decision.allowed may be
    // true while this is false, and the update is still refused.
    if (!manifestAllows)
        return false;
    if (decision.allowed)
        return true;
    const std::string refusal = "Update refused: " + decision.reason;
    DlgMessageBox(refusal, "ERROR");
    AppendLog(refusal, LogLevel::Error);
    AppendLog("Nothing was sent to the UPS");
    return false;
}

// Empty means the hand-off is on; otherwise the text names what turned it off. If both switches
// are off, "--no-handoff" is the one named.
std::optional<std::string> CKorvanDlg::NutHandoffOff() const
{
    if (m_nutHandoff && m_nutHandoffConfigured)
        return std::nullopt;
    return m_nutHandoff ? "HANDOFF=0 in [NUT]" : "--no-handoff";
}

std::string CKorvanDlg::SelectedSerialDevice() const
{
    // For a serial entry the number after the first three characters selects the device: "COM5"
    // gives 5. Any other link gives an empty string, which PlanNutHandoff words as the UPS's USB
    // device.
    const std::string selected = m_comboInterface.GetSelectedText();
    return LinkNamedBy(selected) == LinkKind::Serial ? m_comPortMap.DevicePath(std::stoi(selected.substr(3)))
                                                     : std::string();
}

// Needs m_nutReading to be set, which both callers check first. The result is always false, so
// they can return it directly.
bool CKorvanDlg::RefuseHeldByNutDriver()
{
    const std::string refusal = "Update refused: NUT's driver for " + EscapeControlText(m_nutReading->ups) +
                                " holds the UPS's link and could not be stopped";
    DlgMessageBox(refusal, "ERROR");
    AppendLog(refusal);
    AppendLog("Nothing was sent to the UPS");
    return false;
}

bool CKorvanDlg::HandOverNutDriver()
{
    {
        std::lock_guard lock(m_handoffMutex);
        m_handoff.reset();
    }
    // Until ProveUpdate sets this, GiveNutDriverBack uses the shorter-lived assumption of a cut
    // transfer, kNutRestartAfterFault.
    m_transferCompleted = false;
    if (!m_nutUps || !m_nutReading || m_nutReading->problem == NutReading::Problem::BadName)
        return true;
    auto handoff = std::make_unique<CNutDriverHandoff>(NutDriverHost::FromEnvironment(),
                                                       [this](const std::string& line) { AppendLog(line); });
    handoff->SetReadingBefore(m_nutReading->model, m_nutReading->firmware);
    // The plain pointer outlives the move into m_handoff, so HandOver can run without the mutex
    // and the methods that take it are not blocked meanwhile.
    CNutDriverHandoff* h = handoff.get();
    {
        std::lock_guard lock(m_handoffMutex);
        m_handoff = std::move(handoff);
    }
    // Tested after the object is stored, so LastNutHandoff has a record even when the driver is
    // left alone.
    if (const auto off = NutHandoffOff()) {
        AppendLog("NUT: the driver is not handed over (" + *off + ")");
        return true;
    }
    // The device the link is about to open; over USB a running driver has taken the UPS.
    const std::string device = SelectedSerialDevice();
    bool handedOver = false;
    RunWaitingSteps([&] {
        handedOver = h->HandOver(m_nutReading->ups, device, m_nutReading->error == "DRIVER-NOT-CONNECTED");
        return 0;
    });
    return handedOver || RefuseHeldByNutDriver();
}

// Fills m_plan through a local hand-off object, leaving m_handoff untouched. driverHoldsLink
// becomes true only when a driver holds the link and something here can stop it.
bool CKorvanDlg::PlanNutHandoff(bool& driverHoldsLink)
{
    driverHoldsLink = false;
    if (!m_nutUps || !m_nutReading || m_nutReading->problem == NutReading::Problem::BadName)
        return true;
    const std::string ups = EscapeControlText(m_nutReading->ups);
    if (const auto off = NutHandoffOff()) {
        m_plan.handoff = "off";
        m_plan.handoffText = "the driver is not handed over (" + *off + ")";
        AppendLog("NUT: " + m_plan.handoffText);
        return true;
    }
    CNutDriverHandoff handoff(NutDriverHost::FromEnvironment(), [this](const std::string& line) { AppendLog(line); });
    const std::string device = SelectedSerialDevice();
    NutHandoffPlan found;
    std::string controller;
    RunWaitingSteps([&] {
        found = handoff.Plan(m_nutReading->ups, device, m_nutReading->error == "DRIVER-NOT-CONNECTED");
        // Only these two actions need a controller; for the others the name stays empty.
        if (found.action == NutHandoffPlan::Action::Stop || found.action == NutHandoffPlan::Action::StartAfter)
            controller = handoff.ControllerFor(m_nutReading->ups);
        return 0;
    });
    m_plan.nutDriver = found.driver;
    m_plan.nutDriverPid = found.pid;
    m_plan.nutController = controller;
    const std::string driver = "the driver " + EscapeControlText(found.driver) + " for " + ups;
    const std::string process = found.pid ? " (process " + std::to_string(found.pid) + ")" : "";
    const std::string held = device.empty() ? std::string("the UPS's USB device") : EscapeControlText(device);
    switch (found.action) {
    case NutHandoffPlan::Action::NoDriverHere:
        m_plan.handoff = "none";
        m_plan.handoffText = "no driver for " + ups + " is configured on this host: nothing would be handed over";
        break;
    case NutHandoffPlan::Action::NotRunning:
        m_plan.handoff = "none";
        m_plan.handoffText = driver + " does not run on this host: nothing would be handed over";
        break;
    case NutHandoffPlan::Action::LeaveRunning:
        m_plan.handoff = "leave_running";
        m_plan.handoffText = driver + process + " does not hold " + held + ": it would be left running";
        break;
    case NutHandoffPlan::Action::StartAfter:
        // A missing controller is no refusal here, because a driver that is not running does not
        // hold the link.
        m_plan.handoff = controller.empty() ? "none" : "start_after";
        m_plan.handoffText = driver + " does not run (an update cut short may have left it stopped): " +
                             (controller.empty() ? std::string("nothing here could start it after the update")
                                                 : "it would be started after the update with " + controller);
        break;
    case NutHandoffPlan::Action::Stop:
        // Here the link is held and nothing can free it, so the plan ends in the same refusal as a
        // failed HandOver.
        if (controller.empty())
            return RefuseHeldByNutDriver();
        m_plan.handoff = "stop";
        m_plan.handoffText = driver + process + " holds " + held + ": the update would stop it with " + controller +
                             " and start it again after the update";
        driverHoldsLink = true;
        break;
    }
    AppendLog("NUT: " + m_plan.handoffText);
    return true;
}

bool CKorvanDlg::NutDriverHeld() const
{
    std::lock_guard lock(m_handoffMutex);
    return m_handoff && m_handoff->Holding();
}

void CKorvanDlg::GiveNutDriverBack()
{
    CNutDriverHandoff* h = nullptr;
    {
        // The lock covers only fetching the pointer, since GiveBack may wait for the whole restart
        // window.
        std::lock_guard lock(m_handoffMutex);
        h = m_handoff.get();
    }
    if (!h || !h->Holding())
        return;
    // A completed transfer leaves the UPS restarting into its new firmware, which takes a
    // while; a cut one leaves it waiting in update mode, where no start can succeed.
    h->GiveBack(m_transferCompleted.load() ? m_nutRestartWindow : std::chrono::milliseconds(kNutRestartAfterFault));
}
