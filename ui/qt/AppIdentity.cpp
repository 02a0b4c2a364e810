// SPDX-License-Identifier: MIT
#include "AppIdentity.h"

#include "KorvanVersion.h"
#include "QtDialogBackend.h"

#include <QApplication>

void SetApplicationIdentity()
{
    // Qt names the X11 window class after the application name; the desktop file's
    // StartupWMClass says the same name.
    QApplication::setApplicationName(QStringLiteral("korvan"));
    QApplication::setApplicationVersion(QStringLiteral(KORVAN_VERSION));
    QApplication::setDesktopFileName(QStringLiteral(KORVAN_APP_ID));
    QApplication::setWindowIcon(IconResource("korvan"));
}
