// SPDX-License-Identifier: MIT
#pragma once
// What the Qt tests share: the real dialog on the Qt backend in a scratch working folder,
// and answers to the modal boxes it opens.

#include "LogListWidget.h"
#include "QtDialogBackend.h"
#include "QtDialogFace.h"

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

// The sample configuration that ships with the tool.
inline std::string SampleConfig()
{
    std::ifstream in(std::filesystem::path(KORVAN_SOURCE_DIR) / "samples/IAPConfigFile.ini", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The dialog on the Qt backend with `config` as its IAPConfigFile.ini, initialised, bound
// and shown.
struct QtDialogRig {
    explicit QtDialogRig(const std::string& config = SampleConfig())
    {
        const std::filesystem::path work = Folder();
        std::ofstream(work / "IAPConfigFile.ini", std::ios::binary) << config;
        dlg = std::make_unique<CKorvanDlg>(backend, noHid, work);
        dlg->OnInitDialog();
        binding = std::make_unique<CQtDialogBinding>(backend, *dlg);
        window().show();
    }

    std::filesystem::path Folder() const { return dir.path().toStdString(); }
    CMainWindow& window() { return backend.MainWindow(); }
    CLogListWidget* log() { return backend.ControlAs<CLogListWidget>(IDC_LIST_LOG); }
    QPushButton* button(int id) { return backend.ControlAs<QPushButton>(id); }
    QComboBox* combo() { return backend.ControlAs<QComboBox>(IDC_COMBO_INTERFACE); }
    QStringList logLines()
    {
        QStringList lines;
        for (int i = 0; i < log()->Count(); ++i)
            lines << log()->LineText(i);
        return lines;
    }

    QTemporaryDir dir;
    CQtDialogBackend backend;
    CNoHidBus noHid;
    std::unique_ptr<CKorvanDlg> dlg;
    std::unique_ptr<CQtDialogBinding> binding;
};

// Acts on the next modal widget of type W as soon as it is up (message boxes and file
// dialogs run their own event loop, in which this timer fires). The timer it returns may
// be stopped to give up waiting.
template <class W> QPointer<QTimer> WhenModalOpens(std::function<void(W*)> act)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* w = qobject_cast<W*>(QApplication::activeModalWidget()); w && w->isVisible()) {
            timer->stop();
            timer->deleteLater();
            act(w);
        }
    });
    timer->start();
    return timer;
}

inline void ClickBoxButton(QMessageBox::StandardButton which)
{
    WhenModalOpens<QMessageBox>([which](QMessageBox* box) { box->button(which)->click(); });
}

// Answers every message box that opens while it lives, with the button `choose` picks,
// and keeps their texts in order.
class BoxAnswers {
public:
    using Choice = std::function<QMessageBox::StandardButton(QMessageBox*)>;
    explicit BoxAnswers(Choice choose) : m_state(std::make_shared<State>())
    {
        m_state->choose = std::move(choose);
        Arm(m_state);
    }
    ~BoxAnswers()
    {
        if (QTimer* watch = m_state->watch) {
            watch->stop();
            watch->deleteLater();
        }
    }
    BoxAnswers(const BoxAnswers&) = delete;
    BoxAnswers& operator=(const BoxAnswers&) = delete;

    const QStringList& Texts() const { return m_state->texts; }

private:
    struct State {
        Choice choose;
        QStringList texts;
        QPointer<QTimer> watch;
    };
    static void Arm(const std::shared_ptr<State>& state)
    {
        state->watch = WhenModalOpens<QMessageBox>([state](QMessageBox* box) {
            state->texts << box->text();
            QAbstractButton* button = box->button(state->choose(box));
            Arm(state); // the press may run the code that opens the next box
            if (button)
                button->click();
            else
                box->reject();
        });
    }

    std::shared_ptr<State> m_state;
};
