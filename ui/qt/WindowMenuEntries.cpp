// SPDX-License-Identifier: MIT
#include "WindowMenuEntries.h"

#include "LogListWidget.h"
#include "QtText.h"
#include "ReplacingFile.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSettings>

namespace {

// Carries out the menu commands on the log and the configuration, and keeps the chosen
// configuration path in a per-user settings file. Copying and saving both take their text from the
// log list's KeptText. A path is stored only after the dialog has taken the file, and is checked
// again when it is read back.
constexpr const char* kConfigurationKey = "configuration/file";

// ~/.config/korvan/korvan.ini ($XDG_CONFIG_HOME), beside the configuration searched there.
#define KORVAN_SETTINGS(name) QSettings name(QSettings::IniFormat, QSettings::UserScope, "korvan", "korvan")

const CLogListWidget* Log(CQtDialogBackend& backend) { return backend.ControlAs<CLogListWidget>(IDC_LIST_LOG); }

} // namespace

void CopyLog(CQtDialogBackend& backend)
{
    if (const CLogListWidget* log = Log(backend))
        QGuiApplication::clipboard()->setText(ToQString(log->KeptText()));
}

bool SaveLog(CQtDialogBackend& backend)
{
    const CLogListWidget* log = Log(backend);
    if (!log)
        return false;
    const std::optional<std::string> path = backend.GetSaveFileName(QStringLiteral("Save log"),
                                                                    QStringLiteral("korvan-log.txt"));
    if (!path)
        return false;
    std::string problem;
    if (WriteFileReplacing(*path, log->KeptText(), 0644, true, CReplacingFile::Existing::Replace, &problem))
        return true;
    // Both values go into one arg() call, so a "%2" inside the path is not taken for a
    // placeholder.
    QMessageBox::warning(&backend.MainWindow(), QStringLiteral("korvan"),
                         QStringLiteral("The log could not be saved to %1: %2")
                             .arg(QFile::decodeName(QByteArray::fromStdString(*path)), ToQString(problem)));
    return false;
}

bool OpenConfigurationFile(CQtDialogBackend& backend, CKorvanDlg& dlg)
{
    // Asked before the file dialog opens, so the operator does not pick a file in vain.
    if (!dlg.CanOpenConfiguration())
        return false;
    const std::optional<std::string> path = backend.GetOpenFileName(
        {"Configuration Files (*.ini)|*.ini|All Files (*.*)|*.*||", "", "", false});
    if (!path || !dlg.OpenConfiguration(*path))
        return false;
    RememberConfiguration(*path);
    return true;
}

std::optional<std::filesystem::path> RememberedConfiguration()
{
    KORVAN_SETTINGS(settings);
    const QString file = settings.value(QLatin1String(kConfigurationKey)).toString();
    if (file.isEmpty())
        return std::nullopt;
    std::filesystem::path path(QFile::encodeName(file).toStdString());
    std::error_code error;
    // A relative path would depend on the folder of the next start. With the error code, a failed
    // file check counts as no file instead of throwing.
    if (!path.is_absolute() || !std::filesystem::is_regular_file(path, error))
        return std::nullopt;
    return path;
}

void RememberConfiguration(const std::filesystem::path& file)
{
    KORVAN_SETTINGS(settings);
    // decodeName here and encodeName in RememberedConfiguration are a pair; change them together
    // or the stored path may not lead back to the file.
    settings.setValue(QLatin1String(kConfigurationKey), QFile::decodeName(QByteArray::fromStdString(file.string())));
    settings.sync();
}
