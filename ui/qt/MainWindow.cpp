// SPDX-License-Identifier: MIT
#include "MainWindow.h"

#include "QtFonts.h"
#include "QtText.h"
#include "Resource.h"
#include "TemplateWidgets.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QResizeEvent>

#include <algorithm>

CMainWindow::CMainWindow()
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint)
{
    setWindowTitle(ToQString(kMainDialog.caption));
    setFont(TemplateDialogFont(kMainDialog));
    setMinimumSize(TemplateSize(kMainDialog));
    resize(TemplateSize(kMainDialog));

    m_menu.addAction(QStringLiteral("&Close"), this, [this] { RequestClose(Rejected); });
    m_menu.addSeparator();
    m_menu.addAction(ToQString(kAboutMenuText), this, [this] {
        if (m_sysCommand)
            m_sysCommand(IDM_ABOUTBOX);
    });
    // Keys go to the focused control first (a focused button takes Enter itself), so the
    // window looks at them before any of its controls does.
    qApp->installEventFilter(this);
}

void CMainWindow::RequestClose(int result)
{
    // The question may run a nested event loop (a message box, waiting for a transfer to
    // end); a second request meanwhile is the same request.
    if (m_closing)
        return;
    m_closing = true;
    const bool mayClose = !m_closeQuery || m_closeQuery();
    m_closing = false;
    if (mayClose)
        QDialog::done(result);
}

void CMainWindow::contextMenuEvent(QContextMenuEvent* event) { m_menu.exec(event->globalPos()); }

void CMainWindow::SetGrowingControl(QWidget* control, QRect templateRect)
{
    m_growing = control;
    m_growingRect = templateRect;
}

void CMainWindow::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    if (!m_growing)
        return;
    const QSize extra = size() - TemplateSize(kMainDialog);
    m_growing->setGeometry(m_growingRect.adjusted(0, 0, std::max(0, extra.width()), std::max(0, extra.height())));
}

bool CMainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && m_updateRunning) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const auto* widget = qobject_cast<const QWidget*>(watched);
        // Only this window's keys: the close question's own Enter and Esc stay its answers.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) && widget &&
            widget->window() == this && m_updateRunning())
            return true;
    }
    return QDialog::eventFilter(watched, event);
}
