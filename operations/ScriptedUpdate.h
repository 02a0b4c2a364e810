// SPDX-License-Identifier: MIT
#pragma once
// An update with nobody at the window (korvan-cli, korvan --update): the arguments press the
// dialog's buttons in the operator's order, and what the procedure reported decides how it
// ended.

#include "KorvanDlg.h"
#include "UpdateOutcome.h"

#include <functional>
#include <optional>
#include <string>

struct ScriptedUpdateRequest {
    std::string interface = "USB"; // the interface item to select; empty: the one the dialog shows
    // The firmware to choose with "File"; without one only the configuration is checked.
    std::optional<std::string> file;
    // "File" only: the image is prepared and checked, nothing is sent.
    bool prepareOnly = false;
    // Everything up to, not including, the flash command (CKorvanDlg::CheckUpdateFirmware):
    // nothing is sent, and the outcome says whether the update would go ahead.
    bool check = false;
    // Over USB, two UPSes of the configured model on this bus refuse the update, named in
    // the log, rather than have the link take the first. Null: the face has chosen the device.
    IHidBus* refuseTwoUpsOn = nullptr;
};

// What only the face can do, at the steps where the script needs it.
struct ScriptedFace {
    // Answers the file dialog that "File" opens next.
    std::function<void(const std::string& path)> answerFileDialog;
    // Asks the operator, once the image is ready and before anything is sent, whether the
    // update may go on; may be empty (nobody to ask: the arguments are the consent).
    std::function<bool()> confirm;
    // Right before "Update Firmware" (a simulated UPS joins the bus here); may be empty.
    std::function<void()> beforeUpdate;
    // Serves what came in between the steps (signals) and says whether the work is to end;
    // may be empty.
    std::function<bool()> stopAsked;
};

class CScriptedUpdate {
public:
    explicit CScriptedUpdate(ScriptedUpdateRequest request) : m_request(std::move(request)) {}

    // Every event the dialog reports, from the face's observer.
    void Take(const UpdateEvent& event) { m_outcome.Take(event); }
    // On the UI thread, with the dialog open; returns when the update has ended.
    void Run(CKorvanDlg& dlg, const ScriptedFace& face);
    // The face found afterwards that the update did not do its work (the simulated UPS's
    // flash could not be written out): it is no success.
    void Spoil() { m_spoiled = true; }

    // A signal that cancelled or ended the work counts as the operator's cancel; an update
    // that completed in spite of a late one is still a success.
    UpdateStatus Status(bool stoppedBySignal) const;
    // What the signature check accepted during the update.
    const CKorvanDlg::VerifiedIdentity& Verified() const { return m_verified; }
    // With `check`: what the update would do, as far as the rehearsal got.
    const UpdatePlan& Plan() const { return m_plan; }

private:
    bool Stop(const ScriptedFace& face) const { return face.stopAsked && face.stopAsked(); }

    ScriptedUpdateRequest m_request;
    CUpdateOutcome m_outcome;
    // Set when the work was not an update: the configuration alone, or "File" only.
    std::optional<bool> m_checkSucceeded;
    CKorvanDlg::VerifiedIdentity m_verified;
    UpdatePlan m_plan;
    bool m_spoiled = false;
};
