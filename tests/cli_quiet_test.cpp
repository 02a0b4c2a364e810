// SPDX-License-Identifier: MIT
// What a script gets of a run: in --json every log line with the level it was logged with and
// the frames' routine lines left to the progress events unless --verbose; with --quiet the
// errors, the boxes and one result line.

#include "JsonEvents.h"
#include "QuietOutput.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

using K = UpdateEvent::Kind;

UpdateEvent Frame(K kind, int frame)
{
    UpdateEvent event;
    event.kind = kind;
    event.frame = frame;
    event.frames = 2;
    event.recordSize = 16;
    return event;
}

// The total of frames is not set here; the "of 2" in the quiet result line comes from the frame
// events before it.
UpdateEvent Failed()
{
    UpdateEvent event;
    event.kind = K::Outcome;
    event.status = UpdateStatus::Failed;
    event.text = "read data Err";
    event.frame = 2;
    return event;
}

// Frame 1 goes through; frame 2 gets no answer. Each face is fed what the procedure reports,
// in the order it reports it.
template <class Face> void FailAtTheSecondFrame(Face& face)
{
    face.Log("UPS ready for firmware update", LogLevel::Info);
    face.Event(Frame(K::FrameSent, 1));
    // These two lines fall between the sending of frame 1 and its acceptance, which makes them
    // routine: --json leaves them out unless frame lines are kept.
    face.Log("1 Wr", LogLevel::Info);
    face.Log("65", LogLevel::Info);
    face.Event(Frame(K::FrameAccepted, 1));
    face.Event(Frame(K::FrameSent, 2));
    // Frame 2 is never accepted, so its line has to be shown by the JSON face in either mode.
    face.Log("2 Wr", LogLevel::Info);
    face.Log("read data Err", LogLevel::Error);
    face.Event(Failed());
    // Comes after the outcome event, so a face must go on passing lines on once the update has
    // ended.
    face.Log("The UPS is now in update mode without working firmware: do not power it off", LogLevel::Error);
}

// Gives the JSON events the Log and Event calls that FailAtTheSecondFrame expects, with both
// clocks standing still.
struct JsonFace {
    explicit JsonFace(bool frameLines)
        : events([this](const std::string& text) {
                     // Parsing throws unless the text is one complete JSON document, so this also
                     // checks that each write carries a whole record.
                     out.push_back(nlohmann::json::parse(text));
                     return true;
                 },
                 [] { return std::chrono::steady_clock::time_point{}; },
                 [] { return std::chrono::system_clock::time_point{}; })
    {
        events.KeepFrameLines(frameLines);
    }
    void Log(const std::string& text, LogLevel level) { events.Log(text, level); }
    void Event(const UpdateEvent& event) { events.Event(event); }
    // Declared before events so that it is built first and destroyed last, because the callback
    // writes here. The callback holds this, so a face must stay where it was built.
    std::vector<nlohmann::json> out;
    CJsonEvents events;
};

// "level text" of each log event, with "@frame" when it carries one.
std::vector<std::string> LogEvents(const std::vector<nlohmann::json>& events)
{
    std::vector<std::string> logs;
    for (const nlohmann::json& e : events) {
        // The const operator[] must not be given a missing key: each event needs "event", and a
        // log event "level" and "text". The frame is optional and is asked for with contains
        // first.
        if (e["event"] != "log")
            continue;
        std::string line = e["level"].get<std::string>() + " " + e["text"].get<std::string>();
        if (e.contains("frame"))
            line += " @" + std::to_string(e["frame"].get<int>());
        logs.push_back(line);
    }
    return logs;
}

