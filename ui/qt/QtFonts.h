// SPDX-License-Identifier: MIT
#pragma once
// Fonts of the templates and of SetControlFonts on the fonts this machine has. The
// Windows faces are asked for first; fontconfig and the fall-backs below supply a sans
// font of the same kind where they are missing.

#include "DialogBackend.h"
#include "DialogTemplate.h"

#include <QFont>

// A template's dialog font (its face and point size at 96 dpi).
QFont TemplateDialogFont(const DialogTemplate& dialog);
// A font as SetControlFonts describes it: a positive height is the cell height (ascent
// plus descent) in pixels, a negative one the em size, 0 keeps the size of `base`.
QFont FontFromSpec(const FontSpec& spec, const QFont& base);
// `font`, made smaller (down to three quarters of its size) until every word of `text`
// fits `width` pixels: a one-word label shows whole instead of being cut, where this
// machine's face is wider than the one the template was drawn with.
QFont FitWordsToWidth(const QFont& font, const QString& text, int width);
