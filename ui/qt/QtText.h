// SPDX-License-Identifier: MIT
#pragma once
// The dialog's texts are byte strings; the widgets show them as UTF-8, the encoding of
// Linux file names and terminals.

#include <QByteArray>
#include <QString>

#include <string>

inline QString ToQString(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline QString ToQString(const char* text) { return QString::fromUtf8(text); }
inline std::string ToStdString(const QString& text) { return text.toUtf8().toStdString(); }
inline QByteArray ToBytes(const std::string& text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string ToStdString(const QByteArray& bytes) { return bytes.toStdString(); }
