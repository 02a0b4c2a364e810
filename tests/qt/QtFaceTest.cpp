// SPDX-License-Identifier: MIT
// What the operator meets around the dialog: the window menu's log and configuration
// entries, and the korvan program itself under the offscreen platform (--update's exit
// status, --log, --simulate-ups, the configuration remembered for the next start).

#include "QtTestSupport.h"
#include "WindowMenuEntries.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTextDocumentFragment>

#include <filesystem>
#include <fstream>
#include <map>

namespace {

// Checks the face at two levels: inside this process, on a dialog with its widgets, and as a
// separate korvan process judged by its exit status, standard error and log file. The helpers copy
// samples, find menu entries and strip time stamps, so both levels can compare plain log texts.
// initTestCase has to run first, because it points XDG_CONFIG_HOME at a private folder that this
// process and the ones it starts share. The remembered configuration outlasts the case that stored
// it, so the order of the slots matters.
const QRegularExpression
    kStampedLine(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d (.*)$"));

// Compares the whole text, with any & and the ellipsis as they stand in the menu, and gives null
// when no entry has it.
QAction* MenuEntry(CMainWindow& window, const QString& text)
{
    for (QAction* action : window.WindowMenu()->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// The texts behind the time stamps; fails when a line has none.
QStringList Unstamped(const QString& text)
{
    QStringList lines;
    // Empty parts are skipped, so the newline that ends the text does not count as a line without
    // a stamp.
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = kStampedLine.match(line);
        // One unstamped line replaces the whole result, so the caller's comparison fails and its
        // message shows the line at fault.
        if (!m.hasMatch())
            return {QStringLiteral("no time stamp: ") + line};
        lines << m.captured(1);
    }
    return lines;
}

// Gives an empty array when the file cannot be opened, the same as for an empty file, so a caller
// can poll a log that has not been created yet.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces a file of that name already in the folder. A sample that is not there makes copy_file
// throw, so a case cannot go on without it.
void CopySample(const std::filesystem::path& to, const char* name)
{
    std::filesystem::copy_file(std::filesystem::path(KORVAN_SOURCE_DIR) / "samples" / name, to / name,
                               std::filesystem::copy_options::overwrite_existing);
}

} // namespace

class CQtFaceTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void logIsCopiedAndSavedWithTimeStamps();
    void openConfigurationEndsTheDeadEnd();
    void programEndsWithTheUpdatesStatus_data();
    void programEndsWithTheUpdatesStatus();
    void updateSaysWhatItLacks_data();
    void updateSaysWhatItLacks();
    void fileAloneIsChosenInTheOpenDialog();
    void programStartsWithTheRememberedConfiguration();
    void resizedWindowGivesTheLogTheRoom();
    void longPathIsElidedInTheMiddle();
    void aboutBoxFitsItsText();

private:
    // A member, so that the folder lasts for all the slots and is removed together with the test
    // object.
    QTemporaryDir m_userConfig;
};

void CQtFaceTest::initTestCase()
{
    // QSettings and the configuration search read the user's folder: a private one here.
    qputenv("XDG_CONFIG_HOME", m_userConfig.path().toLocal8Bit());
}

void CQtFaceTest::logIsCopiedAndSavedWithTimeStamps()
{
    QtDialogRig rig;
    rig.dlg->AppendLog("first line");
    // The percent sign would suffer if the text were used as a format, and the two-byte UTF-8
    // letter if it were read in another encoding.
    rig.dlg->AppendLog("100 % done, caf\xc3\xa9");
    QApplication::processEvents();
    const QStringList shown = rig.logLines();

    MenuEntry(rig.window(), QStringLiteral("Copy log"))->trigger();
    const QString copied = QGuiApplication::clipboard()->text();
    // The list shows lines without stamps while the copy has them, so they are taken off before
    // the two are compared.
    QCOMPARE(Unstamped(copied), shown);

    const QString saved = rig.dir.filePath(QStringLiteral("saved-log.txt"));
    // The path is handed over in advance for the entry triggered next, so no file dialog has to be
    // operated.
    rig.backend.AnswerNextFileDialog(saved.toStdString());
    MenuEntry(rig.window(), QStringLiteral("Save log\u2026"))->trigger();
    // The stamps are compared too, so they have to belong to the lines and not to the moment of
    // copying or saving.
    QCOMPARE(QString::fromUtf8(ReadAll(saved)), copied);

    // A folder that is not there: the operator is told, nothing is written.
    const QString unwritable = rig.dir.filePath(QStringLiteral("no-such-folder/log.txt"));
    rig.backend.AnswerNextFileDialog(unwritable.toStdString());
    // Set up before the trigger, because the box blocks until it is answered; its text is kept for
    // the checks below.
    BoxAnswers boxes([](QMessageBox*) { return QMessageBox::Ok; });
    MenuEntry(rig.window(), QStringLiteral("Save log\u2026"))->trigger();
    QCOMPARE(boxes.Texts().size(), 1);
    QVERIFY2(boxes.Texts().first().startsWith(QStringLiteral("The log could not be saved to ") + unwritable),
             qPrintable(boxes.Texts().first()));
    QVERIFY(!QFile::exists(unwritable));
}

void CQtFaceTest::openConfigurationEndsTheDeadEnd()
{
    QTemporaryDir work;
    // Removed when this case ends, while the path in it stays remembered. Later runs then start
    // with a remembered file that is gone, and the "no configuration" row still expects status 3.
    QTemporaryDir elsewhere;
    const std::filesystem::path good = std::filesystem::path(elsewhere.path().toStdString()) / "IAPConfigFile.ini";
    std::ofstream(good, std::ios::binary) << SampleConfig();
    // Holds a section header and nothing else: the file can be read, but it is refused as a
    // configuration.
    const std::filesystem::path bad = std::filesystem::path(elsewhere.path().toStdString()) / "empty.ini";
    std::ofstream(bad, std::ios::binary) << "[DEVICELIST]\n";

    // Declared before the dialog and the binding, which are both given it, so that it is destroyed
    // after them.
    CQtDialogBackend backend;
    CNoHidBus noHid;
    CKorvanDlg dlg(backend, noHid, work.path().toStdString());
    dlg.ChooseConfiguration(CKorvanDlg::ConfigSource::Search);
    // In place before OnInitDialog, so that a box opened by a start without a configuration is
    // answered and does not block the test.
    BoxAnswers boxes([](QMessageBox*) { return QMessageBox::Ok; });
    dlg.OnInitDialog();
    CQtDialogBinding binding(backend, dlg);
    backend.MainWindow().show();
    // Reads the list afresh on every call, so it can be used before and after each step.
    auto logLines = [&] {
        const auto* log = backend.ControlAs<CLogListWidget>(IDC_LIST_LOG);
        QStringList lines;
        for (int i = 0; i < log->Count(); ++i)
            lines << log->LineText(i);
        return lines;
    };
    // Started where there is no configuration: the places searched, and a way out.
    QVERIFY(!dlg.CanChooseFile());
    QVERIFY(logLines().join('\n').contains(QStringLiteral("Configuration looked for in: ")));
    QAction* open = MenuEntry(backend.MainWindow(), QStringLiteral("Open configuration\u2026"));
    QVERIFY(open);
    // On screen, not only in the window menu, below the template's controls.
    QLabel* notice = backend.Notice().Label();
    QVERIFY(notice->isVisible());
    // The label holds markup for its link; comparing plain text leaves the markup free to change.
    QCOMPARE(QTextDocumentFragment::fromHtml(notice->text()).toPlainText(),
             QStringLiteral("No configuration found \u2014 Open configuration\u2026"));
    // The notice must lie in the gap between the group box and the log list and overlap neither.
    QVERIFY(notice->geometry().top() >= backend.Control(IDC_GROUP_UPDATE)->geometry().bottom());
    QVERIFY(notice->geometry().bottom() < backend.Control(IDC_LIST_LOG)->geometry().top());

    backend.AnswerNextFileDialog(good.string());
    // Sends the signal that a click on the link would send. The chosen file must take effect at
    // once, without a new start.
    emit notice->linkActivated(QStringLiteral("action"));
    QVERIFY(!notice->isVisible());
    QVERIFY(dlg.CanChooseFile());
    QVERIFY(backend.Control(IDC_COMBO_INTERFACE)->isEnabled());
    QCOMPARE(logLines().last(), QStringLiteral("Configuration: ") + QString::fromStdString(good.string()));
    QCOMPARE(RememberedConfiguration(), std::optional<std::filesystem::path>(good));

    // A refused file is refused with the start's box and lines, and not remembered.
    const int before = boxes.Texts().size();
    backend.AnswerNextFileDialog(bad.string());
    open->trigger();
    // Skips the boxes counted before this attempt, so exactly one box with this text may have been
    // added.
    QCOMPARE(boxes.Texts().mid(before), QStringList{QStringLiteral("IAP Config File is not exist")});
    QCOMPARE(QTextDocumentFragment::fromHtml(notice->text()).toPlainText(),
             QStringLiteral("The configuration was refused (see the log) \u2014 Open configuration\u2026"));
    // The refusal also ends the use of the good configuration that was in force: neither choosing
    // a file nor updating is possible now. Only the remembered path still names the good file.
    QVERIFY(!dlg.CanChooseFile());
    QVERIFY(!dlg.CanUpdate());
    QCOMPARE(RememberedConfiguration(), std::optional<std::filesystem::path>(good));
}

void CQtFaceTest::programEndsWithTheUpdatesStatus_data()
{
    // These come after the fixed arguments in programEndsWithTheUpdatesStatus, so a row can
    // override one of them, as the missing.S19 row does with --file.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("config");
    // As the rows use it: 0 for a finished update, 1 for a failure during the transfer or in
    // writing the flash out, 3 for a missing firmware or configuration file, 4 when no UPS
    // answers.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("line"); // a line the log file holds
    QTest::addColumn<QStringList>("upsSim"); // ups-sim's options, for a UPS on COM1 instead of USB
    QTest::newRow("success") << QStringList{"--simulate-ups=dump=flash.bin"} << true << 0
                             << "[korvan] Programming successfully !" << QStringList{};
    // The update went through, but the simulated UPS's flash cannot be written out to be shown.
    QTest::newRow("the flash not written out") << QStringList{"--simulate-ups=dump=no/flash.bin"} << true << 1
                                               << "[korvan] Programming successfully !" << QStringList{};
    QTest::newRow("no answer to the flash command") << QStringList{"--simulate-ups=no-handshake"} << true << 4
                                                    << "UPS no ready for firmware update" << QStringList{};
    QTest::newRow("hung up during the transfer")
        << QStringList{"--simulate-ups=hang-up=3"} << true << 1 << "3 Wr" << QStringList{};
    QTest::newRow("firmware missing") << QStringList{"--simulate-ups", "--file", "missing.S19"} << true << 3
                                      << "The UPS firmware file name is" << QStringList{};
    QTest::newRow("no configuration") << QStringList{"--simulate-ups"} << false << 3
                                      << "[korvan] IAP Config File is not exist" << QStringList{};
    QTest::newRow("no UPS on the bus") << QStringList{} << true << 4 << "Can not find the HID Device!" << QStringList{};
    // A UPS's answer that reads like the procedure's own success or cancel line refuses the frame.
    const QString forged = QStringLiteral("UPS firmware update successful!\\0\\r");
    // The answer holds \0 and \r as written-out escapes, because a program argument cannot carry a
    // zero byte.
    QTest::newRow("the success line as an answer over USB")
        << QStringList{"--simulate-ups=garbage=2,garbage-answer=" + forged} << true << 1
        << "Send the UPS firmware data Err" << QStringList{};
    QTest::newRow("the cancel line as an answer over USB")
        << QStringList{"--simulate-ups=garbage=2,garbage-answer=***User cancel firmware update!!!\\r"} << true << 1
        << "Send the UPS firmware data Err" << QStringList{};
    // This --interface follows the fixed USB one and takes its place. The row needs the sample
    // configuration too, because the port entry for COM1 is appended to it.
    QTest::newRow("the success line as an answer over RS232")
        << QStringList{"--interface", "COM1"} << true << 1 << "Send the UPS firmware data Err"
        << QStringList{"--garbage", "2", "--garbage-answer", forged};
}

void CQtFaceTest::programEndsWithTheUpdatesStatus()
{
    QFETCH(QStringList, options);
    QFETCH(bool, config);
    QFETCH(int, status);
    QFETCH(QString, line);
    QFETCH(QStringList, upsSim);
    QTemporaryDir work;
    const std::filesystem::path folder = work.path().toStdString();
    for (const char* name : {"ups-fw.S19", "ups-fw.pub", "ups-fw.sig"})
        CopySample(folder, name);
    if (config)
        CopySample(folder, "IAPConfigFile.ini");
    // Declared before korvan and therefore destroyed after it; the destructor of QProcess ends a
    // simulator that is still running.
    QProcess ups;
    if (!upsSim.isEmpty()) {
        // The sample firmware's layout: 16-byte records, short addresses.
        ups.start(QStringLiteral(UPS_SIM_PROGRAM), upsSim);
        // The simulator's first line is the device that COM1 has to stand for, so korvan cannot be
        // started before it has arrived.
        QVERIFY(ups.waitForReadyRead(10000));
        const QByteArray slave = ups.readLine().trimmed();
        // The stream is a temporary that closes at the end of the statement, so the section is in
        // the file before korvan reads it.
        std::ofstream(folder / "IAPConfigFile.ini", std::ios::app) << "\n[PORTS]\nCOM1=" << slave.toStdString() << "\n";
    }

    QProcess korvan;
    // Relative names in the arguments, such as log.txt, flash.bin and missing.S19, are resolved in
    // this folder.
    korvan.setWorkingDirectory(work.path());
    // Starts from this process's whole environment, so the private XDG_CONFIG_HOME set in
    // initTestCase reaches the program.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    korvan.setProcessEnvironment(env);
    // A later --file wins over the first.
    korvan.start(QStringLiteral(KORVAN_PROGRAM),
                 QStringList{"--file", "ups-fw.S19", "--interface", "USB", "--update", "--yes", "--log", "log.txt"} +
                     options);
    QVERIFY(korvan.waitForFinished(60000));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(korvan.exitStatus(), QProcess::NormalExit);
    QCOMPARE(korvan.exitCode(), status);
    const QStringList logged = Unstamped(QString::fromUtf8(ReadAll(work.filePath(QStringLiteral("log.txt")))));
    // contains() asks for an equal line, not a part of one; on failure the whole log is printed.
    QVERIFY2(logged.contains(line), qPrintable(logged.join('\n')));
    if (status == 0) {
        const QByteArray flash = ReadAll(work.filePath(QStringLiteral("flash.bin")));
        // Both ends count: 0xFFFF - 0x8000 + 1 = 0x8000, or 32768 bytes.
        QCOMPARE(flash.size(), 0x8000); // ROMHEAD 0x8000 to ROMTAIL 0xFFFF
        // Erased flash reads as 0xFF, so at least one other byte shows that something was
        // programmed.
        QVERIFY(flash.count('\xff') < flash.size());
    }
}

// korvan with the sample configuration and firmware in `work`, under the offscreen platform.
static void StartKorvan(QProcess& korvan, const QTemporaryDir& work, const QStringList& arguments)
{
    const std::filesystem::path folder = work.path().toStdString();
    for (const char* name : {"ups-fw.S19", "ups-fw.pub", "ups-fw.sig", "IAPConfigFile.ini"})
        CopySample(folder, name);
    korvan.setWorkingDirectory(work.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    korvan.setProcessEnvironment(env);
    // The log option is added here, which is why the callers can read log.txt without having named
    // it.
    korvan.start(QStringLiteral(KORVAN_PROGRAM), arguments + QStringList{"--log", "log.txt"});
}

void CQtFaceTest::updateSaysWhatItLacks_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("line");
    // Each row leaves out or spoils a single argument and has the others right, so the message can
    // only be about that one.
    QTest::newRow("no interface") << QStringList{"--file", "ups-fw.S19", "--update", "--yes", "--simulate-ups"}
                                  << "--update needs --interface USB|COM1..COM30: nothing was sent to the UPS";
    QTest::newRow("no file") << QStringList{"--interface", "USB", "--update", "--yes", "--simulate-ups"}
                             << "--update needs --file FIRMWARE: nothing was sent to the UPS";
    // COM31 is one past the last entry of the interface list.
    QTest::newRow("no such interface") << QStringList{"--file",   "ups-fw.S19", "--interface",   "COM31",
                                                      "--update", "--yes",      "--simulate-ups"}
                                       << "There is no interface COM31: choose USB or COM1..COM30";
}

// A script's --update that lacks what it needs: one line saying what, in the log and on
// standard error, and the status of bad arguments, never a silent 3.
void CQtFaceTest::updateSaysWhatItLacks()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, line);
    QTemporaryDir work;
    QProcess korvan;
    StartKorvan(korvan, work, arguments);
    QVERIFY(korvan.waitForFinished(60000));
    QCOMPARE(korvan.exitCode(), 2);
    // Qt may add lines of its own.
    const QStringList said = QString::fromUtf8(korvan.readAllStandardError()).split(QLatin1Char('\n'));
    // Standard error has the program's name before the text, where the log has a time stamp.
    QVERIFY2(said.contains(QStringLiteral("korvan: ") + line), qPrintable(said.join('\n')));
    const QStringList logged = Unstamped(QString::fromUtf8(ReadAll(work.filePath(QStringLiteral("log.txt")))));
    QVERIFY2(logged.contains(line), qPrintable(logged.join('\n')));
    // The refusal has to come before the interface is opened, so this line must be absent.
    QVERIFY(!logged.contains(QStringLiteral("Open The HID Interface!")));
}

