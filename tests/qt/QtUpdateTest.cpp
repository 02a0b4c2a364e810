// SPDX-License-Identifier: MIT
// Whole updates through the real dialog: the operator's clicks on the Qt widgets, the
// progress the worker shows, the success box, "Cancel Update", and closing the dialog
// while the worker runs, against the simulated UPS on a pseudo-terminal mapped to COM1.

#include "FirmwareFactory.h"
#include "PtyUpsServer.h"
#include "QtTestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTest>
#include <QTextDocument>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The worker gives up on an answer after this long, and logs at least once per frame: a
// log that stays still for longer means a hung transfer, not a slow one.
constexpr auto kAnswerTimeout = 8s;
constexpr auto kStallLimit = kAnswerTimeout + 2s;

const QString kSeparator = QStringLiteral("------------------------------------");
const QString kCancelLine = QStringLiteral("***User cancel firmware update!!!");
const QString kConfirmation = QStringLiteral("Updating the firmware stops the UPS's normal work: the loads it "
                                             "powers may lose power until the update has ended.");
const QString kSuccessLine = QStringLiteral("UPS firmware update successful!");

// The controls as the worker left them at one change of the progress bar.
struct ProgressSample {
    int value;
    QString percent;
    bool fileEnabled;
    bool updateEnabled;
    bool cancelShown;
    QString notice; // the line below the group box
};

// A box as it was answered, with the progress shown behind it.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    int progress;
    QString percent;
    int lastFrameAllowed; // should the answer cancel the transfer
};

int DataFrames(const UpsResults& results)
{
    int frames = 0;
    for (const UpsMessage& m : results.messages)
        frames += m.kind == UpsMessage::Kind::DataFrame;
    return frames;
}

const QRegularExpression kWrittenLine(QStringLiteral("^(\\d+) Wr$"));

// The count of the last "%d Wr" line: the worker logs it right before writing the frame.
int LastFrameWritten(const QStringList& log)
{
    for (auto line = log.crbegin(); line != log.crend(); ++line)
        if (QRegularExpressionMatch m = kWrittenLine.match(*line); m.hasMatch())
            return m.captured(1).toInt();
    return 0;
}

// The last frame the worker may write once a cancel has been requested, with `received`
// frames on the UPS by then. The log on screen may lag behind the worker, so the UPS says
// how far the transfer is: the worker waits for the answer to the last frame it wrote, or
// has passed the cancel check of the next one and writes it.
int LastFrameAllowed(int received) { return received + 1; }

// The dialog with COM1 on a simulated UPS and a small signed firmware in its working
// folder, COM1 selected.
struct QtUpdateRig {
    explicit QtUpdateRig(const UpsFaults& faults = {})
        : layout(FirmwareLayout::Short(16)), boxes([this](QMessageBox* box) { return AnswerBox(box); })
    {
        PtyUpsOptions options;
        options.device.recordSize = layout.recordSize;
        options.device.faults = faults;
        ups = std::make_unique<CPtyUpsServer>(options);
        ups->Start();
        const std::string extra = "[SECURITY]\nKEYPIN1=" + TestKeyPin() + "\n[PORTS]\nCOM1=" + ups->SlavePath() + "\n";
        rig = std::make_unique<QtDialogRig>(ConfigText({layout.Device()}, extra));
        firmware = MakeSignedFirmware(rig->Folder(), "fw", layout);
        rig->combo()->setCurrentIndex(1);

        progress = rig->backend.ControlAs<QProgressBar>(IDC_PROGRESS);
        percent = rig->backend.ControlAs<QLabel>(IDC_STATIC_PERCENT);
        // The worker sets the label before the bar, so the label belongs to the value.
        QObject::connect(progress, &QProgressBar::valueChanged, progress, [this](int value) {
            samples.push_back({value, percent->text(), button(IDC_BUTTON_FILE)->isEnabled(),
                               button(IDC_BUTTON_UPDATE)->isEnabled(), button(IDC_BUTTON_CANCEL)->isVisible(),
                               Notice()});
        });
    }

