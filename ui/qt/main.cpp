// SPDX-License-Identifier: MIT
// korvan: the operator's dialog on Qt widgets.

#include "AppIdentity.h"
#include "HidRaw.h"
#include "KorvanApp.h"
#include "KorvanVersion.h"
#include "QtDialogBackend.h"
#include "QtDialogFace.h"
#include "StandardDescriptors.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <system_error>

int main(int argc, char** argv)
{
    if (!OpenClosedStandardDescriptors())
        return 1;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("UPS firmware update over RS232 and USB HID.\n"
                       "Qt's own options (-platform, -style, -display, ...) are accepted as well."));
    const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Show this help and exit."));
    const QCommandLineOption versionOption(QStringLiteral("version"),
                                           QStringLiteral("Print the version (korvan X.Y.Z) and exit."));
    parser.addOption(helpOption);
    parser.addOption(versionOption);
    const QCommandLineOption workdirOption(
        QStringLiteral("workdir"),
        QStringLiteral("Working folder: where IAPConfigFile.ini is read and tmp.txt/tmp.bin are written "
                       "(default: the current directory)."),
        QStringLiteral("DIR"));
    parser.addOption(workdirOption);
    const QCommandLineOption configOption(
        QStringLiteral("config"),
        QStringLiteral("The configuration file; without it IAPConfigFile.ini is looked for in the working folder, "
                       "$XDG_CONFIG_HOME/korvan, then /etc/korvan."),
        QStringLiteral("FILE"));
    parser.addOption(configOption);
    // The demo (./run) presses the buttons the operator would press, in the open dialog.
    const QCommandLineOption fileOption(
        QStringLiteral("file"), QStringLiteral("Choose this firmware file with \"File\" once the dialog is open."),
        QStringLiteral("PATH"));
    const QCommandLineOption interfaceOption(QStringLiteral("interface"),
                                             QStringLiteral("Select this interface first (USB, COM1..COM30)."),
                                             QStringLiteral("NAME"));
    const QCommandLineOption updateOption(QStringLiteral("update"),
                                          QStringLiteral("Press \"Update Firmware\" after --file prepared the image."));
    parser.addOption(fileOption);
    parser.addOption(interfaceOption);
    parser.addOption(updateOption);
    // Without an application object the parser cannot name the program.
    const QString helpText = parser.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("korvan"));

    // --help and --version are answered before any GUI object exists: QApplication needs a
    // display and ends the program without one. Qt's own options are not known yet, so the
    // arguments are judged only once QApplication has taken those out.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    parser.parse(arguments);
    if (parser.isSet(helpOption)) {
        std::fputs(qPrintable(helpText), stdout);
        return 0;
    }
    if (parser.isSet(versionOption)) {
        std::printf("korvan %s\n", KORVAN_VERSION);
        return 0;
    }

    QApplication app(argc, argv);
    SetApplicationIdentity();

    // Bad arguments end with status 2, as korvan-cli's do.
    if (!parser.parse(QApplication::arguments()) || !parser.positionalArguments().isEmpty()) {
        const QString error = parser.errorText().isEmpty() ? QStringLiteral("unexpected argument") : parser.errorText();
        std::fprintf(stderr, "korvan: %s\n%s", qPrintable(error), qPrintable(helpText));
        return 2;
    }

    std::error_code error;
    std::filesystem::path workdir = std::filesystem::current_path(error);
    if (parser.isSet(workdirOption))
        workdir = std::filesystem::path(QFile::encodeName(parser.value(workdirOption)).toStdString());
    if (!std::filesystem::is_directory(workdir, error)) {
        std::fprintf(stderr, "korvan: the working folder %s is not a folder\n", workdir.c_str());
        return 2;
    }
    workdir = std::filesystem::absolute(workdir, error);

    std::optional<std::filesystem::path> config;
    if (parser.isSet(configOption))
        config = std::filesystem::absolute(QFile::encodeName(parser.value(configOption)).toStdString(), error);
    const auto source = config ? CKorvanDlg::ConfigSource::File : CKorvanDlg::ConfigSource::Search;

    CQtDialogBackend backend;
    CHidRawBus hidBus;
    CKorvanApp::InitInstance(backend, hidBus, workdir, source, config, [&](CKorvanDlg& dlg) {
        if (parser.isSet(fileOption)) {
            const std::string interface = parser.value(interfaceOption).toStdString();
            const std::string file = std::filesystem::absolute(
                QFile::encodeName(parser.value(fileOption)).toStdString());
            const bool update = parser.isSet(updateOption);
            QTimer::singleShot(300, [&backend, &dlg, interface, file, update] {
                dlg.SelectInterface(interface);
                backend.AnswerNextFileDialog(file);
                dlg.OnBnClickedFile();
                if (update && dlg.CanUpdate())
                    dlg.OnBnClickedUpdateFirmware();
            });
        }
        RunQtDialog(backend, dlg);
    });
    return 0;
}
