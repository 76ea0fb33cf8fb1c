// SPDX-License-Identifier: GPL-3.0-or-later
#include "fonts.h"

#include <QString>

namespace orvalis {

void install_font_substitutes() {
    // Liberation Sans keeps Arial's metrics, so captions sized for the originals still fit.
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
}

QFont pixel_font(int pixels, const char* family, bool bold) {
    QFont f(QString::fromLatin1(family));
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

}  // namespace orvalis
