// SPDX-License-Identifier: MIT
#include "TemplateWidgets.h"

#include "LogListWidget.h"
#include "QtText.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

namespace {

// Windows shows a 32x32 icon in an icon control, whatever the template's size.
constexpr int kIconPixels = 32;

// Sets only what depends on the kind; geometry, enabled state, visibility, focus and stacking
// follow in BuildTemplateControls. The parent owns the new widget.
QWidget* CreateWidget(const ControlTemplate& c, QWidget* parent, const QIcon& icon)
{
    const QString text = ToQString(c.text);
    switch (c.kind) {
    case ControlKind::ComboBox: {
        auto* combo = new QComboBox(parent);
        // Must come before setCompleter, which acts on the line edit this call creates.
        combo->setEditable(true);
        // Typed text is never added as an item, and no completion fills the field in:
        // the items go exactly where the dialog inserts them.
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setCompleter(nullptr);
        return combo;
    }
    case ControlKind::DefPushButton:
    case ControlKind::PushButton: {
        auto* button = new QPushButton(text, parent);
        button->setDefault(c.kind == ControlKind::DefPushButton);
        return button;
    }
    case ControlKind::ListBox: {
        auto* list = new CLogListWidget(parent);
        if (!c.border)
            list->setFrameShape(QFrame::NoFrame);
        return list;
    }
    case ControlKind::Progress: {
        auto* bar = new QProgressBar(parent);
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        return bar;
    }
    case ControlKind::GroupBox: {
        // Only a frame: clicks go through it to what lies below, as they do on Windows.
        auto* group = new QGroupBox(text, parent);
        group->setAttribute(Qt::WA_TransparentForMouseEvents);
        return group;
    }
    case ControlKind::LeftText: {
        auto* label = new QLabel(parent);
        // Set before the text, since the default format would render a text that looks like HTML
        // as markup.
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setWordWrap(true);
        if (c.border)
            label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        return label;
    }
    case ControlKind::Icon: {
        auto* label = new QLabel(parent);
        label->setPixmap(icon.pixmap(kIconPixels, kIconPixels));
        // The icon may yield a pixmap smaller than requested, so it is pinned to the top left
        // corner.
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return label;
    }
    }
    // Reached only for a kind no case names; the caller uses the result without a null check, so a
    // plain widget stands in.
    return new QWidget(parent);
}

} // namespace

QRect TemplateRect(const ControlTemplate& c)
{
    return {DialogUnitsToPixelsX(c.x), DialogUnitsToPixelsY(c.y), DialogUnitsToPixelsX(c.cx),
            DialogUnitsToPixelsY(c.cy)};
}

QSize TemplateSize(const DialogTemplate& dialog)
{
    return {DialogUnitsToPixelsX(dialog.cx), DialogUnitsToPixelsY(dialog.cy)};
}

void PlaceTemplateControl(QWidget* widget, const ControlTemplate& c)
{
    QRect rect = TemplateRect(c);
    if (c.kind == ControlKind::Icon)
        rect.setSize({kIconPixels, kIconPixels});
    if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        const int fieldHeight = combo->sizeHint().height();
        // At least 1, because the next line divides by it.
        const int rowHeight = std::max(1, combo->fontMetrics().height());
        // Rows that fit below the field: a template height of 200 pixels with a field of 28 and
        // rows of 17 gives 172 / 17 = 10. A template no higher than the field still gets one row.
        combo->setMaxVisibleItems(std::max(1, (rect.height() - fieldHeight) / rowHeight));
        rect.setHeight(fieldHeight);
    }
    widget->setGeometry(rect);
}

std::vector<TemplateWidget> BuildTemplateControls(std::span<const ControlTemplate> controls, QWidget* parent,
                                                  const QIcon& icon)
{
    std::vector<TemplateWidget> built;
    for (const ControlTemplate& c : controls) {
        QWidget* widget = CreateWidget(c, parent, icon);
        widget->setEnabled(c.enabled);
        widget->setVisible(c.visible);
        // NoFocus also keeps a mouse click from giving the widget the focus, not just the Tab key.
        if (!c.tabStop)
            widget->setFocusPolicy(Qt::NoFocus);
        PlaceTemplateControl(widget, c);
        // Keeps a pointer into the caller's span, so the templates must outlive the returned
        // vector.
        built.push_back({&c, widget});
    }
    // Each raise() puts a widget on top of its siblings, so going from last to first leaves the
    // first control uppermost. A forward loop would reverse the stacking.
    for (auto it = built.rbegin(); it != built.rend(); ++it)
        it->widget->raise();
    QWidget* previous = nullptr;
    for (const TemplateWidget& t : built) {
        if (!t.control->tabStop)
            continue;
        // Links each tab stop to the one before it, skipping the others: with A and C as tab stops
        // and B not, the only call is setTabOrder(A, C).
        if (previous)
            QWidget::setTabOrder(previous, t.widget);
        previous = t.widget;
    }
    return built;
}
