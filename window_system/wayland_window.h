// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Fixed-size windows on a Wayland compositor. A compositor may maximise or fullscreen a window
// whatever its size limits say (weston does, from its key binding and from the maximise button
// the toolkit's decorations always draw), and a client that acknowledges that state must then
// show the size it was given, or the compositor ends its connection. So on Wayland a fixed-size
// window leaves its largest size open, takes the size it is given, and asks for its normal state
// back at once; the compositor then gives it its own size again (fixed_window_place.h).
#include <QSize>

class QWidget;

namespace orvalis {

// Whether the application runs on Qt's Wayland platform.
bool on_wayland();

// setFixedSize(size) and the base size, the largest size left open on Wayland.
void set_fixed_window_size(QWidget& window, QSize size);

}  // namespace orvalis