    // Yes to a question, OK to anything else, unless `answer` says otherwise; what the
    // dialog showed behind the box is kept.
    QMessageBox::StandardButton AnswerBox(QMessageBox* box)
    {
        // The question before anything is sent: asked once per press, answered yes, and kept
        // apart from the boxes the procedure shows.
        if (box->text().startsWith(kConfirmation)) {
            messagesWhenConfirmed.push_back(static_cast<int>(ups->Results().messages.size()));
            return confirm ? QMessageBox::Yes : QMessageBox::No;
        }
        if (progress) // not while the dialog starts
            seenBoxes.push_back({box->windowTitle(), box->text(), box->icon(), progress->value(), percent->text(),
                                 LastFrameAllowed(DataFrames(ups->Results()))});
        if (answer)
            return answer(box);
        return box->button(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok;
    }

    // The procedure's boxes, without the confirmation.
    QStringList Boxes() const
    {
        QStringList texts = boxes.Texts();
        texts.removeIf([](const QString& text) { return text.startsWith(kConfirmation); });
        return texts;
    }

    // What the notice line shows, as plain text; empty while it is hidden.
    QString Notice() const
    {
        QLabel* label = rig->backend.Notice().Label();
        QTextDocument document;
        document.setHtml(label->text());
        return label->isVisibleTo(&rig->window()) ? document.toPlainText() : QString();
    }

    CKorvanDlg& dlg() { return *rig->dlg; }
    QPushButton* button(int id) { return rig->button(id); }

    // "File", answered through the file dialog seam.
    void ChooseFirmware()
    {
        rig->backend.AnswerNextFileDialog(firmware.path.string());
        QTest::mouseClick(button(IDC_BUTTON_FILE), Qt::LeftButton);
    }
    // Returns once the handshake is over and the worker started (or the start failed).
    void PressUpdate() { QTest::mouseClick(button(IDC_BUTTON_UPDATE), Qt::LeftButton); }

    // Serves events until done() holds; false when the log stood still too long.
    bool ServeUntil(const std::function<bool()>& done)
    {
        int lines = rig->log()->Count();
        auto deadline = std::chrono::steady_clock::now() + kStallLimit;
        while (!done()) {
            if (rig->log()->Count() != lines) {
                lines = rig->log()->Count();
                deadline = std::chrono::steady_clock::now() + kStallLimit;
            } else if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            QTest::qWait(2);
        }
        return true;
    }
    // Also serves what the worker queued before it ended, so that the display read
    // afterwards is the one the operator sees.
    bool ServeUntilTransferEnds()
    {
        const bool ended = ServeUntil([this] { return !dlg().IsTransferRunning(); });
        if (ended)
            dlg().WaitForTransfer();
        return ended;
    }
    bool AwaitingAnswer()
    {
        const int count = rig->log()->Count();
        return count > 0 && kWrittenLine.match(rig->log()->LineText(count - 1)).hasMatch();
    }
    // Starts an update and serves it until the bar has passed `value` and a frame awaits
    // its answer, while the transfer still runs.
    bool RunUpdateBeyond(int value)
    {
        ChooseFirmware();
        PressUpdate();
        return ServeUntil(
                   [&] { return (progress->value() > value && AwaitingAnswer()) || !dlg().IsTransferRunning(); }) &&
               dlg().IsTransferRunning();
    }

    // Once the tool has written frame `lastWritten`, the UPS has it soon after; then
    // nothing after it has arrived.
    void ExpectNoFrameAfter(int lastWritten)
    {
        QVERIFY(ups->WaitUntil([&](const UpsResults& r) { return DataFrames(r) >= lastWritten; }, kAnswerTimeout));
        const UpsResults results = ups->Results();
        QCOMPARE(DataFrames(results), lastWritten);
        QVERIFY(!results.endFrameSeen);
        QCOMPARE(results.updatesCompleted, 0);
    }

    QByteArray LogTail() const
    {
        return rig->logLines().mid(std::max<qsizetype>(0, rig->log()->Count() - 12)).join(QLatin1Char('\n')).toUtf8();
    }

    // The dialog goes, with its widgets, while the UPS stays.
    void DestroyDialog()
    {
        rig.reset();
        progress = nullptr;
        percent = nullptr;
    }

    FirmwareLayout layout;
    std::unique_ptr<CPtyUpsServer> ups; // outlives the dialog, which may still write to it
    QProgressBar* progress = nullptr;
    QLabel* percent = nullptr;
    std::vector<ProgressSample> samples;
    std::vector<SeenBox> seenBoxes;
    // What the UPS had received when each confirmation was asked.
    std::vector<int> messagesWhenConfirmed;
    bool confirm = true;
    std::function<QMessageBox::StandardButton(QMessageBox*)> answer;
    BoxAnswers boxes; // answers the boxes the dialog opens, up to its last step
    std::unique_ptr<QtDialogRig> rig;
    Firmware firmware;
};

UpsFaults SlowAnswers()
{
    // Long enough that the dialog is between two frames whenever the test acts.
    UpsFaults faults;
    faults.answerDelay = 50ms;
    return faults;
}

} // namespace

