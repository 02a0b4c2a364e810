// SPDX-License-Identifier: MIT
#include "MemoryBackend.h"

#include <algorithm>
#include <utility>

// Keeps a user interface in memory, so that a program can be run and checked without a window.
// Tasks posted from other threads wait in a queue until the pumping thread runs them in order, and
// calls on the backend change controls looked up by id. Changes such as a new text or position
// also add an event to the transcript, which can be read back as lines. Message boxes and file
// dialogs take answers queued beforehand. Queue and transcript each have a mutex; controls and
// queued answers have none, so they belong to one thread.
void CMemoryUiThread::Post(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    // Notified after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    m_cv.notify_all();
}

// Returns only when the queue is empty, so tasks posted by the tasks it runs are run as well.
void CMemoryUiThread::ProcessPending()
{
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(m_mutex);
            if (m_tasks.empty())
                return;
            // Taken off the queue before it runs: a task that pumps the queue itself goes on with
            // the next task and does not start itself again.
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // Runs without the lock, so the task can call Post.
        task();
    }
}

void CMemoryUiThread::PumpUntil(const std::function<bool()>& done)
{
    for (;;) {
        ProcessPending();
        // Called without the lock and only after the queue was drained, so it sees the effect of
        // every task run so far.
        if (done())
            return;
        std::unique_lock lock(m_mutex);
        // Every state change that done() looks at is followed by a Post(), so waiting for
        // the next task never misses the end.
        m_cv.wait(lock, [this] { return !m_tasks.empty(); });
    }
}

// Gives one line for each event, e.g. "enable 5 0" for control 5 switched off. `value` depends on
// the kind: a flag, a position, an item's index or a font height. Log lines leave out the id, the
// index and the level.
std::string TranscriptEvent::ToString() const
{
    switch (kind) {
    case Kind::Log: return "log: " + text;
    // The leading :: is needed because the member ToString hides the free function of that name.
    case Kind::Box: return "box[" + caption + "]: " + text + " (" + ::ToString(icon) + ")";
    case Kind::Enable: return "enable " + std::to_string(id) + " " + std::to_string(value);
    case Kind::Show: return "show " + std::to_string(id) + " " + std::to_string(value);
    case Kind::Text: return "text " + std::to_string(id) + ": " + text;
    case Kind::Progress: return "progress " + std::to_string(value);
    case Kind::Insert: return "insert " + std::to_string(id) + " " + std::to_string(value) + ": " + text;
    case Kind::Select: return "select " + std::to_string(id) + " " + std::to_string(value);
    case Kind::Font: return "font " + std::to_string(id) + " " + text + " " + std::to_string(value);
    case Kind::About: return "about";
    case Kind::FileDialog: return "file dialog: " + text;
    case Kind::Update: return std::string("event: ") + EventKindName(update.kind);
    }
    // Reached only for a value outside the cases above. With no default in the switch, compilers
    // can warn when a new kind is not handled.
    return "?";
}

CMemoryBackend::CMemoryBackend(int logListId) : m_logListId(logListId) {}

// Returns a reference, so callers change the stored control itself.
CMemoryBackend::Control& CMemoryBackend::Get(int id) { return m_controls[id]; }

void CMemoryBackend::Record(TranscriptEvent event)
{
    std::function<void(const TranscriptEvent&)> observer;
    {
        std::lock_guard lock(m_transcriptMutex);
        m_transcript.push_back(event);
        // Copied under the lock and called after it, so an observer can read the transcript or
        // replace itself without waiting for a lock its own thread holds.
        observer = m_observer;
    }
    if (observer)
        observer(event);
}