TEST(JsonEvents, FrameLinesAreLogEventsWithVerboseOnlyAndEveryLineHasItsLevel)
{
    const std::vector<std::string> always = {
        "info UPS ready for firmware update", "info 2 Wr", "error read data Err",
        "error The UPS is now in update mode without working firmware: do not power it off"};
    std::vector<std::string> verbose = always;
    // Goes in after the first line, where frame 1 was logged. "2 Wr" carries no frame number in
    // either mode.
    verbose.insert(verbose.begin() + 1, {"info 1 Wr @1", "info 65 @1"});
    const struct {
        bool frameLines;
        std::vector<std::string> logs;
    } cases[] = {{false, always}, {true, verbose}};
    for (const auto& c : cases) {
        JsonFace face(c.frameLines);
        FailAtTheSecondFrame(face);
        face.events.Result({"failed", 1, 2.0, std::nullopt, std::nullopt});
        EXPECT_THAT(LogEvents(face.out), ElementsAreArray(c.logs)) << c.frameLines;
        // The acknowledged frame is told either way.
        const auto progress = std::find_if(face.out.begin(), face.out.end(),
                                           [](const nlohmann::json& e) { return e["event"] == "progress"; });
        // Stops here if there is no progress event, since the next line dereferences the iterator.
        ASSERT_NE(progress, face.out.end());
        EXPECT_EQ((*progress)["frame"], 1);
        // Two frames were sent but one was acknowledged, and the result counts the acknowledged
        // one. Result has to be the last call for back() to find it.
        EXPECT_EQ(face.out.back()["frames_sent"], 1);
    }
}

TEST(QuietOutput, ErrorsBoxesAndTheResultOnly)
{
    std::vector<std::string> printed;
    CQuietOutput quiet([&](const std::string& text) {
        printed.push_back(text);
        return true;
    });
    // Renames Line to Log so the shared scenario fits; it refers to quiet, whose Box and Finish
    // are called directly below.
    struct Face {
        CQuietOutput& quiet;
        void Log(const std::string& text, LogLevel level) { quiet.Line(text, level); }
        void Event(const UpdateEvent& event) { quiet.Event(event); }
    } face{quiet};
    face.Log("Warning: the firmware key is not pinned in IAPConfigFile.ini", LogLevel::Warning);
    FailAtTheSecondFrame(face);
    quiet.Box("[korvan] Receive Error !");
    quiet.Finish({"failed", 1, 21.04, std::nullopt, std::nullopt});
    // The whole output is compared, so the warning and the info lines are shown to be dropped.
    EXPECT_THAT(printed, ElementsAre("read data Err\n",
                                     "The UPS is now in update mode without working firmware: do not power it off\n",
                                     "[korvan] Receive Error !\n",
                                     "Result: failed (exit status 1): 1 of 2 frames, 0 resends, 21.0 s\n"));
}

TEST(QuietOutput, TheResultLineSaysHowFarTheTransferGot)
{
    auto figures = [](int frames, int total, int resends) {
        ProgressFigures f;
        f.frames = frames;
        f.totalFrames = total;
        f.resends = resends;
        return f;
    };
    // Covers the rounding to a tenth, 41.26 to 41.3 and 0.04 to 0.0, and the singular "1 resend".
    // With no frames and no total, the resends are left out as well.
    const struct {
        JsonResult result;
        ProgressFigures figures;
        const char* line;
    } cases[] = {
        {{"success", 0, 41.26, {}, {}}, figures(1030, 1030, 2), "Result: success (exit status 0): 1030 of 1030 frames, 2 resends, 41.3 s"},
        {{"failed", 1, 3.0, {}, {}}, figures(7, 1030, 1), "Result: failed (exit status 1): 7 of 1030 frames, 1 resend, 3.0 s"},
        // Nothing was sent: no frames to speak of.
        {{"refused", 3, 0.2, {}, {}}, figures(0, 0, 0), "Result: refused (exit status 3), 0.2 s"},
        {{"checked", 0, 0.04, {}, {}}, figures(0, 0, 0), "Result: checked (exit status 0), 0.0 s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatResultLine(c.result, c.figures), c.line);
}

} // namespace
