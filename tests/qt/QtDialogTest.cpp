// SPDX-License-Identifier: MIT
// The Qt face with the real dialog: the template's widgets, marshalling from a worker
// thread, the log list's extent, closing, and the dialogs the face opens.

#include "AppIdentity.h"
#include "FileOpenDialog.h"
#include "KorvanVersion.h"
#include "QtTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

namespace {

// The file dialog's Open button (its accept slot, which the face overrides).
void PressOpen(QFileDialog* dialog) { QMetaObject::invokeMethod(dialog, "accept"); }

} // namespace

// Drives the dialog through its Qt widgets and checks both sides: what a widget shows and what the
// dialog's own members report. Cases that need the main window build a fresh QtDialogRig on the
// stack, so no window state passes between them. A slot ending in _data fills a table, and the
// slot of the same name runs once per row. A modal dialog blocks the call that opens it, so its
// handler is armed first, with WhenModalOpens or ClickBoxButton, and only then is the dialog
// triggered.
class CQtDialogTest : public QObject {
    Q_OBJECT

private slots:
    void showsTheTemplatesControls();
    void controlsLieInTemplateOrder();
    void logLinesFromAWorkerArriveInOrder();
    void horizontalExtentFollowsTheWidestLine();
    void closesAtOnceWithoutATransfer_data();
    void closesAtOnceWithoutATransfer();
    void closingDuringATransferAsksThenWaits();
    void cancelButtonWorksWhileShown();
    void typedInterfaceTextLeavesNoSelection();
    void comItemsNameTheirDevice();
    void windowMenuOpensTheAboutBox();
    void desktopEntryNamesTheWindow();
    void fileFiltersInQtForm_data();
    void fileFiltersInQtForm();
    void fileDialogMatchesAnyCase();
    void fileDialogOffersToCreateAMissingFile();
};