void CMemoryBackend::EnableWindow(int id, bool enable)
{
    Get(id).enabled = enable;
    // The braces fill kind, id, text, caption and value in that order. The control is changed
    // first, here and in the other setters that record, so an observer already finds the new
    // state.
    Record({TranscriptEvent::Kind::Enable, id, {}, {}, enable ? 1 : 0});
}
bool CMemoryBackend::IsWindowEnabled(int id) { return Get(id).enabled; }
void CMemoryBackend::ShowWindow(int id, bool show)
{
    Get(id).visible = show;
    Record({TranscriptEvent::Kind::Show, id, {}, {}, show ? 1 : 0});
}
bool CMemoryBackend::IsWindowVisible(int id) { return Get(id).visible; }
void CMemoryBackend::SetWindowText(int id, const std::string& text)
{
    Get(id).text = text;
    Record({TranscriptEvent::Kind::Text, id, text});
}
std::string CMemoryBackend::GetWindowText(int id) { return Get(id).text; }
void CMemoryBackend::SetFont(int id, const FontSpec& font)
{
    Get(id).font = font;
    Record({TranscriptEvent::Kind::Font, id, font.face, {}, font.height});
}

int CMemoryBackend::ItemCount(int id) { return static_cast<int>(Get(id).items.size()); }
// at() raises std::out_of_range for an index that does not exist.
std::string CMemoryBackend::ItemText(int id, int index) { return Get(id).items.at(index); }

void CMemoryBackend::InsertItem(int id, int index, const std::string& text)
{
    Control& c = Get(id);
    // The index must lie between 0 and the number of items, where the number itself appends. It is
    // not checked, and -1 does not mean the end.
    c.items.insert(c.items.begin() + index, text);
    if (id == m_logListId) {
        TranscriptEvent line{TranscriptEvent::Kind::Log, id, text, {}, index};
        // Takes the level and sets it back to Info in one step, so a level given by NextLineLevel
        // holds for a single log line.
        line.level = std::exchange(m_nextLevel, LogLevel::Info);
        Record(std::move(line));
    } else
        Record({TranscriptEvent::Kind::Insert, id, text, {}, index});
}

void CMemoryBackend::NextLineLevel(int id, LogLevel level)
{
    // Levels for lists other than the log are dropped, so they cannot colour a later log line.
    if (id == m_logListId)
        m_nextLevel = level;
}

void CMemoryBackend::RemoveItem(int id, int index)
{
    Control& c = Get(id);
    // Here the index must be below the number of items. The selection is not adjusted, and nothing
    // is recorded.
    c.items.erase(c.items.begin() + index);
}

void CMemoryBackend::ClearItems(int id) { Get(id).items.clear(); }

int CMemoryBackend::SelectedItem(int id) { return Get(id).curSel; }
void CMemoryBackend::SelectItem(int id, int index)
{
    Control& c = Get(id);
    c.curSel = index;
    // A negative index clears the selection without an event, and selections in the log list are
    // not recorded either.
    if (index >= 0 && id != m_logListId)
        Record({TranscriptEvent::Kind::Select, id, c.items.at(index), {}, index});
}

int CMemoryBackend::GetHorizontalExtent(int id) { return Get(id).extent; }
void CMemoryBackend::SetHorizontalExtent(int id, int extent) { Get(id).extent = extent; }

// Uses fixed widths and ignores the control's font, so results are the same on every machine. A
// tab moves to the next multiple of 48: "ab\tc" gives 12, then 48, then 54. A tab at exactly 48
// moves on to 96.
int CMemoryBackend::MeasureText(int id, const std::string& text, bool expandTabs)
{
    constexpr int charWidth = 6;
    constexpr int tabWidth = 48;
    int width = 0;
    for (char ch : text) {
        if (ch == '\t' && expandTabs)
            width = (width / tabWidth + 1) * tabWidth;
        else
            width += charWidth;
    }
    return width;
}
bool CMemoryBackend::HasTabStops(int id) { return Get(id).tabStops; }

void CMemoryBackend::SetPos(int id, int pos)
{
    Get(id).pos = pos;
    Record({TranscriptEvent::Kind::Progress, id, {}, {}, pos});
}
int CMemoryBackend::GetPos(int id) { return Get(id).pos; }