class CQtUpdateTest : public QObject {
    Q_OBJECT

private slots:
    void updateRisesToOneHundredAndSucceeds();
    void declinedConfirmationSendsNothing();
    void cancelUpdateStopsBeforeTheNextFrame();
    void closingMidTransferCancelsWaitsAndLeavesNothingBehind_data();
    void closingMidTransferCancelsWaitsAndLeavesNothingBehind();
    void enterAndEscapeNeverEndATransfer();
    void silentUpsLeavesTheDialogResponsive_data();
    void silentUpsLeavesTheDialogResponsive();
    void terminationSignalCancelsThenCloses();
};

void CQtUpdateTest::updateRisesToOneHundredAndSucceeds()
{
    QtUpdateRig t;
    t.ChooseFirmware();
    QCOMPARE(t.rig->backend.ControlAs<QLabel>(IDC_STATIC_FILENAME)->text(),
             QString::fromStdString(t.firmware.path.string()));
    QVERIFY2(t.button(IDC_BUTTON_UPDATE)->isEnabled(), t.LogTail());

    t.PressUpdate();
    QVERIFY2(t.ServeUntilTransferEnds(), t.LogTail());

    QCOMPARE(t.Boxes(), QStringList({QStringLiteral("Programming successfully !")}));
    // Asked once, before the UPS had a byte.
    QCOMPARE(t.messagesWhenConfirmed, std::vector<int>{0});
    const SeenBox& box = t.seenBoxes.front();
    QCOMPARE(box.title, QStringLiteral("korvan"));
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.progress, 100);
    QCOMPARE(box.percent, QStringLiteral("100 %"));

    // The bar and the label rose together to 100 while the session held the buttons, then
    // the end cleared both.
    QVERIFY(t.samples.size() > 2);
    const ProgressSample last = t.samples.back();
    t.samples.pop_back();
    QVERIFY(t.samples.front().value < 100);
    int previous = 0;
    for (const ProgressSample& s : t.samples) {
        QVERIFY2(s.value >= previous, qPrintable(QStringLiteral("%1 after %2").arg(s.value).arg(previous)));
        QCOMPARE(s.percent, QStringLiteral("%1 %").arg(s.value));
        QVERIFY(!s.fileEnabled);
        QVERIFY(!s.updateEnabled);
        QVERIFY(s.cancelShown);
        QVERIFY2(s.notice.startsWith(QStringLiteral("Do not power off the UPS or unplug the cable")),
                 qPrintable(s.notice));
        previous = s.value;
    }
    const QString frames = QStringLiteral(" of %1").arg(LastFrameWritten(t.rig->logLines()));
    QVERIFY(std::any_of(t.samples.begin(), t.samples.end(), [&](const ProgressSample& s) {
        return s.notice.contains(QStringLiteral("\u2014 frame ")) && s.notice.contains(frames);
    }));
    QCOMPARE(t.Notice(), QString());
    QCOMPARE(previous, 100);
    QCOMPARE(last.value, 0);
    QCOMPARE(last.percent, QString());

    QVERIFY(t.button(IDC_BUTTON_UPDATE)->isEnabled());
    QVERIFY(t.button(IDC_BUTTON_FILE)->isEnabled());
    QVERIFY(!t.button(IDC_BUTTON_CANCEL)->isEnabled());
    QVERIFY(!t.button(IDC_BUTTON_CANCEL)->isVisible());
    QCOMPARE(t.progress->value(), 0);
    QCOMPARE(t.percent->text(), QString());
    const QStringList log = t.rig->logLines();
    QCOMPARE(log.mid(log.size() - 4),
             QStringList({QStringLiteral("Send EOF Command OK"), QStringLiteral("Update finished 100 %!"), kSuccessLine,
                          kSeparator}));
    QVERIFY(!t.dlg().m_SerialPort.IsOpen());

    QVERIFY(t.ups->WaitForEnd(kAnswerTimeout));
    const UpsResults results = t.ups->Results();
    QCOMPARE(results.updatesCompleted, 1);
    QCOMPARE(results.framesRefused, 0);
    QCOMPARE(DataFrames(results), LastFrameWritten(log));
    QVERIFY(results.protocolErrors.empty());
    const CUpsFlash flash = t.ups->Flash();
    QCOMPARE(flash.Conflicts(), 0);
    for (auto [address, byte] : t.firmware.bytes)
        QVERIFY2(flash.At(address) == byte, qPrintable(QStringLiteral("flash differs at 0x%1").arg(address, 0, 16)));
}