// --file alone: chosen as "File" would choose it, with the interface the dialog shows.
void CQtFaceTest::fileAloneIsChosenInTheOpenDialog()
{
    QTemporaryDir work;
    QProcess korvan;
    StartKorvan(korvan, work, {"--file", "ups-fw.S19"});
    const QString log = work.filePath(QStringLiteral("log.txt"));
    // Without --update the program stays open, so its log is polled instead of its end being
    // awaited. Until the file exists, ReadAll gives nothing and the check is simply tried again.
    QTRY_VERIFY_WITH_TIMEOUT(
        Unstamped(QString::fromUtf8(ReadAll(log))).contains(QStringLiteral("Write to tmp.bin file OK")), 60000);
    // The file was given by a relative name, but the log must hold its full path.
    QVERIFY(Unstamped(QString::fromUtf8(ReadAll(log))).contains(work.filePath(QStringLiteral("ups-fw.S19"))));
    // Sends SIGTERM on Linux. The program has to answer with an orderly end and status 0, not die
    // of the signal.
    korvan.terminate();
    QVERIFY(korvan.waitForFinished(60000));
    QCOMPARE(korvan.exitCode(), 0);
}

void CQtFaceTest::programStartsWithTheRememberedConfiguration()
{
    QTemporaryDir work;
    QTemporaryDir elsewhere;
    const std::filesystem::path config = std::filesystem::path(elsewhere.path().toStdString()) / "ups.ini";
    std::ofstream(config, std::ios::binary) << SampleConfig();
    // Stored by this process and read by the started one through the private configuration folder
    // they share.
    RememberConfiguration(config);
    // The sample configuration is left out of the working folder, so that the run depends on the
    // remembered one.
    for (const char* name : {"ups-fw.S19", "ups-fw.pub", "ups-fw.sig"})
        CopySample(work.path().toStdString(), name);

    QProcess korvan;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    korvan.setProcessEnvironment(env);
    // No working directory is set for the process, so --workdir names it and the other paths are
    // given in full.
    korvan.start(QStringLiteral(KORVAN_PROGRAM),
                 {"--workdir", work.path(), "--file", work.filePath(QStringLiteral("ups-fw.S19")), "--interface", "USB",
                  "--update", "--yes", "--simulate-ups", "--log", work.filePath(QStringLiteral("log.txt"))});
    QVERIFY(korvan.waitForFinished(60000));
    QCOMPARE(korvan.exitCode(), 0);
    const QStringList logged = Unstamped(QString::fromUtf8(ReadAll(work.filePath(QStringLiteral("log.txt")))));
    // The file in use must be named before anything else is logged.
    QCOMPARE(logged.first(), QStringLiteral("Configuration: ") + QString::fromStdString(config.string()));
}

