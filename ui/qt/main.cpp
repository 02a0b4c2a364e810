// SPDX-License-Identifier: MIT
// korvan: the operator's dialog on Qt widgets.

#include "AppIdentity.h"
#include "ConfigChoice.h"
#include "ConfigSearch.h"
#include "FleetUnits.h"
#include "HidRaw.h"
#include "LiveStatus.h"
#include "KorvanApp.h"
#include "KorvanVersion.h"
#include "LogFile.h"
#include "QtDialogBackend.h"
#include "QtDialogFace.h"
#include "ScriptedUpdate.h"
#include "SimulatedUps.h"
#include "StandardDescriptors.h"
#include "UpdateHistoryFile.h"
#include "WindowMenuEntries.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

bool IsSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

// The platform plug-in Qt will load: -platform NAME, else QT_QPA_PLATFORM; empty for the
// default.
QString NamedPlatform(const QStringList& arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if ((a == QLatin1String("-platform") || a == QLatin1String("--platform")) && i + 1 < arguments.size())
            return arguments[i + 1];
    }
    return QString::fromLocal8Bit(qgetenv("QT_QPA_PLATFORM"));
}

// Whether QApplication can start: without a display it aborts the program. The plug-ins
// that draw nowhere (offscreen, minimal, ...) need none.
bool CanShowWindows(const QStringList& arguments)
{
    if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY"))
        return true;
    const QString platform = NamedPlatform(arguments).section(QLatin1Char(':'), 0, 0);
    return !platform.isEmpty() && platform != QLatin1String("xcb") && !platform.startsWith(QLatin1String("wayland"));
}

// --simulate-ups takes its faults after '=' or none at all; the parser wants a value.
QStringList WithOptionalValues(QStringList arguments)
{
    for (QString& a : arguments)
        if (a == QLatin1String("--simulate-ups"))
            a += QLatin1Char('=');
    return arguments;
}