void CQtDialogTest::showsTheTemplatesControls()
{
    QtDialogRig rig;
    // A child widget counts as visible only while its window is shown, so the visibility checks
    // below need the window on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window()));
    QCOMPARE(rig.window().windowTitle(), QStringLiteral("DravoKorvan(Rev05 a)"));
    QCOMPARE(rig.window().size(), QSize(574, 565));

    QComboBox* combo = rig.combo();
    // USB at index 0 and COM1 to COM30 make 31 items, so an item's index equals its COM number.
    // Other cases rely on this, such as SetCurSel(3) for COM3.
    QCOMPARE(combo->count(), 31);
    QCOMPARE(combo->itemText(0), QStringLiteral("USB"));
    for (int n = 1; n <= 30; ++n)
        QCOMPARE(combo->itemText(n), QStringLiteral("COM%1").arg(n));
    QCOMPARE(combo->currentText(), QStringLiteral("USB"));
    QCOMPARE(rig.dlg->m_comboInterface.GetCurSel(), 0);
    QVERIFY(combo->isEditable());
    QVERIFY(combo->isEnabled());

    struct Expected {
        int id;
        const char* text;
        bool enabled;
        bool visible;
    };
    // No firmware file is chosen and no transfer runs yet: Update Firmware is shown but disabled,
    // while Cancel Update is both disabled and hidden.
    for (const Expected& e : {Expected{IDOK, "Exit", true, true}, Expected{IDC_BUTTON_FILE, "File", true, true},
                              Expected{IDC_BUTTON_UPDATE, "Update Firmware", false, true},
                              Expected{IDC_BUTTON_CANCEL, "Cancel Update", false, false}}) {
        QPushButton* b = rig.button(e.id);
        QVERIFY(b);
        QCOMPARE(b->text(), QString::fromLatin1(e.text));
        QCOMPARE(b->isEnabled(), e.enabled);
        QCOMPARE(b->isVisible(), e.visible);
    }
    QVERIFY(rig.button(IDOK)->isDefault());
    QCOMPARE(rig.backend.ControlAs<QGroupBox>(IDC_GROUP_UPDATE)->title(), QStringLiteral("UPS Firmware Update"));
    QCOMPARE(rig.backend.ControlAs<QLabel>(IDC_STATIC_INTERFACE)->text(), QStringLiteral("Interface:"));
    QCOMPARE(rig.backend.ControlAs<QLabel>(IDC_STATIC_FILENAME)->text(), QString());
    QCOMPARE(rig.backend.ControlAs<QProgressBar>(IDC_PROGRESS)->value(), 0);
    QVERIFY(!rig.backend.ControlAs<QProgressBar>(IDC_PROGRESS)->isTextVisible());

    // Dialog units at 6 x 13 base units.
    QCOMPARE(rig.button(IDOK)->geometry(), QRect(463, 22, 90, 32));
    // A horizontal dialog unit is a quarter of the base width and a vertical one an eighth of the
    // base height, here 1.5 and 1.625 pixels. The left edge at 12 pixels is thus 8 units.
    QCOMPARE(rig.log()->geometry(), QRect(12, 251, 550, 295));
    QCOMPARE(rig.log()->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QCOMPARE(rig.log()->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);

    // The large bold italic font of the buttons and labels, the small one of the combo box.
    QVERIFY(rig.button(IDC_BUTTON_FILE)->font().bold());
    QVERIFY(rig.button(IDC_BUTTON_FILE)->font().italic());
    QVERIFY(combo->font().italic());
    QVERIFY(combo->font().pixelSize() < rig.button(IDC_BUTTON_FILE)->font().pixelSize());
    QVERIFY(!rig.log()->font().bold());
}

void CQtDialogTest::controlsLieInTemplateOrder()
{
    QtDialogRig rig;
    // The group box comes late in the template: what it frames lies above it and gets the clicks.
    for (int id : {IDC_BUTTON_UPDATE, IDC_STATIC_PROGRESS, IDC_STATIC_DOWNLOAD}) {
        QWidget* control = rig.backend.Control(id);
        // childAt gives the topmost visible child at a point, so a group box lying above the
        // control would come back in its place.
        QCOMPARE(rig.window().childAt(control->geometry().center()), control);
    }
    QTest::mouseClick(rig.button(IDC_BUTTON_CANCEL), Qt::LeftButton); // hidden: nothing happens
    // A click that got through would have set this flag to 1, as cancelButtonWorksWhileShown
    // checks.
    QCOMPARE(rig.dlg->m_bCancelUpdate.load(), 0);
}

void CQtDialogTest::logLinesFromAWorkerArriveInOrder()
{
    QtDialogRig rig;
    // The start may already have logged lines, so the worker's lines are counted from here.
    const int before = rig.log()->Count();
    constexpr int kLines = 200;
    CWorkerThread worker(rig.backend.Ui());
    // This lambda runs on the worker thread, where Qt allows no direct use of widgets: AppendLog
    // has to bring each line over to the GUI thread.
    worker.Start([&] {
        for (int i = 0; i < kLines; ++i)
            rig.dlg->AppendLog("worker line " + std::to_string(i));
        return 0u;
    });
    // The GUI thread serves the worker's calls while it waits.
    worker.WaitPumping();

    const QStringList lines = rig.logLines();
    // Exactly 200 new lines, with line i at before + i, rules out lost, doubled and swapped calls.
    QCOMPARE(lines.size(), before + kLines);
    for (int i = 0; i < kLines; ++i)
        QCOMPARE(lines[before + i], QStringLiteral("worker line %1").arg(i));
    // The newest line is the selected one, in the widget and in the dialog's own list member
    // alike.
    QCOMPARE(rig.log()->SelectedLine(), lines.size() - 1);
    QCOMPARE(rig.dlg->m_listLog.GetCurSel(), lines.size() - 1);
}

void CQtDialogTest::horizontalExtentFollowsTheWidestLine()
{
    QtDialogRig rig;
    CLogListWidget* list = rig.log();
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window()));
    const QFontMetrics fm(list->font());
    const std::string wide(200, 'W');
    // The expected extent is the text's advance in the list's own font plus 3 pixels; the other
    // extents below are worked out the same way.
    const int wideExtent = fm.horizontalAdvance(QString::fromStdString(wide)) + 3;
    // Guards the test itself: if 200 W's fitted into the viewport, the scroll range would be 0 and
    // the checks below would prove nothing.
    QVERIFY(wideExtent > list->viewport()->width());

    rig.dlg->AppendLog("short");
    QCOMPARE(list->HorizontalExtent(), fm.horizontalAdvance(QStringLiteral("short")) + 3);
    QCOMPARE(list->horizontalScrollBar()->maximum(), 0);

    rig.dlg->AppendLog(wide);
    rig.dlg->AppendLog("a shorter line after it");
    // The extent is that of the widest line present, not of the last one, so the shorter line
    // added after it changes nothing.
    QCOMPARE(list->HorizontalExtent(), wideExtent);
    // The range is the part that does not fit: an extent of 2000 pixels in a viewport of 500 would
    // give a maximum of 1500.
    QCOMPARE(list->horizontalScrollBar()->maximum(), wideExtent - list->viewport()->width());
    // The view itself has not moved the range elsewhere once it has laid the lines out.
    QTest::qWait(0);
    QCOMPARE(list->horizontalScrollBar()->maximum(), wideExtent - list->viewport()->width());
    // The wide line is laid out whole, not elided.
    QVERIFY(list->visualItemRect(list->item(list->Count() - 2, 0)).width() >= wideExtent);
    QCOMPARE(list->textElideMode(), Qt::ElideNone);

    // Deleting the widest line narrows the range at once.
    rig.dlg->m_listLog.DeleteString(list->Count() - 2);
    // The extent has to be worked out again from the lines left; a maximum that was only ever
    // raised would still hold the wide line's value.
    QCOMPARE(list->HorizontalExtent(), fm.horizontalAdvance(QStringLiteral("a shorter line after it")) + 3);
    QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
    // An empty list has an extent of 0, without the 3 pixels that a line adds.
    rig.dlg->m_listLog.ResetContent();
    QCOMPARE(list->HorizontalExtent(), 0);
    QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
}