MsgResult CMemoryBackend::MessageBox(const std::string& text, const std::string& caption, MsgButtons buttons,
                                     MsgIcon icon)
{
    TranscriptEvent event{TranscriptEvent::Kind::Box, 0, text, caption};
    event.icon = icon;
    // Recorded before the answer is chosen, so an observer called here can still queue the answer
    // for this very box.
    Record(event);
    // A queued answer is returned whatever the buttons are; without one, the button set decides.
    if (!m_boxAnswers.empty()) {
        MsgResult answer = m_boxAnswers.front();
        m_boxAnswers.pop_front();
        return answer;
    }
    switch (buttons) {
    case MsgButtons::YesNo: return MsgResult::Yes;
    case MsgButtons::YesNoDefaultNo: return MsgResult::No;
    default: return MsgResult::Ok;
    }
}

std::optional<std::string> CMemoryBackend::GetOpenFileName(const FileOpenRequest& request)
{
    m_lastFileRequest = request;
    // Stays empty when no answer is queued, which means cancelled, just like a queued empty
    // optional.
    std::optional<std::string> answer;
    if (!m_fileAnswers.empty()) {
        answer = m_fileAnswers.front();
        m_fileAnswers.pop_front();
    }
    Record({TranscriptEvent::Kind::FileDialog, 0, answer.value_or("(cancelled)")});
    return answer;
}

void CMemoryBackend::ShowAboutBox() { Record({TranscriptEvent::Kind::About}); }

void CMemoryBackend::Report(const UpdateEvent& event)
{
    TranscriptEvent recorded{TranscriptEvent::Kind::Update};
    // The whole event is kept for UpdateEvents, though its transcript line shows only the kind.
    recorded.update = event;
    Record(std::move(recorded));
}

// Sets the starting state without recording it, so laying out a dialog leaves the transcript
// empty.
void CMemoryBackend::DefineControl(int id, bool enabled, bool visible, const std::string& text)
{
    Control& c = Get(id);
    c.enabled = enabled;
    c.visible = visible;
    c.text = text;
}
void CMemoryBackend::SetTabStops(int id, bool tabStops) { Get(id).tabStops = tabStops; }
void CMemoryBackend::QueueBoxAnswer(MsgResult answer) { m_boxAnswers.push_back(answer); }
void CMemoryBackend::QueueFileAnswer(std::optional<std::string> path) { m_fileAnswers.push_back(std::move(path)); }
void CMemoryBackend::SetObserver(std::function<void(const TranscriptEvent&)> observer)
{
    std::lock_guard lock(m_transcriptMutex);
    m_observer = std::move(observer);
}

// Returns a copy, so callers can go through it without the lock while other threads go on
// recording.
std::vector<TranscriptEvent> CMemoryBackend::Transcript() const
{
    std::lock_guard lock(m_transcriptMutex);
    return m_transcript;
}

// Keeps the order in which the events happened; the order of `kinds` does not matter.
std::vector<std::string> CMemoryBackend::Lines(std::initializer_list<TranscriptEvent::Kind> kinds) const
{
    std::vector<std::string> lines;
    for (const TranscriptEvent& e : Transcript())
        if (std::find(kinds.begin(), kinds.end(), e.kind) != kinds.end())
            lines.push_back(e.ToString());
    return lines;
}

std::vector<std::string> CMemoryBackend::LogAndBoxes() const
{
    return Lines({TranscriptEvent::Kind::Log, TranscriptEvent::Kind::Box});
}

// Gives the bare text, without the "log: " that Lines puts in front.
std::vector<std::string> CMemoryBackend::LogLines() const
{
    std::vector<std::string> lines;
    for (const TranscriptEvent& e : Transcript())
        if (e.kind == TranscriptEvent::Kind::Log)
            lines.push_back(e.text);
    return lines;
}

// Controls, queued answers and the observer stay as they are.
void CMemoryBackend::ClearTranscript()
{
    std::lock_guard lock(m_transcriptMutex);
    m_transcript.clear();
}

std::vector<UpdateEvent> CMemoryBackend::UpdateEvents() const
{
    std::vector<UpdateEvent> events;
    for (const TranscriptEvent& e : Transcript())
        if (e.kind == TranscriptEvent::Kind::Update)
            events.push_back(e.update);
    return events;
}