void CQtUpdateTest::declinedConfirmationSendsNothing()
{
    QtUpdateRig t;
    t.confirm = false;
    t.ChooseFirmware();
    const QStringList before = t.rig->logLines();
    t.PressUpdate();
    QCOMPARE(t.messagesWhenConfirmed, std::vector<int>{0});
    QCOMPARE(t.rig->logLines(), before);
    QVERIFY(t.ups->Results().messages.empty());
    QVERIFY(!t.dlg().m_SerialPort.IsOpen());
    QVERIFY(t.button(IDC_BUTTON_UPDATE)->isEnabled());
}

void CQtUpdateTest::cancelUpdateStopsBeforeTheNextFrame()
{
    QtUpdateRig t(SlowAnswers());
    QVERIFY2(t.RunUpdateBeyond(30), t.LogTail());

    QPushButton* cancel = t.button(IDC_BUTTON_CANCEL);
    QVERIFY(cancel->isVisible());
    QVERIFY(cancel->isEnabled());
    QTest::mouseClick(cancel, Qt::LeftButton);
    const int allowed = LastFrameAllowed(DataFrames(t.ups->Results()));
    QVERIFY2(t.ServeUntilTransferEnds(), t.LogTail());

    const QStringList log = t.rig->logLines();
    const int cancelLine = log.lastIndexOf(kCancelLine);
    QVERIFY2(cancelLine >= 0, t.LogTail());
    QVERIFY(!log.contains(kSuccessLine));
    const int lastWritten = LastFrameWritten(log);
    QVERIFY2(lastWritten <= allowed, qPrintable(QStringLiteral("%1 after %2").arg(lastWritten).arg(allowed)));
    // Left in update mode: the log's last lines and the notice say so.
    QCOMPARE(log.mid(cancelLine + 1),
             QStringList({QStringLiteral("The UPS is now in update mode without working firmware: do not power it off"),
                          QStringLiteral("Run the update again: choose the firmware file with \"File\", then press "
                                         "\"Update Firmware\"")}));
    QCOMPARE(t.Notice(), QStringLiteral("The UPS is in update mode without working firmware: do not power it off; "
                                        "run the update again"));
    // The frame that awaited its answer still had it read.
    QVERIFY(log.lastIndexOf(QStringLiteral("%1 Rd").arg(lastWritten)) < cancelLine);
    // The port is closed: nothing can follow the frames already written.
    QVERIFY(!t.dlg().m_SerialPort.IsOpen());
    t.ExpectNoFrameAfter(lastWritten);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(t.progress->value(), 0);
    QCOMPARE(t.percent->text(), QStringLiteral("0 %"));
    QVERIFY(t.button(IDC_BUTTON_FILE)->isEnabled());
    QVERIFY(!t.button(IDC_BUTTON_UPDATE)->isEnabled());
    QCOMPARE(t.dlg().m_bCancelUpdate.load(), 0);
    QVERIFY(t.rig->window().isVisible());
    QCOMPARE(t.Boxes(), QStringList());
}

void CQtUpdateTest::closingMidTransferCancelsWaitsAndLeavesNothingBehind_data()
{
    QTest::addColumn<bool>("exitButton");
    QTest::newRow("Exit button") << true;
    QTest::newRow("title bar close") << false;
}

