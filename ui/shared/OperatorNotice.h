// SPDX-License-Identifier: MIT
#pragma once
// The one line the dialog shows beside its template's controls, from the procedure's events:
// while the UPS is in update mode, not to power it off, with the frame and the time left;
// after an update that left it there, that it must be run again; at a start without a
// usable configuration, how to go on.

#include "TransferProgress.h"
#include "UpdateEvent.h"

#include <optional>
#include <string>

class COperatorNotice {
public:
    explicit COperatorNotice(CTransferProgress::Clock clock = std::chrono::steady_clock::now);

    void Take(const UpdateEvent& event);
    // Empty when there is nothing to say.
    const std::string& Text() const { return m_text; }
    // The end of Text() that leads on ("Open configuration…"), for a face to make it
    // something the operator can press; empty when there is none.
    const std::string& Action() const { return m_action; }
    // The UPS is in update mode: what the line says must not be missed.
    bool Warns() const { return m_transfer.has_value() || m_stranded; }

private:
    void Compose();

    CTransferProgress::Clock m_clock;
    // While the UPS is in update mode, from its answer to the flash command to the outcome.
    std::optional<CTransferProgress> m_transfer;
    // The last update ended in update mode without success.
    bool m_stranded = false;
    enum class Configuration { Usable, Missing, Refused } m_configuration = Configuration::Usable;
    std::string m_text;
    std::string m_action;
};
