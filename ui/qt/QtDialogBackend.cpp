// SPDX-License-Identifier: MIT
#include "QtDialogBackend.h"

#include "AboutBox.h"
#include "FileOpenDialog.h"
#include "LogListWidget.h"
#include "QtFonts.h"
#include "QtText.h"
#include "TemplateWidgets.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>

#include <algorithm>

namespace {

// The control's text as the dialog set it, byte for byte (a file path read back from its
// label must be the path that was chosen, whatever its encoding).
constexpr const char* kTextProperty = "korvanText";
// The font the dialog gave a label, before fitting it to the label's width.
constexpr const char* kFontProperty = "korvanFont";

// Room to the right of a widget up to the nearest sibling beside it.
int RoomToTheRight(const QWidget* widget)
{
    // Starts from the parent's right edge and pulls it in to each sibling that begins further
    // right and shares at least one row. With the widget at x 10, a parent 300 wide and a sibling
    // at x 200 on the same rows, the room is 190. Hidden siblings count too.
    const QRect own = widget->geometry();
    int right = widget->parentWidget()->width();
    for (const QObject* o : widget->parentWidget()->children()) {
        const auto* other = qobject_cast<const QWidget*>(o);
        if (!other || other == widget || other->isWindow())
            continue;
        const QRect r = other->geometry();
        if (r.left() > own.left() && r.top() <= own.bottom() && r.bottom() >= own.top())
            right = std::min(right, r.left());
    }
    return right - own.left();
}

// A label with a font of its own shows its words whole: it widens into the free room
// beside it, and only where that is not enough its font gets smaller.
void FitLabelFont(QLabel* label)
{
    // Only SetFont() sets this property, so a label that never got a font keeps its look. Fitting
    // starts from the font asked for and not from the one now shown; otherwise each long text
    // would shrink the font for the texts after it.
    const QVariant asked = label->property(kFontProperty);
    if (!asked.isValid())
        return;
    const QFont font = asked.value<QFont>();
    const int frame = label->width() - label->contentsRect().width();
    int needed = 0;
    // The widest single word counts, not the whole text, since lines can break at spaces. Words of
    // 60 and 90 pixels with a frame of 4 need 94.
    for (const QString& word : label->text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
        needed = std::max(needed, QFontMetrics(font).horizontalAdvance(word) + frame);
    if (needed > label->width())
        label->resize(std::min(needed, RoomToTheRight(label)), label->height());
    // The contents width is read again here because the resize above may have changed it.
    label->setFont(FitWordsToWidth(font, label->text(), label->contentsRect().width()));
}

// A long path would wrap in the one-line label and push the file name out of sight: the
// middle gives way, and the whole path is the tooltip.
void ShowElidedPath(QLabel* label, const QString& path)
{
    // Eliding measures against the label's present font and width, so the shortened text is right
    // only for those. The full path stays in kTextProperty, which is what GetWindowText() returns.
    label->setWordWrap(false);
    label->setText(label->fontMetrics().elidedText(path, Qt::ElideMiddle, label->contentsRect().width()));
    label->setToolTip(path);
}

QMessageBox::Icon ToQtIcon(MsgIcon icon)
{
    switch (icon) {
    case MsgIcon::None: return QMessageBox::NoIcon;
    case MsgIcon::Information: return QMessageBox::Information;
    case MsgIcon::Warning: return QMessageBox::Warning;
    case MsgIcon::Error: return QMessageBox::Critical;
    case MsgIcon::Question: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// Both yes/no kinds show the same buttons; MessageBox() adds what sets them apart, the default
// button.
QMessageBox::StandardButtons ToQtButtons(MsgButtons buttons)
{
    switch (buttons) {
    case MsgButtons::Ok: return QMessageBox::Ok;
    case MsgButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case MsgButtons::YesNo:
    case MsgButtons::YesNoDefaultNo: return QMessageBox::Yes | QMessageBox::No;
    }
    return QMessageBox::Ok;
}

// Needs the button set as well as the button, because a box closed without a choice reports no
// button and the answer then depends on what was offered. An OK-only box can give nothing but Ok.
MsgResult FromQtButton(QMessageBox::StandardButton button, MsgButtons buttons)
{
    switch (button) {
    case QMessageBox::Ok: return MsgResult::Ok;
    case QMessageBox::Cancel: return MsgResult::Cancel;
    case QMessageBox::Yes: return MsgResult::Yes;
    case QMessageBox::No: return MsgResult::No;
    default: break;
    }
    // Closed without a button: the box's way of saying no.
    switch (buttons) {
    case MsgButtons::Ok: return MsgResult::Ok;
    case MsgButtons::OkCancel: return MsgResult::Cancel;
    case MsgButtons::YesNo:
    case MsgButtons::YesNoDefaultNo: return MsgResult::No;
    }
    return MsgResult::Cancel;
}

// Width of a text whose tabs advance to the next stop, one every 8 average characters.
int TabbedWidth(const QFontMetrics& fm, const QString& text)
{
    // At least 1, as the width is divided by it below.
    const int tabWidth = std::max(1, 8 * fm.averageCharWidth());
    int width = 0;
    const QStringList runs = text.split(QLatin1Char('\t'));
    for (qsizetype i = 0; i < runs.size(); ++i) {
        // A tab moves to the next stop even from exactly on one. With stops every 48 pixels, a run
        // of 50 continues at 96, and so does a run of 48.
        if (i > 0)
            width = (width / tabWidth + 1) * tabWidth;
        width += fm.horizontalAdvance(runs[i]);
    }
    return width;
}

} // namespace

QIcon IconResource(const std::string& name) { return QIcon(QStringLiteral(":/icons/%1.png").arg(ToQString(name))); }

CQtDialogBackend::CQtDialogBackend() : m_window(std::make_unique<CMainWindow>())
{
    // The map keeps a pointer to each template entry, so the table must outlive the backend. Where
    // controls share an id, the last one built is the one the id finds.
    for (const TemplateWidget& t : BuildTemplateControls(kMainControls, m_window.get(), m_icon)) {
        // Stores the template's text, so that GetWindowText() has an answer before the first
        // SetWindowText().
        t.widget->setProperty(kTextProperty, QByteArray(t.control->text));
        m_controls[t.control->id] = {t.widget, t.control, ItemStorageOf(t.widget)};
        if (t.control->id == IDC_LIST_LOG)
            m_window->SetGrowingControl(t.widget, t.widget->geometry());
    }
    m_notice = std::make_unique<CNoticeLine>(m_window.get());
}

// Members go in reverse order of declaration: the item storages and the notice are destroyed
// before the window that holds their widgets. Keep m_window declared ahead of them.
CQtDialogBackend::~CQtDialogBackend() = default;

QWidget* CQtDialogBackend::Control(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second.widget;
}

// Null both for an unknown id and for a control without items; the item methods below treat the
// two alike and do nothing or return an empty result.
CQtItemStorage* CQtDialogBackend::Items(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second.items.get();
}

void CQtDialogBackend::SetIcon(const QIcon& icon)
{
    m_icon = icon;
    m_window->setWindowIcon(icon);
}

void CQtDialogBackend::EnableWindow(int id, bool enable)
{
    QWidget* w = Control(id);
    if (!w)
        return;
    w->setEnabled(enable);
}

bool CQtDialogBackend::IsWindowEnabled(int id)
{
    QWidget* w = Control(id);
    // Asks about the control relative to the window, so the answer does not change while the
    // window itself is disabled.
    return w && w->isEnabledTo(m_window.get());
}

void CQtDialogBackend::ShowWindow(int id, bool show)
{
    if (QWidget* w = Control(id))
        w->setVisible(show);
}

bool CQtDialogBackend::IsWindowVisible(int id)
{
    QWidget* w = Control(id);
    // Relative to the window as well: a control counts as visible while the dialog has not been
    // shown yet, unless it was hidden itself.
    return w && w->isVisibleTo(m_window.get());
}

void CQtDialogBackend::SetWindowText(int id, const std::string& text)
{
    QWidget* w = Control(id);
    if (!w)
        return;
    // Stored ahead of any conversion or eliding, and for every kind of widget, even one that none
    // of the branches below can show.
    w->setProperty(kTextProperty, ToBytes(text));
    const QString shown = ToQString(text);
    // The file name label must stay the first case: the general label branch would put the whole
    // path on it.
    if (auto* label = qobject_cast<QLabel*>(w); label && id == IDC_STATIC_FILENAME)
        ShowElidedPath(label, shown);
    else if (label) {
        label->setText(shown);
        FitLabelFont(label);
    } else if (auto* button = qobject_cast<QAbstractButton*>(w))
        button->setText(shown);
    else if (auto* group = qobject_cast<QGroupBox*>(w))
        group->setTitle(shown);
    else if (auto* combo = qobject_cast<QComboBox*>(w))
        combo->setEditText(shown);
}

std::string CQtDialogBackend::GetWindowText(int id)
{
    QWidget* w = Control(id);
    if (!w)
        return {};
    // The operator may have typed into the combo box's field.
    if (auto* combo = qobject_cast<QComboBox*>(w))
        return ToStdString(combo->currentText());
    // The stored bytes, not the widget's own text, which may be elided or changed by the
    // conversion to QString.
    return ToStdString(w->property(kTextProperty).toByteArray());
}

void CQtDialogBackend::SetFont(int id, const FontSpec& font)
{
    auto it = m_controls.find(id);
    if (it == m_controls.end())
        return;
    QWidget* w = it->second.widget;
    const QFont asked = FontFromSpec(font, m_window->font());
    w->setFont(asked);
    if (auto* label = qobject_cast<QLabel*>(w)) {
        // Remembers the font before fitting, so that SetWindowText() can fit it afresh to each new
        // text. FitLabelFont() then replaces the font set above with one that may be smaller.
        label->setProperty(kFontProperty, asked);
        FitLabelFont(label);
    }
    // A combo box's field grows or shrinks with its font.
    if (qobject_cast<QComboBox*>(w))
        PlaceTemplateControl(w, *it->second.control);
}

void CQtDialogBackend::Report(const UpdateEvent& event)
{
    // The notice takes the event first, so an observer that looks at the line finds it up to date.
    m_notice->Take(event);
    if (m_eventObserver)
        m_eventObserver(event);
}

int CQtDialogBackend::ItemCount(int id)
{
    const CQtItemStorage* items = Items(id);
    return items ? items->Count() : 0;
}

std::string CQtDialogBackend::ItemText(int id, int index)
{
    const CQtItemStorage* items = Items(id);
    return items ? items->Text(index) : std::string();
}

void CQtDialogBackend::InsertItem(int id, int index, const std::string& text)
{
    if (CQtItemStorage* items = Items(id))
        items->Insert(index, text);
    // Only the log's lines go to the transcript, and only after the insertion; items of other
    // controls are not reported.
    if (id == IDC_LIST_LOG && m_observer)
        m_observer(text);
}

void CQtDialogBackend::RemoveItem(int id, int index)
{
    if (CQtItemStorage* items = Items(id))
        items->Remove(index);
}

void CQtDialogBackend::ClearItems(int id)
{
    if (CQtItemStorage* items = Items(id))
        items->Clear();
}

int CQtDialogBackend::SelectedItem(int id)
{
    const CQtItemStorage* items = Items(id);
    // -1 stands for no selection, and also for an id without items.
    return items ? items->Selected() : -1;
}

void CQtDialogBackend::SelectItem(int id, int index)
{
    if (CQtItemStorage* items = Items(id))
        items->Select(index);
}

int CQtDialogBackend::GetHorizontalExtent(int id)
{
    // An unknown id and a control of another type both end as null here, so the extent is then 0.
    auto* list = ControlAs<CLogListWidget>(id);
    return list ? list->HorizontalExtent() : 0;
}

void CQtDialogBackend::SetHorizontalExtent(int id, int extent)
{
    if (auto* list = ControlAs<CLogListWidget>(id))
        list->SetHorizontalExtent(extent);
}

int CQtDialogBackend::MeasureText(int id, const std::string& text, bool expandTabs)
{
    QWidget* w = Control(id);
    if (!w)
        return 0;
    // Measures with the font the control has now, so widths taken before a SetFont() call no
    // longer hold after it.
    const QFontMetrics fm(w->font());
    const QString shown = ToQString(text);
    return expandTabs ? TabbedWidth(fm, shown) : fm.horizontalAdvance(shown);
}

// The log list does not expand tabs (no tab-stop style in its template).
bool CQtDialogBackend::HasTabStops(int) { return false; }

// QProgressBar ignores a value outside its range, so without the clamp a position of 105 on a bar
// from 0 to 100 would leave the old position standing.
void CQtDialogBackend::SetPos(int id, int pos)
{
    // Like the Windows control, a position outside the range is pinned to its end.
    if (auto* bar = ControlAs<QProgressBar>(id))
        bar->setValue(std::clamp(pos, bar->minimum(), bar->maximum()));
}

int CQtDialogBackend::GetPos(int id)
{
    auto* bar = ControlAs<QProgressBar>(id);
    return bar ? bar->value() : 0;
}

MsgResult CQtDialogBackend::MessageBox(const std::string& text, const std::string& caption, MsgButtons buttons,
                                       MsgIcon icon)
{
    // Reported before the box opens or is answered, so the transcript has the question ahead of
    // whatever the answer leads to.
    if (m_observer)
        m_observer("[" + caption + "] " + text);
    // Every button set returns from this switch, so no box is built. A new MsgButtons value needs
    // a case here, or it would open a real box and wait.
    if (m_answerDefault) {
        switch (buttons) {
        case MsgButtons::Ok:
        case MsgButtons::OkCancel: return MsgResult::Ok;
        case MsgButtons::YesNo: return MsgResult::Yes;
        case MsgButtons::YesNoDefaultNo: return MsgResult::No;
        }
    }
    QMessageBox box(ToQtIcon(icon), ToQString(caption), ToQString(text), ToQtButtons(buttons), m_window.get());
    // Keeps Qt from guessing that a text with angle brackets is markup; messages show as written.
    box.setTextFormat(Qt::PlainText);
    if (buttons == MsgButtons::YesNoDefaultNo) {
        // Enter and Escape both choose No, so this question is never agreed to by a stray key.
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
    }
    box.exec();
    // The clicked button may be null when the box was closed another way; standardButton() then
    // gives NoButton, which FromQtButton() turns into the answer that declines.
    return FromQtButton(box.standardButton(box.clickedButton()), buttons);
}

std::optional<std::string> CQtDialogBackend::GetOpenFileName(const FileOpenRequest& request)
{
    if (m_nextFile) {
        std::optional<std::string> path = std::move(m_nextFile);
        // Moving from an optional leaves it holding a moved-from string, not empty. Without the
        // reset the next dialog would be answered as well, with whatever is left in it.
        m_nextFile.reset();
        return path;
    }
    return RunFileOpenDialog(request, m_window.get());
}

std::optional<std::string> CQtDialogBackend::GetSaveFileName(const QString& title, const QString& suggested)
{
    // Shares the prepared answer with GetOpenFileName(): whichever dialog is asked for first uses
    // it up.
    if (m_nextFile) {
        std::optional<std::string> path = std::move(m_nextFile);
        m_nextFile.reset();
        return path;
    }
    const QString chosen = QFileDialog::getSaveFileName(m_window.get(), title, suggested);
    // Qt reports a cancelled dialog as an empty string.
    if (chosen.isEmpty())
        return std::nullopt;
    // Converts to the encoding of file names, so that the result can be handed to file functions
    // as it is.
    return QFile::encodeName(chosen).toStdString();
}

void CQtDialogBackend::ShowAboutBox()
{
    CAboutDlg dlgAbout(m_window.get(), m_icon);
    dlgAbout.DoModal();
}
