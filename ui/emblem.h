// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's emblem, drawn at one of the sizes it is shown in: 16, 32, 40, 48 or 64 pixels.
#include <QIcon>
#include <QPixmap>

namespace orvalis {

QPixmap emblem_pixmap(int size);
// Every size, for the windows' icon.
QIcon emblem_icon();

}  // namespace orvalis
