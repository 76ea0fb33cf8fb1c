// SPDX-License-Identifier: GPL-3.0-or-later
#include "wayland_window.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace orvalis {

bool on_wayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

void set_fixed_window_size(QWidget& window, QSize size) {
    window.setFixedSize(size);
    // Above a device-pixel ratio of 1 Qt gives the X window a resize increment (one logical
    // pixel, rounded: 2 at 1.5), and a window manager that keeps to it (icewm) rounds the size
    // from the base size by it: the base is the size itself.
    window.setBaseSize(size);
    if (QWindow* native = window.windowHandle()) native->setBaseSize(size);  // not passed on
    if (on_wayland()) window.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

}  // namespace orvalis