std::filesystem::path LocalPath(const QString& text) { return QFile::encodeName(text).toStdString(); }

} // namespace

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
                       "$XDG_CONFIG_HOME/korvan, then /etc/korvan, then the file \"Open configuration...\" took last."),
        QStringLiteral("FILE"));
    parser.addOption(configOption);
    // The demo (./run) presses the buttons the operator would press, in the open dialog.
    const QCommandLineOption fileOption(
        QStringLiteral("file"),
        QStringLiteral("Choose this firmware file with \"File\" once the dialog is open, for the interface "
                       "--interface selects (else the one shown)."),
        QStringLiteral("PATH"));
    const QCommandLineOption interfaceOption(QStringLiteral("interface"),
                                             QStringLiteral("Select this interface first (USB, COM1..COM30)."),
                                             QStringLiteral("NAME"));
    const QCommandLineOption updateOption(
        QStringLiteral("update"),
        QStringLiteral("Press \"Update Firmware\" after --file prepared the image for --interface (both needed), "
                       "and end the program when the update has ended, with the exit status of korvan-cli "
                       "(0 success, 1 failed, 2 bad arguments, 3 refused, 4 no link, 5 cancelled)."));
    const QCommandLineOption yesOption(
        QStringLiteral("yes"), QStringLiteral("Answer every message box with its default button without waiting."));
    const QCommandLineOption logOption(QStringLiteral("log"),
                                       QStringLiteral("Append every log line and message box, time-stamped, to FILE."),
                                       QStringLiteral("FILE"));
    const QCommandLineOption simulateOption(
        QStringLiteral("simulate-ups"),
        QString::fromStdString(SimulatedUpsHelp() + "\nWithout FAULTS: --simulate-ups alone."),
        QStringLiteral("FAULTS"));
    parser.addOption(fileOption);
    parser.addOption(interfaceOption);
    parser.addOption(updateOption);
    parser.addOption(yesOption);
    parser.addOption(logOption);
    parser.addOption(simulateOption);
    // Without an application object the parser cannot name the program.
    const QString helpText = parser.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("korvan"));

    // --help and --version are answered before any GUI object exists: QApplication needs a
    // display and ends the program without one. Qt's own options are not known yet, so the
    // arguments are judged only once QApplication has taken those out.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    parser.parse(WithOptionalValues(arguments));
    if (parser.isSet(helpOption)) {
        std::fputs(qPrintable(helpText), stdout);
        return 0;
    }
    if (parser.isSet(versionOption)) {
        std::printf("korvan %s\n", KORVAN_VERSION);
        return 0;
    }
    if (!CanShowWindows(arguments)) {
        std::fputs("korvan: needs a display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                   "korvan-cli does the same work without one\n",
                   stderr);
        return 1;
    }

    QApplication app(argc, argv);
    SetApplicationIdentity();

    // Bad arguments end with status 2, as korvan-cli's do.
    if (!parser.parse(WithOptionalValues(QApplication::arguments())) || !parser.positionalArguments().isEmpty()) {
        const QString error = parser.errorText().isEmpty() ? QStringLiteral("unexpected argument") : parser.errorText();
        std::fprintf(stderr, "korvan: %s\n%s", qPrintable(error), qPrintable(helpText));
        return 2;
    }

    // An empty value is a script's unset variable, not a request for the default.
    for (const QCommandLineOption* option :
         {&workdirOption, &configOption, &logOption, &fileOption, &interfaceOption}) {
        if (parser.isSet(*option) && parser.value(*option).isEmpty()) {
            std::fprintf(stderr, "korvan: --%s must not be empty\n", qPrintable(option->names().front()));
            return 2;
        }
    }

    std::optional<SimulatedUpsSpec> simulated;
    if (parser.isSet(simulateOption)) {
        std::string problem;
        simulated = ParseSimulatedUps(parser.value(simulateOption).toStdString(), problem);
        if (!simulated) {
            std::fprintf(stderr, "korvan: %s\n", problem.c_str());
            return 2;
        }
    }
    std::string logProblem;
    std::optional<CLogFile> log = parser.isSet(logOption)
                                      ? CLogFile::Open(LocalPath(parser.value(logOption)), logProblem)
                                      : std::nullopt;
    if (parser.isSet(logOption) && !log) {
        std::fprintf(stderr, "korvan: %s\n", logProblem.c_str());
        return 2;
    }

    std::error_code error;
    std::filesystem::path workdir = std::filesystem::current_path(error);
    if (parser.isSet(workdirOption))
        workdir = LocalPath(parser.value(workdirOption));
    if (!std::filesystem::is_directory(workdir, error)) {
        std::fprintf(stderr, "korvan: the working folder %s is not a folder\n", workdir.c_str());
        return 2;
    }
    workdir = std::filesystem::absolute(workdir, error);

    std::optional<std::filesystem::path> config;
    if (parser.isSet(configOption))
        config = std::filesystem::absolute(LocalPath(parser.value(configOption)), error);
    else if (!FindConfiguration(workdir, std::nullopt, "IAPConfigFile.ini").found)
        config = RememberedConfiguration(); // the operator's last choice, when nothing else is found

    // --file presses "File" in the open dialog (with the interface the dialog shows, unless
    // --interface names one); with --update the update follows, and its outcome is the program's.
    const bool update = parser.isSet(updateOption);
    // --update is for scripts: which UPS and which firmware are never guessed.
    const std::string updateLacks = !update                          ? std::string()
                                    : !parser.isSet(fileOption)      ? "--file FIRMWARE"
                                    : !parser.isSet(interfaceOption) ? "--interface USB|COM1..COM30"
                                                                     : std::string();
    const std::string interface = parser.value(interfaceOption).toStdString();
    ScriptedUpdateRequest request;
    request.interface = parser.isSet(interfaceOption) ? interface : std::string();
    if (parser.isSet(fileOption))
        request.file = std::filesystem::absolute(LocalPath(parser.value(fileOption)), error).string();
    request.prepareOnly = !update || !updateLacks.empty();
    CScriptedUpdate script(std::move(request));
    bool badArguments = false;

    // Declared before the dialog, which reports the end of an update to it as it closes.
    CUpdateHistory history;
    CQtDialogBackend backend;
    backend.AnswerBoxesWithDefault(parser.isSet(yesOption));
    bool logBroken = false;
    // How far an update is, for korvan-cli --status in a terminal; set up at the first press of
    // "Update Firmware", so that a dialog that never updates leaves no folder behind.
    CKorvanDlg* dialog = nullptr; // for the live status's notes, while the dialog is open
    std::optional<CLiveStatus> liveStatus;
    backend.SetEventObserver([&](const UpdateEvent& event) {
        script.Take(event);
        if (liveStatus)
            liveStatus->Take(event);
    });
    backend.SetTranscriptObserver([&](const std::string& line) {
        if (log && !logBroken && !log->WriteLine(line)) {
            logBroken = true;
            std::fprintf(stderr, "korvan: the log file can no longer be written: %s\n", std::strerror(errno));
        }
    });

    CHidRawBus hidraw;
    CHidUpsSim simulatedBus;
    IHidBus& hidBus = simulated ? static_cast<IHidBus&>(simulatedBus) : hidraw;
    CHidUps* ups = nullptr;

    CKorvanApp::InitInstance(backend, hidBus, workdir, ConfigSourceFor(config), config, [&](CKorvanDlg& dlg) {
        dialog = &dlg;
        dlg.SetUpdateJournal(&history);
        // At each press of "Update Firmware", before its handler. The simulated UPS joins the
        // bus at the first: it takes the record size and address form of the image prepared.
        // The live status is named after the interface the update is for.
        auto beforeUpdate = [&] {
            if (simulated && !ups)
                ups = &AddSimulatedUps(simulatedBus, *simulated, dlg);
            if (!liveStatus) {
                std::string line;
                LogLevel level = LogLevel::Info;
                std::optional<COwnFolder> folder = OpenLiveStatusForUpdate(line, level);
                if (!line.empty())
                    dlg.AppendLog(line, level);
                liveStatus.emplace(std::move(folder), std::string(), std::string(), [&](const std::string& problem) {
                    if (dialog)
                        dialog->AppendLog(problem, LogLevel::Warning);
                    else
                        std::fprintf(stderr, "korvan: %s\n", problem.c_str());
                });
            }
            const std::string interface = dlg.m_comboInterface.GetSelectedText();
            liveStatus->NameUnit(UnitNameFor(interface), std::string());
        };
        // Connected before the dialog's own handler, so it runs first.
        if (auto* button = backend.ControlAs<QPushButton>(IDC_BUTTON_UPDATE))
            QObject::connect(button, &QPushButton::clicked, button, beforeUpdate);
        // Said where the operator looks and where a script's caller does.
        auto refuse = [&](const std::string& line) {
            dlg.AppendLog(line, LogLevel::Error);
            std::fprintf(stderr, "korvan: %s\n", line.c_str());
            badArguments = true;
        };
        if (parser.isSet(fileOption) || update) {
            QTimer::singleShot(0, [&, beforeUpdate] {
                if (parser.isSet(interfaceOption) && !dlg.SelectInterface(interface)) {
                    refuse("There is no interface " + interface + ": choose USB or COM1..COM30");
                } else {
                    ScriptedFace face;
                    face.answerFileDialog = [&](const std::string& path) { backend.AnswerNextFileDialog(path); };
                    face.confirm = [&] { return ConfirmUpdate(backend); };
                    face.beforeUpdate = beforeUpdate;
                    if (parser.isSet(fileOption))
                        script.Run(dlg, face);
                    if (!updateLacks.empty())
                        refuse("--update needs " + updateLacks + ": nothing was sent to the UPS");
                }
                if (update)
                    backend.MainWindow().CloseNow();
            });
        }
        RunQtDialog(backend, dlg);
        dialog = nullptr;
    });
    const bool dumpFailed = ups && !simulated->dumpPath.empty() &&
                            !WriteFlashDump(*ups, CKorvanDlg::ActiveParams(), simulated->dumpPath);
    if (badArguments)
        return 2;
    if (!update)
        return dumpFailed ? 1 : 0;
    if (dumpFailed)
        script.Spoil();
    return ExitCodeOf(script.Status(false));
}
