// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Stored colours are 0x00BBGGRR, red in the low byte; Qt wants red first.
#include <QColor>
#include <QRgb>

#include "settings.h"

namespace orvalis {

// The window classes and their helpers live in the global namespace.
inline QColor to_qcolor(Colour c) {
    return QColor(static_cast<int>(c & 0xFFu), static_cast<int>((c >> 8) & 0xFFu),
                  static_cast<int>((c >> 16) & 0xFFu));
}

// The same colour as an opaque pixel of a 32-bit image.
inline QRgb to_qrgb(Colour c) {
    return qRgb(static_cast<int>(c & 0xFFu), static_cast<int>((c >> 8) & 0xFFu),
                static_cast<int>((c >> 16) & 0xFFu));
}

inline Colour from_qcolor(const QColor& c) {
    return static_cast<Colour>(c.red()) | (static_cast<Colour>(c.green()) << 8) |
           (static_cast<Colour>(c.blue()) << 16);
}

}  // namespace orvalis
