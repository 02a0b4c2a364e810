// SPDX-License-Identifier: MIT
// "Update Firmware" rehearsed (korvan-cli --check): after the firmware and NUT's view, what the
// hand-off would do and whether the link can be had, then the plan. The UPS is never written
// to and NUT's driver never stopped: a rehearsal that touched either would not be one.

#include "KorvanDlg.h"
#include "ReflashFrame.h"

void CKorvanDlg::PlanFrames()
{
    const int recordSize = g_IapParams.RAWDATASIZE;
    const bool longForm = g_IapParams.LongAddresses();
    m_plan.recordSize = recordSize;
    m_plan.frameBytes = DataFrameLength(recordSize, longForm);
    m_plan.endFrameBytes = static_cast<int>(EndFrame(longForm).size());
    // The image was checked and loaded for the transfer; it holds whole records.
    m_plan.frames = static_cast<int>(m_pImageBuf.size() / static_cast<std::size_t>(recordSize + 5));
    if (m_plan.link == LinkKind::Serial)
        m_plan.lineBaud = g_IapParams.SerialProgramRate();
    if (m_nutReading && m_nutReading->problem != NutReading::Problem::BadName) {
        m_plan.nut = m_nutReading->Address();
        m_plan.versionBefore = m_nutReading->firmware;
    }
    m_plan.expectedVersion = ExpectedVersion();
    // Over USB the report length is known once the device is open.
    m_plan.wireSeconds = WireSeconds(m_plan, g_IapParams.PROGRAMBDRATE);
}

void CKorvanDlg::RehearseUpdate()
{
    const std::string selected = m_comboInterface.GetSelectedText();
    m_plan.link = LinkNamedBy(selected);
    m_plan.device = SelectedSerialDevice();
    PlanFrames();
    bool driverHoldsLink = false;
    if (!PlanNutHandoff(driverHoldsLink) || !FlashCommandUsable()) {
        ReportOutcome(UpdateStatus::Refused);
        return;
    }
    if (driverHoldsLink) {
        // Its driver has the port (or has taken the USB device); the hand-off frees it, so the
        // link cannot be tried before the update, and a busy port here is no fault.
        AppendLog("The link is not opened now: NUT's driver holds it until the update stops the driver");
    } else {
        OpenSelectedInterface();
        if (m_nInterfaceType == LinkKind::None) {
            ReportOutcome(UpdateStatus::NoLink);
            return;
        }
        if (m_nInterfaceType == LinkKind::Hid) {
            m_plan.device = m_HidDevice.OpenedPath();
            m_plan.reportBytes = static_cast<int>(m_HidDevice.OutputReportLength());
            m_plan.wireSeconds = WireSeconds(m_plan, g_IapParams.PROGRAMBDRATE);
        }
        m_SerialPort.Close();
        m_HidDevice.CloseDevice();
        m_nInterfaceType = LinkKind::None;
        m_plan.linkOpened = true;
        AppendLog(selected + " was opened and closed again; nothing was written to it");
    }
    AppendLog("Check passed: the update would go ahead. Nothing was sent to the UPS");
    ReportOutcome(UpdateStatus::Checked);
}
