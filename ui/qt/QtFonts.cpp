// SPDX-License-Identifier: MIT
#include "QtFonts.h"

#include <QFontMetrics>
#include <QStringList>

#include <algorithm>

namespace {

// Sans faces tried after the asked-for one: metric twins of Arial first, then the face
// every Debian desktop has.
const QStringList kSansFallbacks{"Liberation Sans", "Arimo", "Arial", "DejaVu Sans"};

// The order of the list is the order of preference: the asked-for face, its close relative if
// there is one, then the fall-backs. The style hint applies when none of them is installed.
void SetFamilies(QFont& font, const char* face)
{
    QStringList families{QString::fromLatin1(face)};
    if (QString::fromLatin1(face) == QLatin1String("MS Sans Serif"))
        families << QStringLiteral("Microsoft Sans Serif");
    families << kSansFallbacks;
    font.setFamilies(families);
    font.setStyleHint(QFont::SansSerif);
}

// The largest pixel size whose cell (ascent + descent) fits the asked-for height.
int PixelSizeForCellHeight(QFont font, int cellHeight)
{
    // Starts at the cell height itself and steps down, as a cell is usually taller than its pixel
    // size. It ends at 1 even if that does not fit, so the result is a valid size for any positive
    // height.
    int size = cellHeight;
    for (; size > 1; --size) {
        font.setPixelSize(size);
        if (QFontMetrics(font).height() <= cellHeight)
            break;
    }
    return size;
}

} // namespace

QFont TemplateDialogFont(const DialogTemplate& dialog)
{
    QFont font;
    SetFamilies(font, dialog.fontFace);
    // Points to pixels at 96 dpi, with 36 added to round to the nearest: 8 points give 804 / 72,
    // which is 11.
    font.setPixelSize((dialog.fontPoints * 96 + 36) / 72);
    return font;
}

QFont FontFromSpec(const FontSpec& spec, const QFont& base)
{
    QFont font = base;
    // Face, weight and slant come before the size, because PixelSizeForCellHeight() measures the
    // font it is given.
    SetFamilies(font, spec.face.c_str());
    font.setWeight(static_cast<QFont::Weight>(spec.weight));
    font.setItalic(spec.italic);
    if (spec.height > 0)
        font.setPixelSize(PixelSizeForCellHeight(font, spec.height));
    else if (spec.height < 0)
        font.setPixelSize(-spec.height);
    return font;
}

QFont FitWordsToWidth(const QFont& font, const QString& text, int width)
{
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    auto widest = [&words](const QFont& f) {
        const QFontMetrics fm(f);
        int w = 0;
        for (const QString& word : words)
            w = std::max(w, fm.horizontalAdvance(word));
        return w;
    };
    QFont fitted = font;
    const int size = font.pixelSize();
    // A font sized in points reports -1 here and is returned unchanged, as is any font when there
    // are no words.
    if (size <= 0 || words.isEmpty())
        return fitted;
    // The lower bound is three quarters rounded up: from 13 the sizes 13, 12, 11 and 10 are tried.
    // If even the last is too wide, it is returned all the same.
    for (int s = size; s >= (size * 3 + 3) / 4; --s) {
        fitted.setPixelSize(s);
        if (widest(fitted) <= width)
            return fitted;
    }
    return fitted;
}
