// SPDX-License-Identifier: MIT
#include "AboutBox.h"

#include "QtFonts.h"
#include "QtText.h"
#include "TemplateWidgets.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

// Builds the dialog afresh from its template on each call, lets OK accept it, and blocks in exec
// until it closes. Labels are measured first, because the box's fixed size depends on the widest
// of them.
void CAboutDlg::DoModal()
{
    QDialog box(m_parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowCloseButtonHint);
    box.setWindowTitle(ToQString(kAboutDialog.caption));
    box.setFont(TemplateDialogFont(kAboutDialog));
    QSize size = TemplateSize(kAboutDialog);
    for (const TemplateWidget& t : BuildTemplateControls(kAboutControls, &box, m_icon)) {
        if (auto* button = qobject_cast<QPushButton*>(t.widget); button && t.control->id == IDOK)
            QObject::connect(button, &QPushButton::clicked, &box, &QDialog::accept);
        // A text line stays one line, whole: its label widens, and the box with it.
        if (auto* label = qobject_cast<QLabel*>(t.widget); label && !label->text().isEmpty()) {
            label->setWordWrap(false);
            const QSize needed = label->sizeHint();
            label->resize(std::max(label->width(), needed.width()), std::max(label->height(), needed.height()));
            // The right margin is half the label's left offset: x 40 and width 200 ask for 240 +
            // 20 = 260. Height 0 leaves the box's height as it was.
            size = size.expandedTo(QSize(label->geometry().right() + 1 + label->x() / 2, 0));
        }
    }
    box.setFixedSize(size);
    box.exec();
}