void CQtFaceTest::resizedWindowGivesTheLogTheRoom()
{
    QtDialogRig rig;
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window()));
    const QSize templateSize = rig.window().size();
    QCOMPARE(templateSize, QSize(574, 565));
    std::map<QWidget*, QRect> before;
    // Direct children only: the inner parts of the log list, such as its viewport, follow their
    // parent and have no fixed place of their own.
    for (QWidget* w : rig.window().findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        before[w] = w->geometry();

    rig.window().resize(templateSize + QSize(300, 200));
    QApplication::processEvents();
    QCOMPARE(rig.window().size(), templateSize + QSize(300, 200));
    for (const auto& [w, rect] : before) {
        // Only the log takes up the new room. Its top left corner stays, while the right and
        // bottom edges move by 300 and 200, so 550 x 295 becomes 850 x 495.
        const QRect expected = w == rig.log() ? rect.adjusted(0, 0, 300, 200) : rect;
        QVERIFY2(w->geometry() == expected, qPrintable(w->metaObject()->className()));
    }
    // Never smaller than the template: the controls would overlap the frame.
    rig.window().resize(templateSize - QSize(100, 100));
    QApplication::processEvents();
    QCOMPARE(rig.window().size(), templateSize);
    // Going back to the smallest size must give the log its first geometry again, with nothing
    // left over from the growth.
    QCOMPARE(rig.log()->geometry(), before[rig.log()]);
}

