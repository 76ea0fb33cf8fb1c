// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window manager's state of a top-level X window, asked for the way a mapped window asks
// for it: a _NET_WM_STATE client message to the root window, which every window manager can
// grant and take back later. A state written into the window's property before it is mapped
// is one that some window managers keep for good, whatever the window asks for afterwards.
#include <QPoint>
#include <optional>

class QWidget;
struct xcb_connection_t;

// The X connection that `window`, a top-level window with its native window, lives on; nullptr
// unless the application runs on Qt's X11 platform. (Other platforms can offer Qt's X11 interface
// without a connection, as offscreen does, or window ids that are no X windows.)
xcb_connection_t* x11_connection_of(const QWidget& window);

// Asks for _NET_WM_STATE_ABOVE to be added or removed. False, with nothing sent, when `window`
// is not a native X window of the X11 platform.
bool request_x11_above(const QWidget& window, bool above);

// Where the window manager has put the window's frame, as the X server has it: the client's
// origin on the root window less the left and top frame extents. Nothing when `window` is not an
// X window or its window manager gives no extents.
std::optional<QPoint> x11_frame_top_left(const QWidget& window);