void CQtUpdateTest::closingMidTransferCancelsWaitsAndLeavesNothingBehind()
{
    QFETCH(bool, exitButton);
    QtUpdateRig t(SlowAnswers());
    QVERIFY2(t.RunUpdateBeyond(30), t.LogTail());

    // What the dialog looked like the moment the window closed.
    bool runningAtClose = true;
    QStringList logAtClose;
    QObject::connect(&t.rig->window(), &QDialog::finished, &t.rig->window(), [&] {
        runningAtClose = t.dlg().IsTransferRunning();
        logAtClose = t.rig->logLines();
    });
    // The worker's last steps (the cancel line, the reset of the controls) are served
    // while the close waits for it; otherwise this click would never return.
    if (exitButton)
        QTest::mouseClick(t.button(IDOK), Qt::LeftButton);
    else
        t.rig->window().close();

    QCOMPARE(t.Boxes().size(), 1);
    QVERIFY(t.Boxes().front().startsWith(QStringLiteral("A firmware update is running.")));
    QVERIFY(t.seenBoxes.front().progress > 30);
    QVERIFY(!t.rig->window().isVisible());
    QVERIFY(!runningAtClose);
    QVERIFY2(logAtClose.contains(kCancelLine), t.LogTail());
    QVERIFY(!logAtClose.contains(kSuccessLine));
    QCOMPARE(t.progress->value(), 0);
    QCOMPARE(t.percent->text(), QStringLiteral("0 %"));

    // The dialog and its widgets go at once; whatever the worker left queued must not
    // reach them (the sanitizer builds watch this).
    t.DestroyDialog();
    QCOMPARE(g_pMainDlg, nullptr);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();

    // Nothing went out after the frames the worker could still send once it was told.
    const int lastWritten = LastFrameWritten(logAtClose);
    QVERIFY(lastWritten <= t.seenBoxes.front().lastFrameAllowed);
    t.ExpectNoFrameAfter(lastWritten);
}

void CQtUpdateTest::enterAndEscapeNeverEndATransfer()
{
    QtUpdateRig t(SlowAnswers());
    QVERIFY2(t.RunUpdateBeyond(10), t.LogTail());

    // Keys pressed by habit, wherever the focus is: nothing asks, nothing closes.
    QTest::keyClick(t.button(IDOK), Qt::Key_Return);
    QTest::keyClick(t.rig->log(), Qt::Key_Enter);
    QTest::keyClick(t.rig->combo()->lineEdit(), Qt::Key_Return);
    QTest::keyClick(&t.rig->window(), Qt::Key_Escape);
    QTest::keyClick(t.rig->log(), Qt::Key_Escape);
    QVERIFY(t.rig->window().isVisible());
    QCOMPARE(t.Boxes(), QStringList());
    QVERIFY(t.dlg().IsTransferRunning());

    // Exit asks; the safe answer is the default one, for Enter and for Esc.
    bool defaultIsNo = false;
    bool escapeIsNo = false;
    t.answer = [&](QMessageBox* box) {
        defaultIsNo = box->defaultButton() == box->button(QMessageBox::No);
        escapeIsNo = box->escapeButton() == box->button(QMessageBox::No);
        return QMessageBox::No;
    };
    QTest::mouseClick(t.button(IDOK), Qt::LeftButton);
    QCOMPARE(t.Boxes().size(), 1);
    QVERIFY(defaultIsNo);
    QVERIFY(escapeIsNo);
    QVERIFY(t.rig->window().isVisible());

    QVERIFY2(t.ServeUntilTransferEnds(), t.LogTail());
    QVERIFY(t.rig->logLines().contains(kSuccessLine));
    QVERIFY(t.ups->WaitForEnd(kAnswerTimeout));
    QCOMPARE(t.ups->Results().updatesCompleted, 1);

    // Outside an update Exit is the default button again, and Enter closes.
    QVERIFY(t.button(IDOK)->isDefault());
    QTest::keyClick(t.rig->log(), Qt::Key_Return);
    QVERIFY(!t.rig->window().isVisible());
}

void CQtUpdateTest::silentUpsLeavesTheDialogResponsive_data()
{
    QTest::addColumn<bool>("exit");
    QTest::newRow("Cancel Update") << false;
    QTest::newRow("Exit, yes") << true;
}