void CQtDialogTest::closesAtOnceWithoutATransfer_data()
{
    // The number picks a branch of the switch in closesAtOnceWithoutATransfer, so rows and
    // branches must be kept in step. A row without a branch would do nothing and fail because the
    // window stays open.
    QTest::addColumn<int>("way");
    QTest::newRow("Exit button") << 0;
    QTest::newRow("Enter") << 1;
    QTest::newRow("Esc") << 2;
    QTest::newRow("title bar close") << 3;
    QTest::newRow("window menu Close") << 4;
    QTest::newRow("Enter in the interface field") << 5;
}

void CQtDialogTest::closesAtOnceWithoutATransfer()
{
    QFETCH(int, way);
    QtDialogRig rig;
    QVERIFY(QTest::qWaitForWindowExposed(&rig.window()));
    rig.window().activateWindow();
    // The plain Enter and Esc keys are sent to the log list, so closing must not depend on a
    // button having the focus.
    switch (way) {
    case 0: QTest::mouseClick(rig.button(IDOK), Qt::LeftButton); break;
    case 1: QTest::keyClick(rig.log(), Qt::Key_Return); break;
    case 2: QTest::keyClick(rig.log(), Qt::Key_Escape); break;
    case 3: rig.window().close(); break;
    // Close is the first entry of the window menu, an order that windowMenuOpensTheAboutBox
    // checks.
    case 4: rig.window().WindowMenu()->actions().first()->trigger(); break;
    // The combo box is editable and its line edit could keep Enter for itself; the window must
    // close all the same.
    case 5: QTest::keyClick(rig.combo()->lineEdit(), Qt::Key_Return); break;
    }
    // Checked without waiting: the window must be hidden by the time the click, key or call has
    // returned. No answer is armed for a message box either, so none may be asked here.
    QVERIFY(!rig.window().isVisible());
}

