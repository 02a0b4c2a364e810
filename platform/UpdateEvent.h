// SPDX-License-Identifier: MIT
#pragma once
// What the procedure tells its face happened, beside its log lines and boxes. Exit statuses,
// progress, JSON and reports are built from these, never from the wording of a log line: a
// line can be reworded, and a UPS's answer lands in the log verbatim.

#include "DeviceIdentity.h"

#include <optional>
#include <string>

// How an update ended, as the procedure saw it. Each face derives its exit status and the
// status's name from this one enum (operations/UpdateStatusTable).
enum class UpdateStatus {
    Success,    // every record acknowledged and the end frame sent
    Failed,     // the UPS was in update mode when it went wrong: run the update again
    Refused,    // nothing was sent to the UPS (configuration, firmware, signature, binding, preflight)
    NoLink,     // the link could not be opened, or the UPS did not answer the flash command
    Cancelled,  // by the operator (Cancel Update, Ctrl-C, SIGTERM)
    Checked,    // no update was asked for: the configuration (or the image alone) was checked, nothing sent
    Unverified, // sent whole, but NUT did not show the UPS back on mains running the firmware expected
};

enum class EventLink { None, Serial, Hid };

// What NUT showed of the UPS around the update, for the proof that it runs what it was sent.
struct NutProofFacts {
    std::string nut; // NAME@HOST:PORT asked; empty without NUT
    std::optional<std::string> versionBefore;
    std::optional<std::string> versionAfter;
    std::optional<std::string> expectedVersion;
};

struct UpdateEvent {
    enum class Kind {
        ConfigurationRead, // ok: "File" may be used; text: the file (empty when none was found)
        ImagePrepared,     // ok; records and bytes of tmp.bin; text: its SHA-256 (hex)
        SignatureChecked,  // ok; text: the firmware's SHA-256, detail: the key's fingerprint (hex)
        PreflightVerdict,  // ok: the monitoring daemon's view allows the update; text: what it saw
        LinkOpened,        // ok: opened, or tried and failed; link; text: the device, when there is one;
                           // device: what names it, once opened
        UpdateModeEntered, // the UPS answered the flash command: from here on it waits for frames
        FrameSent,         // frame of frames goes on the line (its log lines follow); recordSize
        FrameAccepted,     // the UPS acknowledged frame of frames
        FrameRefused,      // the UPS refused frame; resent: it goes again
        EndFrameSent,
        ProofVerdict, // ok: NUT showed the UPS on line power running the firmware it was sent;
                      // text: why it is or is not proven; nut: what was seen
        Hint,         // text: what was found and what to do, after a failure (also in the log)
        Outcome       // status: how the update that was started (or refused) ended; text: the procedure's
                      // line for the cause, and frame, when it knows them
    };
    Kind kind = Kind::Outcome;
    bool ok = true;
    EventLink link = EventLink::None;
    int frame = 0;  // from 1
    int frames = 0; // records in the image being sent
    int recordSize = 0;
    int records = 0;
    long long bytes = 0;
    bool resent = false;
    UpdateStatus status = UpdateStatus::Failed;
    std::string text;
    std::string detail;
    DeviceIdentity device;
    NutProofFacts nut; // PreflightVerdict: the UPS asked and its version; ProofVerdict: all of it
};

// "link_opened", "frame_accepted", ...: the kind's name in JSON.
const char* EventKindName(UpdateEvent::Kind kind);
// "serial", "usb" or "none", as the reports name links.
const char* EventLinkName(EventLink link);
