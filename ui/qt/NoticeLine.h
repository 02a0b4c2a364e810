// SPDX-License-Identifier: MIT
#pragma once
// The operator's notice (COperatorNotice) on screen: one line in the free band between the
// template's group box and its log, so that no control of the template moves. Its action
// ("Open configuration…") is a link the operator can press without the window menu.

#include "OperatorNotice.h"

#include <QLabel>

class CNoticeLine {
public:
    explicit CNoticeLine(QWidget* window);

    void Take(const UpdateEvent& event);
    QLabel* Label() const { return m_label; }

private:
    void Show();

    QLabel* m_label; // owned by the window
    COperatorNotice m_notice;
};
