// SPDX-License-Identifier: MIT
#pragma once
// Widgets for the controls of a dialog template, placed by its dialog units.

#include "DialogTemplate.h"

#include <QIcon>
#include <QRect>
#include <QWidget>

#include <span>
#include <vector>

// The control's rectangle in pixels.
QRect TemplateRect(const ControlTemplate& control);
QSize TemplateSize(const DialogTemplate& dialog);

struct TemplateWidget {
    const ControlTemplate* control;
    QWidget* widget;
};

// One widget per control, of its kind, with its text, style and initial state, placed by
// the template, in the template's z-order and tab order: earlier controls lie on top of
// later ones (so a group box stays behind what it frames) and the tab-stop controls are
// reached in template order. `icon` is what an icon control shows.
std::vector<TemplateWidget> BuildTemplateControls(std::span<const ControlTemplate> controls, QWidget* parent,
                                                  const QIcon& icon);

// Places the widget by the template. A combo box's height is its list's: the field itself
// is as high as its font needs, the list below it fills the rest.
void PlaceTemplateControl(QWidget* widget, const ControlTemplate& control);