void CQtDialogTest::closingDuringATransferAsksThenWaits()
{
    QtDialogRig rig;
    CKorvanDlg& dlg = *rig.dlg;
    // Written by the worker and read by the GUI thread, hence atomic.
    std::atomic<bool> started{false};
    // Plays the part of a transfer on the dialog's own thread member, so that IsTransferRunning
    // and the close request see it. It ends only when m_bCancelUpdate is set; until then it looks
    // at the flag about once a millisecond.
    dlg.m_hSerialThread.Start([&] {
        dlg.AppendLog("transfer running");
        started = true;
        while (!dlg.m_bCancelUpdate.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Served while the GUI thread waits for the worker inside the close request.
        dlg.AppendLog("transfer cancelled");
        return 0u;
    });
    // QTRY_VERIFY keeps the event loop going while it waits, so the worker's first AppendLog can
    // be served before started turns true.
    QTRY_VERIFY(started.load());

    // The answer must be armed before close(), which does not return until the box is answered. No
    // leaves everything as it was: the window shown, the worker running and the cancel flag at 0.
    ClickBoxButton(QMessageBox::No);
    rig.window().close();
    QVERIFY(rig.window().isVisible());
    QVERIFY(dlg.IsTransferRunning());
    QCOMPARE(dlg.m_bCancelUpdate.load(), 0);

    ClickBoxButton(QMessageBox::Yes);
    QTest::mouseClick(rig.button(IDOK), Qt::LeftButton);
    // Once the click has returned, the worker has already ended. A plain join inside the close
    // request could leave both threads waiting for each other, as the worker still has a line to
    // log through the GUI thread.
    QVERIFY(!rig.window().isVisible());
    QVERIFY(!dlg.IsTransferRunning());
    // The line logged during that wait must not be dropped, so the last two lines are compared
    // with their order.
    QCOMPARE(rig.logLines().mid(rig.logLines().size() - 2),
             QStringList({QStringLiteral("transfer running"), QStringLiteral("transfer cancelled")}));
}

void CQtDialogTest::cancelButtonWorksWhileShown()
{
    QtDialogRig rig;
    QPushButton* cancel = rig.button(IDC_BUTTON_CANCEL);
    // The button starts disabled and hidden, so both must change before a click can count. No
    // transfer runs here to do that, so the test does it through the dialog's member.
    rig.dlg->m_btnCancelUpdate.EnableWindow(true);
    rig.dlg->m_btnCancelUpdate.ShowWindow(true);
    QVERIFY(cancel->isVisible());
    QVERIFY(rig.dlg->m_btnCancelUpdate.IsWindowVisible());
    QTest::mouseClick(cancel, Qt::LeftButton);
    QCOMPARE(rig.dlg->m_bCancelUpdate.load(), 1);
    rig.dlg->m_btnCancelUpdate.ShowWindow(false);
    QVERIFY(!cancel->isVisible());
    QVERIFY(!rig.dlg->m_btnCancelUpdate.IsWindowVisible());
}

void CQtDialogTest::typedInterfaceTextLeavesNoSelection()
{
    QtDialogRig rig;
    QComboBox* combo = rig.combo();
    QTest::keyClicks(combo->lineEdit(), "X");
    // Typing changes the text without choosing an item. Qt may keep its own current index at the
    // old item meanwhile, so the member cannot simply pass that index on.
    QCOMPARE(rig.dlg->m_comboInterface.GetCurSel(), -1);
    QCOMPARE(rig.dlg->m_comboInterface.GetSelectedText(), std::string());
    QCOMPARE(combo->count(), 31); // typed text is never added

    // Choosing by index replaces the typed text and gives a selection again.
    rig.dlg->m_comboInterface.SetCurSel(3);
    QCOMPARE(rig.dlg->m_comboInterface.GetSelectedText(), std::string("COM3"));
    QCOMPARE(combo->currentText(), QStringLiteral("COM3"));
}

void CQtDialogTest::comItemsNameTheirDevice()
{
    // Only COM3 is mapped. The others keep a default device numbered one below the COM number, so
    // COM1 is /dev/ttyS0 and COM30 is /dev/ttyS29.
    QtDialogRig rig(SampleConfig() + "\n[PORTS]\nCOM3=/dev/ttyUSB0\n");
    QComboBox* combo = rig.combo();
    QCOMPARE(combo->itemData(1, Qt::ToolTipRole).toString(), QStringLiteral("/dev/ttyS0"));
    QCOMPARE(combo->itemData(3, Qt::ToolTipRole).toString(), QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(combo->itemData(30, Qt::ToolTipRole).toString(), QStringLiteral("/dev/ttyS29"));
    // USB has no serial device, so the role must hold no value at all, not just an empty text.
    QVERIFY(!combo->itemData(0, Qt::ToolTipRole).isValid());
    combo->setCurrentIndex(3);
    // The closed combo box shows the tooltip of the chosen item, so it has to follow the
    // selection.
    QCOMPARE(combo->toolTip(), QStringLiteral("/dev/ttyUSB0"));
}

void CQtDialogTest::windowMenuOpensTheAboutBox()
{
    QtDialogRig rig;
    const QList<QAction*> actions = rig.window().WindowMenu()->actions();
    QStringList texts;
    for (const QAction* action : actions)
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    // Positions matter as well as texts: the third action is triggered below as the About entry,
    // and the close test uses the first.
    QCOMPARE(texts, QStringList({"&Close", "-", "&About Korvan...", "-", "Open configuration\u2026", "Copy log",
                                 "Save log\u2026"}));

    QString title;
    texts.clear();
    bool iconShown = false;
    // Armed before the trigger because the box is modal. What the checks need is copied out here,
    // while the box and its labels still exist.
    WhenModalOpens<QDialog>([&](QDialog* about) {
        title = about->windowTitle();
        for (QLabel* label : about->findChildren<QLabel*>()) {
            // Labels without text are left out, so the count of 2 below covers the lines of text
            // alone; the icon is looked for through the pixmap.
            if (!label->text().isEmpty())
                texts << label->text();
            iconShown = iconShown || !label->pixmap().isNull();
        }
        // The click ends the modal box; without it the trigger below would not return.
        for (QPushButton* ok : about->findChildren<QPushButton*>())
            if (ok->text() == QLatin1String("OK"))
                ok->click();
    });
    actions[2]->trigger();
    QCOMPARE(title, QStringLiteral("About DravoKorvan"));
    QVERIFY(texts.contains(QStringLiteral("DravoKorvan  (Rev05 a)")));
    QVERIFY(texts.contains(QStringLiteral("Korvan for Linux " KORVAN_VERSION)));
    QCOMPARE(texts.size(), 2);
    QVERIFY(iconShown);
    QVERIFY(!rig.window().windowIcon().isNull());
    // Closing the About box must not take the main window with it.
    QVERIFY(rig.window().isVisible());
}

// The desktop shows the installed entry's name and icon for the window only when the
// window's class (X11) and app id (Wayland) name that entry.
void CQtDialogTest::desktopEntryNamesTheWindow()
{
    SetApplicationIdentity();
    const QString entry = QGuiApplication::desktopFileName();
    // The desktop file is found by the name the program itself reports, so renaming one without
    // the other fails at the open.
    QFile desktop(QStringLiteral(KORVAN_SOURCE_DIR "/packaging/desktop/%1.desktop").arg(entry));
    QVERIFY2(desktop.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(desktop.fileName()));
    QMap<QString, QString> keys;
    // Splits at the first =, so a value may hold more of them. Lines without one, such as a group
    // header, and lines that start with one are passed over. A key that comes twice keeps its last
    // value.
    for (const QByteArray& line : desktop.readAll().split('\n'))
        if (const int eq = line.indexOf('='); eq > 0)
            keys.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    QCOMPARE(keys.value(QStringLiteral("StartupWMClass")), QCoreApplication::applicationName());
    QCOMPARE(keys.value(QStringLiteral("Exec")), QStringLiteral("korvan"));
    QCOMPARE(keys.value(QStringLiteral("Icon")), entry);
    QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral(KORVAN_VERSION));
    QVERIFY(QFile::exists(QStringLiteral(KORVAN_SOURCE_DIR "/packaging/desktop/%1.metainfo.xml.in").arg(entry)));
    QVERIFY(!QApplication::windowIcon().isNull());
}

void CQtDialogTest::fileFiltersInQtForm_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");
    // The input is a run of description and pattern pairs split by |. Patterns in a description's
    // brackets are replaced by Qt's form, parted by spaces, and *.* becomes *, which also matches
    // names without a dot.
    QTest::newRow("firmware") << "Firmware Files (*.S19;*.mot)|*.S19;*.mot|All Files (*.*)|*.*||"
                              << QStringList{"Firmware Files (*.S19 *.mot)", "All Files (*)"};
    // This description has no brackets, so the pattern is added to it. The closing || may be left
    // out.
    QTest::newRow("no end marker") << "Text|*.txt" << QStringList{"Text (*.txt)"};
    QTest::newRow("stops at the empty pair") << "A (*.a)|*.a||B|*.b" << QStringList{"A (*.a)"};
    QTest::newRow("empty") << "" << QStringList{};
    // A description with no pattern after it is dropped rather than turned into a filter that has
    // nothing to match.
    QTest::newRow("description without patterns") << "Lonely" << QStringList{};
}

