// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window manager's state of a top-level X window, asked for the way a mapped window asks
// for it: a _NET_WM_STATE client message to the root window, which every window manager can
// grant and take back later. A state written into the window's property before it is mapped
// is one that some window managers keep for good, whatever the window asks for afterwards.
#include <QMargins>
#include <QPoint>
#include <QSize>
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

// The frame's margins the window manager gives the window, as the X server has them: nothing
// when `window` is not an X window or its window manager gives no extents.
std::optional<QMargins> x11_frame_margins(const QWidget& window);

// Where the window manager has put the window's frame, as the X server has it: the client's
// origin on the root window less the left and top frame extents. Nothing when `window` is not an
// X window or its window manager gives no extents.
std::optional<QPoint> x11_frame_top_left(const QWidget& window);

// Puts the frame of `window`, a native X window, at `frame_top_left` in the X screen's pixels:
// to the pixel, where Qt's logical coordinates at a device-pixel ratio above 1 reach only some.
// Before the window is mapped that is where the window manager frames it; after, a request to
// the window manager. `earlier_margins` stand in for the frame's when the window manager has
// not given them again yet (fluxbox, for a window mapped again). False, with nothing sent, when
// `window` is not an X window or its frame is needed and not known.
bool place_x11_frame(const QWidget& window, QPoint frame_top_left,
                     std::optional<QMargins> earlier_margins = std::nullopt);

// Asks for `window`, a native X window, to have `size` in the X screen's pixels, at whatever
// place the window manager holds it. False, with nothing sent, when it is not an X window.
bool resize_x11_window(const QWidget& window, QSize size);
