// SPDX-License-Identifier: MIT
// The exit status from what the procedure reported: every status from a sequence of events,
// and a success only where the transfer shows it.

#include "UpdateOutcome.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using K = UpdateEvent::Kind;

// Feeds hand-built event sequences to CUpdateOutcome and checks the status and exit code it
// settles on. Small builders make single events, UpToTheLink and Transfer put the common opening
// of a run in front of a case's own tail, and one table pairs each sequence with whether a signal
// came and what must result. Every event of a case goes through Take in order before Status is
// asked, and ExitCodeOf turns the status into a number. A second test goes the other way, from a
// name and an exit code back to a status.
UpdateEvent Event(K kind, bool ok = true)
{
    UpdateEvent e;
    e.kind = kind;
    e.ok = ok;
    return e;
}
// Built on Event, so ok stays true even for K::FrameRefused: in these sequences a refusal is told
// by the kind, not by the flag. Frames count from 1, so 2, 2 is the last of two.
UpdateEvent Frame(K kind, int frame, int frames)
{
    UpdateEvent e = Event(kind);
    e.frame = frame;
    e.frames = frames;
    return e;
}
// The procedure's own closing claim. ok is true whatever the status, so a claimed failure differs
// from a claimed success in status alone.
UpdateEvent Outcome(UpdateStatus status)
{
    UpdateEvent e = Event(K::Outcome);
    e.status = status;
    return e;
}

// The events of a start that got as far as the flash command.
std::vector<UpdateEvent> UpToTheLink(std::vector<UpdateEvent> then)
{
    // With an empty tail the sequence ends at an open link that never reached update mode, which
    // without a signal must come out as NoLink, exit code 4.
    std::vector<UpdateEvent> events{Event(K::ConfigurationRead), Event(K::ImagePrepared), Event(K::SignatureChecked),
                                    Event(K::LinkOpened)};
    events.insert(events.end(), then.begin(), then.end());
    return events;
}
std::vector<UpdateEvent> Transfer(std::vector<UpdateEvent> then)
{
    // Ends with the second of two frames sent but not accepted. A case that completes the transfer
    // has to add FrameAccepted 2, 2 and EndFrameSent itself; with either left out, a claimed
    // success must come out as Failed.
    std::vector<UpdateEvent> events = UpToTheLink({Event(K::UpdateModeEntered), Frame(K::FrameSent, 1, 2),
                                                   Frame(K::FrameAccepted, 1, 2), Frame(K::FrameSent, 2, 2)});
    events.insert(events.end(), then.begin(), then.end());
    return events;
}

} // namespace