void CQtFaceTest::longPathIsElidedInTheMiddle()
{
    QtDialogRig rig;
    auto* label = rig.backend.ControlAs<QLabel>(IDC_STATIC_FILENAME);
    struct Case {
        std::string path;
        bool elided;
    };
    for (const Case& c :
         {Case{"/srv/fw/ups.S19", false}, Case{"/home/operator/firmware/releases/2026/model-x-9000/approved-by-vendor/"
                                               "model-x-9000-v5.12.3-final.S19",
                                               true}}) {
        rig.dlg->m_staticFileName.SetWindowText(c.path);
        const QString path = QString::fromStdString(c.path);
        QCOMPARE(label->toolTip(), path);
        // The whole path has to come back although the label may show a shortened one; otherwise a
        // caller would get a name with an ellipsis in it.
        QCOMPARE(QString::fromStdString(rig.dlg->m_staticFileName.GetWindowText()), path);
        QCOMPARE(label->text() != path, c.elided);
        // Shortening must spare the end of the path, where the file name is. For the short path
        // the second half makes the check pass.
        QVERIFY(label->text().endsWith(QStringLiteral("-final.S19")) || !c.elided);
        // U+2026 is the ellipsis character, which must be there exactly when the text was
        // shortened.
        QVERIFY(label->text().contains(QChar(0x2026)) == c.elided);
        // Measured in the label's own font: the text must fit without being cut at the edge.
        QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width());
    }
}

