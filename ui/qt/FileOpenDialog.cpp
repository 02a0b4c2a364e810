// SPDX-License-Identifier: MIT
#include "FileOpenDialog.h"

#include "QtText.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace {

QString QtPattern(QString pattern)
{
    pattern = pattern.trimmed();
    return pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern;
}

// A description without its own trailing "(...)".
QString BareDescription(const QString& description)
{
    QString bare = description.trimmed();
    if (bare.endsWith(QLatin1Char(')'))) {
        const qsizetype open = bare.lastIndexOf(QLatin1Char('('));
        if (open > 0)
            bare = bare.left(open).trimmed();
    }
    return bare;
}

// "NAME does not exist. Create it?"; true when the operator agrees or the file exists.
bool ConfirmCreation(QWidget* parent, const QString& title, const QString& path)
{
    const QFileInfo info(path);
    if (info.exists())
        return true;
    const QString text =
        QStringLiteral("%1 does not exist. Create it?").arg(QDir::toNativeSeparators(info.absoluteFilePath()));
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
           QMessageBox::Yes;
}

class CFileOpenDialog : public QFileDialog {
public:
    CFileOpenDialog(QWidget* parent, bool createPrompt) : QFileDialog(parent), m_createPrompt(createPrompt) {}

    // Qt's own dialog asks before it closes, so that No leaves it open; the desktop's
    // dialog closes by itself, and the question comes after it (see RunFileOpenDialog).
    void accept() override
    {
        const QStringList files = selectedFiles();
        if (m_createPrompt && !files.isEmpty()) {
            if (!ConfirmCreation(this, windowTitle(), files.first()))
                return;
            m_confirmed = files.first();
        }
        QFileDialog::accept();
    }

    const QString& Confirmed() const { return m_confirmed; }

private:
    bool m_createPrompt;
    QString m_confirmed;
};

bool IsPattern(const std::string& text) { return text.find_first_of("*?;") != std::string::npos; }

} // namespace

QStringList ToQtNameFilters(const std::string& filter)
{
    const QStringList parts = ToQString(filter).split(QLatin1Char('|'));
    QStringList filters;
    // Pairs of description and patterns; an empty description ends the list ("||").
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].trimmed().isEmpty())
            break;
        QStringList patterns;
        for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts))
            if (!p.trimmed().isEmpty())
                patterns << QtPattern(p);
        if (patterns.isEmpty())
            continue;
        filters << BareDescription(parts[i]) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                       QLatin1Char(')');
    }
    return filters;
}

std::optional<std::string> RunFileOpenDialog(const FileOpenRequest& request, QWidget* parent)
{
    // The desktop's own dialog where the platform has one (the portal's under Flatpak or
    // Snap); Qt's where it has none.
    CFileOpenDialog dialog(parent, request.createPrompt);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(request.createPrompt ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    // Case-insensitive matching, so firmware named *.s19 or *.MOT shows too.
    dialog.setFilter(dialog.filter() & ~QDir::CaseSensitive);
    const QStringList filters = ToQtNameFilters(request.filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        dialog.selectNameFilter(filters.first());
    }
    // Pattern lists (as in "*.S19;*.mot") are what the filters already do; only a plain
    // name or extension is taken over.
    if (!request.defaultExt.empty() && !IsPattern(request.defaultExt))
        dialog.setDefaultSuffix(ToQString(request.defaultExt));
    if (!request.initialName.empty() && !IsPattern(request.initialName))
        dialog.selectFile(ToQString(request.initialName));

    for (;;) {
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        const QStringList files = dialog.selectedFiles();
        if (files.isEmpty())
            return std::nullopt;
        const QString chosen = files.first();
        // No to the question shows the dialog again, as Qt's own dialog stays open.
        if (request.createPrompt && chosen != dialog.Confirmed() &&
            !ConfirmCreation(parent, dialog.windowTitle(), chosen))
            continue;
        return QFile::encodeName(QFileInfo(chosen).absoluteFilePath()).toStdString();
    }
}