void CQtDialogTest::fileFiltersInQtForm()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);
    QCOMPARE(ToQtNameFilters(filter.toStdString()), expected);
}

void CQtDialogTest::fileDialogMatchesAnyCase()
{
    QTemporaryDir folder;
    // Three names match the firmware filter only if case is ignored for some of them; notes.txt
    // must be left out.
    for (const char* name : {"fw.s19", "FW2.MOT", "Upper.S19", "notes.txt"})
        QFile(folder.filePath(QString::fromLatin1(name))).open(QIODevice::WriteOnly);
    QWidget parent;
    FileOpenRequest request{"Firmware Files (*.S19;*.mot)|*.S19;*.mot|All Files (*.*)|*.*||", "", "", true};

    QStringList shown;
    QString selectedFilter;
    WhenModalOpens<QFileDialog>([&](QFileDialog* dialog) {
        selectedFilter = dialog->selectedNameFilter();
        dialog->setDirectory(folder.path());
        auto* model = dialog->findChild<QFileSystemModel*>();
        // The model reads the folder in the background, so the names are not there at once. The
        // timer looks every 10 ms and, as a child of the dialog, is deleted with it.
        auto* poll = new QTimer(dialog);
        // The deadline turns missing names into a failed comparison instead of a dialog that stays
        // open.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Runs after the surrounding handler has returned, so that handler's locals are captured
        // by copy. The folder and the results belong to the test function, which outlives the
        // dialog, and are taken by reference.
        QObject::connect(poll, &QTimer::timeout, [&, dialog, model, poll, deadline] {
            const QModelIndex root = model->index(folder.path());
            QStringList names;
            for (int i = 0; i < model->rowCount(root); ++i)
                names << model->index(i, 0, root).data().toString();
            if (names.size() >= 3 || std::chrono::steady_clock::now() > deadline) {
                poll->stop();
                // The default order compares case, with capitals before small letters: FW2.MOT,
                // Upper.S19, fw.s19.
                names.sort();
                shown = names;
                dialog->reject();
            }
        });
        poll->start(10);
    });
    // A rejected dialog gives no value.
    QVERIFY(!RunFileOpenDialog(request, &parent));
    QCOMPARE(selectedFilter, QStringLiteral("Firmware Files (*.S19 *.mot)"));
    QCOMPARE(shown, QStringList({"FW2.MOT", "Upper.S19", "fw.s19"}));
}

