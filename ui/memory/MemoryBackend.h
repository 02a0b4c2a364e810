// SPDX-License-Identifier: MIT
#pragma once
// The in-memory face: controls that remember their state and one ordered transcript of
// everything the operator would have seen. Used by korvan-cli and by the tests.

#include "DialogBackend.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A queue served by the thread that created it.
class CMemoryUiThread : public IUiThread {
public:
    CMemoryUiThread() : m_owner(std::this_thread::get_id()) {}
    bool IsCurrent() const override { return std::this_thread::get_id() == m_owner; }
    void Post(std::function<void()> task) override;
    void PumpUntil(const std::function<bool()>& done) override;
    // Serve what is queued now, without waiting.
    void ProcessPending();

private:
    std::thread::id m_owner;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_tasks;
};

struct TranscriptEvent {
    enum class Kind { Log, Box, Enable, Show, Text, Progress, Insert, Select, Font, About, FileDialog, Update };
    Kind kind;
    int id = 0;
    std::string text;
    std::string caption;
    int value = 0;
    MsgIcon icon = MsgIcon::None;
    UpdateEvent update; // Kind::Update: what the procedure reported
    LogLevel level = LogLevel::Info; // Kind::Log: as the procedure logged it

    // One readable line, e.g. "log: Map bin file OK", "box[ERROR]: ...", "enable 1005 0".
    std::string ToString() const;
};

class CMemoryBackend : public IDialogBackend {
public:
    // Log lines are the items inserted into this list box.
    explicit CMemoryBackend(int logListId = 1000);

    IUiThread& Ui() override { return m_ui; }
    CMemoryUiThread& MemoryUi() { return m_ui; }

    void EnableWindow(int id, bool enable) override;
    bool IsWindowEnabled(int id) override;
    void ShowWindow(int id, bool show) override;
    bool IsWindowVisible(int id) override;
    void SetWindowText(int id, const std::string& text) override;
    std::string GetWindowText(int id) override;
    void SetFont(int id, const FontSpec& font) override;

    int ItemCount(int id) override;
    std::string ItemText(int id, int index) override;
    void InsertItem(int id, int index, const std::string& text) override;
    void NextLineLevel(int id, LogLevel level) override;
    void RemoveItem(int id, int index) override;
    void ClearItems(int id) override;
    int SelectedItem(int id) override;
    void SelectItem(int id, int index) override;

    int GetHorizontalExtent(int id) override;
    void SetHorizontalExtent(int id, int extent) override;
    // Deterministic measure: 6 pixels a character; with tab expansion a tab advances to the
    // next multiple of 48 pixels.
    int MeasureText(int id, const std::string& text, bool expandTabs) override;
    bool HasTabStops(int id) override;

    void SetPos(int id, int pos) override;
    int GetPos(int id) override;

    MsgResult MessageBox(const std::string& text, const std::string& caption, MsgButtons buttons,
                         MsgIcon icon) override;
    std::optional<std::string> GetOpenFileName(const FileOpenRequest& request) override;
    void ShowAboutBox() override;
    void Report(const UpdateEvent& event) override;

    // --- set-up and inspection (UI thread) ---
    // Initial state of a control as its template gives it.
    void DefineControl(int id, bool enabled = true, bool visible = true, const std::string& text = {});
    void SetTabStops(int id, bool tabStops);
    // Answers for the next message boxes and file dialogs; without one a box answers its
    // default button (OK, Yes, or No where that is the default) and a file dialog is
    // cancelled.
    void QueueBoxAnswer(MsgResult answer);
    void QueueFileAnswer(std::optional<std::string> path);
    // Called for every event as it is recorded (korvan-cli prints from here).
    void SetObserver(std::function<void(const TranscriptEvent&)> observer);

    std::vector<TranscriptEvent> Transcript() const;
    // Transcript lines (ToString) of the chosen kinds, in order.
    std::vector<std::string> Lines(std::initializer_list<TranscriptEvent::Kind> kinds) const;
    // Log lines and boxes only: what the operator reads.
    std::vector<std::string> LogAndBoxes() const;
    std::vector<std::string> LogLines() const;
    // What the procedure reported, in order.
    std::vector<UpdateEvent> UpdateEvents() const;
    const FileOpenRequest& LastFileRequest() const { return m_lastFileRequest; }
    void ClearTranscript();

private:
    struct Control {
        bool enabled = true;
        bool visible = true;
        std::string text;
        std::vector<std::string> items;
        int curSel = -1;
        int extent = 0;
        int pos = 0;
        bool tabStops = false;
        FontSpec font;
    };
    Control& Get(int id);
    void Record(TranscriptEvent event);

    CMemoryUiThread m_ui;
    int m_logListId;
    LogLevel m_nextLevel = LogLevel::Info; // UI thread only
    std::map<int, Control> m_controls;
    mutable std::mutex m_transcriptMutex;
    std::vector<TranscriptEvent> m_transcript;
    std::deque<MsgResult> m_boxAnswers;
    std::deque<std::optional<std::string>> m_fileAnswers;
    FileOpenRequest m_lastFileRequest;
    std::function<void(const TranscriptEvent&)> m_observer;
};
