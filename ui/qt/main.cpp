// korvan: the operator's dialog on Qt widgets.

#include "HidRaw.h"
#include "KorvanApp.h"
#include "QtDialogBackend.h"
#include "QtDialogFace.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QStringList>

#include <cstdio>
#include <filesystem>
#include <system_error>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("korvan"));
    QApplication::setWindowIcon(IconResource("korvan"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("UPS firmware update over RS232 and USB HID."));
    parser.addHelpOption();
    const QCommandLineOption workdirOption(
        QStringLiteral("workdir"),
        QStringLiteral("Working folder: where IAPConfigFile.ini is read and tmp.txt/tmp.bin are written "
                       "(default: the current directory)."),
        QStringLiteral("DIR"));
    parser.addOption(workdirOption);
    // Bad arguments end with status 2, as korvan-cli's do.
    if (!parser.parse(QApplication::arguments()) || !parser.positionalArguments().isEmpty()) {
        const QString error = parser.errorText().isEmpty() ? QStringLiteral("unexpected argument") : parser.errorText();
        std::fprintf(stderr, "korvan: %s\n%s", qPrintable(error), qPrintable(parser.helpText()));
        return 2;
    }
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);

    std::error_code error;
    std::filesystem::path workdir = std::filesystem::current_path(error);
    if (parser.isSet(workdirOption))
        workdir = std::filesystem::path(QFile::encodeName(parser.value(workdirOption)).toStdString());
    if (!std::filesystem::is_directory(workdir, error)) {
        std::fprintf(stderr, "korvan: the working folder %s is not a folder\n", workdir.c_str());
        return 2;
    }
    workdir = std::filesystem::absolute(workdir, error);

    CQtDialogBackend backend;
    CHidRawBus hidBus;
    CKorvanApp::InitInstance(backend, hidBus, workdir, [&](CKorvanDlg& dlg) { RunQtDialog(backend, dlg); });
    return 0;
}