// The handshake waits for up to 10.5 s for a silent UPS; all that time the dialog serves
// its events, shows its log, and takes Cancel or Exit.
void CQtUpdateTest::silentUpsLeavesTheDialogResponsive()
{
    QFETCH(bool, exit);
    UpsFaults faults;
    faults.silent = true;
    QtUpdateRig t(faults);
    t.ChooseFirmware();

    using Clock = std::chrono::steady_clock;
    struct Probe {
        std::atomic<bool> posted{false};
        Clock::time_point at;
        Clock::duration waited{};
        bool running = false;
        QStringList log;
    };
    auto probe = std::make_shared<Probe>();
    QObject* context = t.button(IDC_BUTTON_CANCEL);
    // When the flash command is on the line, the UI thread is in the handshake's wait.
    t.ups->SetObserver([probe, context, &t, exit](const UpsMessage& m) {
        if (m.kind != UpsMessage::Kind::FlashCommand || probe->posted.exchange(true))
            return;
        probe->at = Clock::now();
        QMetaObject::invokeMethod(
            context,
            [probe, &t, exit] {
                probe->waited = Clock::now() - probe->at;
                probe->running = t.dlg().IsTransferRunning();
                probe->log = t.rig->logLines();
                QVERIFY(t.button(IDC_BUTTON_CANCEL)->isVisible());
                QTest::mouseClick(t.button(exit ? IDOK : IDC_BUTTON_CANCEL), Qt::LeftButton);
            },
            Qt::QueuedConnection);
    });
    t.PressUpdate();
    QVERIFY2(t.ServeUntilTransferEnds(), t.LogTail());

    QVERIFY(probe->posted.load());
    QVERIFY2(probe->waited < std::chrono::milliseconds(100),
             qPrintable(QStringLiteral("served after %1 ms")
                            .arg(std::chrono::duration_cast<std::chrono::milliseconds>(probe->waited).count())));
    QVERIFY(probe->running);
    // Lines written before the wait are on screen during it.
    QVERIFY(probe->log.contains(QStringLiteral("Com1 Is Finded")));

    const QStringList log = t.rig->logLines();
    QVERIFY2(log.contains(kCancelLine), t.LogTail());
    QVERIFY(!log.contains(QStringLiteral("UPS ready for firmware update")));
    QVERIFY(!log.contains(QStringLiteral("Can't communicate with UPS, please check the RS232 cable connection.")));
    QCOMPARE(t.ups->Results().flashCommands, 1);
    QVERIFY(!t.dlg().m_SerialPort.IsOpen());
    QVERIFY(!t.button(IDC_BUTTON_CANCEL)->isVisible());
    if (exit) {
        QCOMPARE(t.Boxes().size(), 1);
        QVERIFY(t.Boxes().front().startsWith(QStringLiteral("A firmware update is running.")));
        QVERIFY(!t.rig->window().isVisible());
    } else {
        QCOMPARE(t.Boxes(), QStringList());
        QVERIFY(t.rig->window().isVisible());
        // The image is still good: the operator may try again.
        QVERIFY(t.button(IDC_BUTTON_UPDATE)->isEnabled());
    }
}

void CQtUpdateTest::terminationSignalCancelsThenCloses()
{
    QtUpdateRig t(SlowAnswers());
    CQtSignalBinding signalBinding(t.rig->backend, t.dlg());
    QVERIFY2(t.RunUpdateBeyond(20), t.LogTail());
    ::raise(SIGTERM);
    QVERIFY2(t.ServeUntil([&] { return !t.rig->window().isVisible(); }), t.LogTail());

    QVERIFY(!t.dlg().IsTransferRunning());
    const QStringList log = t.rig->logLines();
    QVERIFY(log.contains(QStringLiteral("SIGTERM received: Cancel Update")));
    QVERIFY(log.contains(kCancelLine));
    QVERIFY(!log.contains(kSuccessLine));
    QCOMPARE(t.Boxes(), QStringList());
    QVERIFY(!t.dlg().m_SerialPort.IsOpen());
    t.ExpectNoFrameAfter(LastFrameWritten(log));
}

QTEST_MAIN(CQtUpdateTest)
#include "QtUpdateTest.moc"
