#pragma once
// The about box, built from its template.

#include <QIcon>
#include <QWidget>

// Runs the about box modally over `parent` until OK (or Esc, or its close button).
void RunAboutBox(QWidget* parent, const QIcon& icon);
