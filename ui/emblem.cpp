// SPDX-License-Identifier: GPL-3.0-or-later
#include "emblem.h"

#include <QImageReader>
#include <QString>

namespace orvalis {

QPixmap emblem_pixmap(int size) {
    // Read as PNG and nothing else: left to guess, the reader would load every image plugin
    // to ask it first, and keep them in the meter's memory.
    QImageReader reader(QStringLiteral(":/orvalis/icons/orvalis-%1.png").arg(size), "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

QIcon emblem_icon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64}) icon.addPixmap(emblem_pixmap(size));
    return icon;
}

}  // namespace orvalis
