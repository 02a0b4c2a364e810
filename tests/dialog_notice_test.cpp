// SPDX-License-Identifier: MIT
// The notice line beside the dialog's controls, from the procedure's events: how to go on
// without a configuration, not to power off while the UPS is in update mode (with the frame
// and the time left), and that an update cut short must be run again.

#include "OperatorNotice.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using K = UpdateEvent::Kind;
using namespace std::chrono_literals;

struct Step {
    K kind;
    bool ok = true;
    std::string text;
    int frame = 0;
    UpdateStatus status = UpdateStatus::Failed;
    std::chrono::milliseconds later{0}; // the clock moves on by this much first
};

constexpr const char* kSending = "Do not power off the UPS or unplug the cable";
constexpr const char* kStranded =
    "The UPS is in update mode without working firmware: do not power it off; run the update again";

} // namespace

TEST(OperatorNotice, SaysWhatTheEventsMean)
{
    const struct {
        const char* name;
        std::vector<Step> steps;
        std::string text;
        std::string action;
        bool warns;
    } cases[] = {
        {"configuration read", {{K::ConfigurationRead, true, "/etc/korvan/IAPConfigFile.ini"}}, "", "", false},
        {"no configuration found",
         {{K::ConfigurationRead, false, ""}},
         "No configuration found \u2014 Open configuration\u2026",
         "Open configuration\u2026",
         false},
        {"configuration refused",
         {{K::ConfigurationRead, false, "/w/IAPConfigFile.ini"}},
         "The configuration was refused (see the log) \u2014 Open configuration\u2026",
         "Open configuration\u2026",
         false},
        {"opened at last",
         {{K::ConfigurationRead, false, ""}, {K::ConfigurationRead, true, "/w/x.ini"}},
         "",
         "",
         false},
        {"update mode, no frame yet", {{K::UpdateModeEntered}}, kSending, "", true},
        {"first frame on its way",
         {{K::UpdateModeEntered}, {K::FrameSent, true, "", 1}},
         "Do not power off the UPS or unplug the cable \u2014 frame 0 of 4",
         "",
         true},
        // Two frames in 2 s: two more take 2 s.
        {"time left from the rate so far",
         {{K::UpdateModeEntered},
          {K::FrameSent, true, "", 1},
          {K::FrameAccepted, true, "", 1},
          {K::FrameSent, true, "", 2, UpdateStatus::Failed, 2000ms},
          {K::FrameAccepted, true, "", 2}},
         "Do not power off the UPS or unplug the cable \u2014 frame 2 of 4, about 0:02 left",
         "",
         true},
        {"success ends it",
         {{K::UpdateModeEntered}, {K::FrameSent, true, "", 1}, {K::Outcome, true, "", 0, UpdateStatus::Success}},
         "",
         "",
         false},
        {"cut short in update mode",
         {{K::UpdateModeEntered}, {K::FrameSent, true, "", 1}, {K::Outcome, true, "", 0, UpdateStatus::Cancelled}},
         kStranded,
         "",
         true},
        // The next try fails before the flash command: the UPS is still without firmware.
        {"still stranded after a failed handshake",
         {{K::UpdateModeEntered},
          {K::Outcome, true, "", 0, UpdateStatus::Failed},
          {K::LinkOpened},
          {K::Outcome, true, "", 0, UpdateStatus::NoLink}},
         kStranded,
         "",
         true},
        {"run again to the end",
         {{K::UpdateModeEntered},
          {K::Outcome, true, "", 0, UpdateStatus::Failed},
          {K::UpdateModeEntered},
          {K::Outcome, true, "", 0, UpdateStatus::Success}},
         "",
         "",
         false},
        {"refused before the link: nothing to say", {{K::Outcome, true, "", 0, UpdateStatus::Refused}}, "", "", false},
    };
    for (const auto& c : cases) {
        auto now = std::chrono::steady_clock::time_point{};
        COperatorNotice notice([&] { return now; });
        for (const Step& s : c.steps) {
            now += s.later;
            UpdateEvent e;
            e.kind = s.kind;
            e.ok = s.ok;
            e.text = s.text;
            e.frame = s.frame;
            e.frames = 4;
            e.recordSize = 16;
            e.status = s.status;
            notice.Take(e);
        }
        EXPECT_EQ(notice.Text(), c.text) << c.name;
        EXPECT_EQ(notice.Action(), c.action) << c.name;
        EXPECT_EQ(notice.Warns(), c.warns) << c.name;
    }
}
