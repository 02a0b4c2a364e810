// SPDX-License-Identifier: MIT
#include "UpdateEvent.h"

// Maps event kinds and links to fixed strings through switches without a default, so a compiler
// that warns of unhandled enumerators points at a new one.
const char* EventKindName(UpdateEvent::Kind kind)
{
    using K = UpdateEvent::Kind;
    switch (kind) {
    case K::ConfigurationRead: return "configuration_read";
    case K::ImagePrepared: return "image_prepared";
    case K::SignatureChecked: return "signature_checked";
    case K::PreflightVerdict: return "preflight_verdict";
    case K::LinkOpened: return "link_opened";
    case K::UpdateModeEntered: return "update_mode_entered";
    case K::FrameSent: return "frame_sent";
    case K::FrameAccepted: return "frame_accepted";
    case K::FrameRefused: return "frame_refused";
    case K::EndFrameSent: return "end_frame_sent";
    case K::ProofVerdict: return "proof_verdict";
    case K::Hint: return "hint";
    case K::Outcome: return "outcome";
    }
    // Reached only by a value outside the enumerators, such as a cast integer; the result is never
    // null.
    return "unknown";
}

const char* EventLinkName(EventLink link)
{
    switch (link) {
    case EventLink::Serial: return "serial";
    case EventLink::Hid: return "usb";
    // None leaves the switch and shares its answer with values outside the enum.
    case EventLink::None: break;
    }
    return "none";
}
