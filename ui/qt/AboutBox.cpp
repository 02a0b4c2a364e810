// SPDX-License-Identifier: MIT
#include "AboutBox.h"

#include "QtFonts.h"
#include "QtText.h"
#include "TemplateWidgets.h"

#include <QDialog>
#include <QPushButton>

void CAboutDlg::DoModal()
{
    QDialog box(m_parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowCloseButtonHint);
    box.setWindowTitle(ToQString(kAboutDialog.caption));
    box.setFont(TemplateDialogFont(kAboutDialog));
    box.setFixedSize(TemplateSize(kAboutDialog));
    for (const TemplateWidget& t : BuildTemplateControls(kAboutControls, &box, m_icon))
        if (auto* button = qobject_cast<QPushButton*>(t.widget); button && t.control->id == IDOK)
            QObject::connect(button, &QPushButton::clicked, &box, &QDialog::accept);
    box.exec();
}
