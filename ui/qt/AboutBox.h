// SPDX-License-Identifier: MIT
#pragma once
// The about box (template 100), built from its template.

#include <QIcon>
#include <QWidget>

class CAboutDlg {
public:
    CAboutDlg(QWidget* parent, QIcon icon) : m_parent(parent), m_icon(std::move(icon)) {}
    // Runs the box modally over its parent until OK (or Esc, or its close button).
    void DoModal();

private:
    QWidget* m_parent;
    QIcon m_icon;
};