void CQtDialogTest::fileDialogOffersToCreateAMissingFile()
{
    QTemporaryDir folder;
    const QString missing = folder.filePath(QStringLiteral("new.S19"));
    // Compared at the end: using the dialog must not move the process's current folder, on which
    // relative paths depend.
    const std::filesystem::path cwd = std::filesystem::current_path();
    QWidget parent;
    FileOpenRequest request{"Firmware Files (*.S19;*.mot)|*.S19;*.mot|All Files (*.*)|*.*||", "*.S19;*.mot",
                            "*.S19;*.mot", true};

    // Refused first: the file dialog stays open; then agreed.
    QString question;
    WhenModalOpens<QFileDialog>([&](QFileDialog* dialog) {
        dialog->selectFile(missing);
        // The question opens from inside the dialog's accept, so its handler has to be armed
        // before Open is pressed.
        WhenModalOpens<QMessageBox>([&, dialog](QMessageBox* box) {
            question = box->text();
            box->button(QMessageBox::No)->click();
            // The second try is queued, so it runs from an event loop once this handler has
            // returned, not inside the click that refused the first.
            QTimer::singleShot(0, dialog, [&, dialog] {
                QVERIFY(dialog->isVisible());
                ClickBoxButton(QMessageBox::Yes);
                PressOpen(dialog);
            });
        });
        PressOpen(dialog);
    });
    const std::optional<std::string> chosen = RunFileOpenDialog(request, &parent);
    QVERIFY(chosen);
    QCOMPARE(QString::fromStdString(*chosen), missing);
    QCOMPARE(question, QStringLiteral("%1 does not exist. Create it?").arg(QDir::toNativeSeparators(missing)));
    // Agreeing only returns the path: the dialog itself creates no file.
    QVERIFY(!QFile::exists(missing));
    QCOMPARE(std::filesystem::current_path(), cwd);
}

// Supplies main() with a QApplication. The .moc include after it is needed because a class with
// Q_OBJECT is defined in this .cpp file.
QTEST_MAIN(CQtDialogTest)
#include "QtDialogTest.moc"