TEST(UpdateOutcome, EveryStatusFromTheEvents)
{
    const struct {
        const char* name;
        std::vector<UpdateEvent> events;
        // Handed to Status, not part of the events. It decides only where they leave the end open:
        // Transfer({}) is Failed without a signal and Cancelled with one, while a completed
        // transfer stays Success either way.
        bool signalled;
        // May differ from the status the Outcome event claims: a claimed Success is expected as
        // Failed without the end frame, and as Unverified when NUT's verdict is against it or is
        // missing after a preflight.
        UpdateStatus status;
        int exitCode;
    } cases[] = {
        {"a configuration refused", {Event(K::ConfigurationRead, false)}, false, UpdateStatus::Refused, 3},
        {"the signature refused",
         {Event(K::ConfigurationRead), Event(K::ImagePrepared), Event(K::SignatureChecked, false),
          Outcome(UpdateStatus::Refused)},
         false,
         UpdateStatus::Refused,
         3},
        {"FLASHCMD without its '#', after the link opened", UpToTheLink({Outcome(UpdateStatus::Refused)}), false,
         UpdateStatus::Refused, 3},
        {"the preflight refused",
         {Event(K::SignatureChecked), Event(K::PreflightVerdict, false), Outcome(UpdateStatus::Refused)},
         false,
         UpdateStatus::Refused,
         3},
        {"the link not opened",
         {Event(K::LinkOpened, false), Outcome(UpdateStatus::NoLink)},
         false,
         UpdateStatus::NoLink,
         4},
        {"the flash command unanswered", UpToTheLink({Outcome(UpdateStatus::NoLink)}), false, UpdateStatus::NoLink, 4},
        {"ended after the link opened, without a word", UpToTheLink({}), false, UpdateStatus::NoLink, 4},
        {"cancelled in the handshake", UpToTheLink({Outcome(UpdateStatus::Cancelled)}), false, UpdateStatus::Cancelled,
         5},
        {"cancelled in the transfer", Transfer({Outcome(UpdateStatus::Cancelled)}), false, UpdateStatus::Cancelled, 5},
        {"stopped by a signal in the transfer", Transfer({}), true, UpdateStatus::Cancelled, 5},
        {"a frame refused", Transfer({Frame(K::FrameRefused, 2, 2), Outcome(UpdateStatus::Failed)}), false,
         UpdateStatus::Failed, 1},
        {"ended in update mode without a word", Transfer({}), false, UpdateStatus::Failed, 1},
        {"every frame acknowledged, the end frame sent",
         Transfer({Frame(K::FrameAccepted, 2, 2), Frame(K::EndFrameSent, 2, 2), Outcome(UpdateStatus::Success)}), false,
         UpdateStatus::Success, 0},
        {"a late signal after the end frame",
         Transfer({Frame(K::FrameAccepted, 2, 2), Frame(K::EndFrameSent, 2, 2), Outcome(UpdateStatus::Success)}), true,
         UpdateStatus::Success, 0},
        {"success claimed without the end frame",
         Transfer({Frame(K::FrameAccepted, 2, 2), Outcome(UpdateStatus::Success)}), false, UpdateStatus::Failed, 1},
        {"success claimed with the last frame unacknowledged",
         Transfer({Frame(K::EndFrameSent, 2, 2), Outcome(UpdateStatus::Success)}), false, UpdateStatus::Failed, 1},
        {"success claimed before any update mode", UpToTheLink({Outcome(UpdateStatus::Success)}), false,
         UpdateStatus::Failed, 1},
        {"sent whole and proven by NUT",
         Transfer({Frame(K::FrameAccepted, 2, 2), Frame(K::EndFrameSent, 2, 2), Event(K::ProofVerdict),
                   Outcome(UpdateStatus::Success)}),
         false, UpdateStatus::Success, 0},
        {"sent whole, NUT did not prove it",
         Transfer({Frame(K::FrameAccepted, 2, 2), Frame(K::EndFrameSent, 2, 2), Event(K::ProofVerdict, false),
                   Outcome(UpdateStatus::Unverified)}),
         false, UpdateStatus::Unverified, 7},
        {"a signal ended the wait for NUT's proof",
         Transfer({Frame(K::FrameAccepted, 2, 2), Frame(K::EndFrameSent, 2, 2), Event(K::ProofVerdict, false),
                   Outcome(UpdateStatus::Unverified)}),
         true, UpdateStatus::Unverified, 7},
        {"NUT asked before, success claimed with no proof after",
         {Event(K::PreflightVerdict), Event(K::LinkOpened), Event(K::UpdateModeEntered), Frame(K::FrameSent, 1, 1),
          Frame(K::FrameAccepted, 1, 1), Frame(K::EndFrameSent, 1, 1), Outcome(UpdateStatus::Success)},
         false,
         UpdateStatus::Unverified,
         7},
        {"success claimed against NUT's verdict",
         Transfer({Frame(K::FrameAccepted, 2, 2), Frame(K::EndFrameSent, 2, 2), Event(K::ProofVerdict, false),
                   Outcome(UpdateStatus::Success)}),
         false, UpdateStatus::Unverified, 7},
        {"unverified claimed without the end frame",
         Transfer({Frame(K::FrameAccepted, 2, 2), Outcome(UpdateStatus::Unverified)}), false, UpdateStatus::Failed, 1},
    };
    for (const auto& c : cases) {
        // A fresh object for each case, because Take builds up state: an end frame remembered from
        // one row could change the verdict on the next.
        CUpdateOutcome outcome;
        for (const UpdateEvent& e : c.events)
            outcome.Take(e);
        EXPECT_EQ(outcome.Status(c.signalled), c.status) << c.name;
        // Status is asked a second time here, so asking must not change the answer.
        EXPECT_EQ(ExitCodeOf(outcome.Status(c.signalled)), c.exitCode) << c.name;
    }
}

// A unit's "result" is read back by name and exit code together; anything else is no result.
TEST(UpdateOutcome, ResultsReadBackByNameAndCode)
{
    // Walks the table itself, so a row added there is checked without a change here.
    for (const UpdateStatusRow& row : UpdateStatusTable())
        EXPECT_EQ(StatusOfResult(row.name, row.exitCode), row.status) << row.name;
    // In the cases above 1 is the exit code of Failed and 0 that of Success, so this pair and the
    // next each join a name to the other status's code.
    EXPECT_EQ(StatusOfResult("success", 1), std::nullopt);
    EXPECT_EQ(StatusOfResult("failed", 0), std::nullopt);
    // A valid exit code does not make up for a name that only resembles a known one.
    EXPECT_EQ(StatusOfResult("succeeded", 0), std::nullopt);
}