// At the scale this process runs at; the first run also starts itself at 150 % and 200 %.
void CQtFaceTest::aboutBoxFitsItsText()
{
    QtDialogRig rig;
    // Collected here and checked after the box has closed, because a QVERIFY inside the handler
    // would return from the handler alone and leave the box open.
    QStringList problems;
    // Without this flag a box that did not open would leave the list of problems empty, and the
    // test would pass.
    bool opened = false;
    WhenModalOpens<QDialog>([&](QDialog* about) {
        opened = true;
        for (QLabel* label : about->findChildren<QLabel*>()) {
            if (label->text().isEmpty())
                continue;
            const int needed = label->fontMetrics().horizontalAdvance(label->text());
            // A label is at fault when it may wrap, is narrower than its text, or reaches beyond
            // the box.
            if (label->wordWrap() || label->contentsRect().width() < needed ||
                !about->rect().contains(label->geometry()))
                problems << label->text();
        }
        about->accept();
    });
    MenuEntry(rig.window(), QStringLiteral("&About Korvan..."))->trigger();
    QVERIFY(opened);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(", ")));

    // Set for the runs started below; without this stop each of them would start two more, and so
    // on without end.
    if (qEnvironmentVariableIsSet("KORVAN_SCALED_RUN"))
        return;
    for (const char* scale : {"1.5", "2"}) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Qt reads the scale factor when the application starts, so another scale needs another
        // process.
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scale));
        env.insert(QStringLiteral("KORVAN_SCALED_RUN"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Given the slot's name, the test program runs this one test, with initTestCase still
        // before it.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("aboutBoxFitsItsText")});
        QVERIFY(child.waitForFinished(60000));
        // Both output channels of the child were merged, so its own failure messages appear as the
        // message here.
        QVERIFY2(child.exitCode() == 0, child.readAll().constData());
    }
}

QTEST_MAIN(CQtFaceTest)
#include "QtFaceTest.moc"
