// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window manager's state of a top-level X window, asked for the way a mapped window asks
// for it: a _NET_WM_STATE client message to the root window, which every window manager can
// grant and take back later. A state written into the window's property before it is mapped
// is one that some window managers keep for good, whatever the window asks for afterwards.
#include <QAbstractNativeEventFilter>
#include <QMargins>
#include <QPoint>
#include <QSize>
#include <cstdint>
#include <optional>

class QWidget;
struct xcb_connection_t;

namespace orvalis {

// The X connection that `window`, a top-level window with its native window, lives on; nullptr
// unless the application runs on Qt's X11 platform. (Other platforms can offer Qt's X11 interface
// without a connection, as offscreen does, or window ids that are no X windows.)
xcb_connection_t* x11_connection_of(const QWidget& window);

// Asks for _NET_WM_STATE_ABOVE to be added or removed. False, with nothing sent, when `window`
// is not a native X window of the X11 platform.
bool request_x11_above(const QWidget& window, bool above);

// Asks for both maximised states, _NET_WM_STATE_MAXIMIZED_VERT and _HORZ, to be removed: also of
// a window manager that maximises a window without saying so in its state (weston's title double
// click), which takes it back the same way. False, with nothing sent, when `window` is not a
// native X window of the X11 platform.
bool request_x11_unmaximised(const QWidget& window);

// Where the X server has the window's client area on the root window; nothing when `window` is
// not an X window.
std::optional<QPoint> x11_client_origin(const QWidget& window);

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

// Whether the window manager of `window`'s X screen can keep a window above the others: it
// lists _NET_WM_STATE_ABOVE in the root window's _NET_SUPPORTED (weston, for one, does not).
// False when `window` is not an X window.
bool x11_keeps_windows_above(const QWidget& window);

// Whether the window manager of `window`'s X screen gives windows their frame extents: it lists
// _NET_FRAME_EXTENTS in the root window's _NET_SUPPORTED (weston, for one, does not). Known
// before the window is framed. False when `window` is not an X window.
bool x11_gives_frame_extents(const QWidget& window);

// The place of a window whose window manager gives no frame extents (weston with Xwayland), in
// the X server's pixels: the place it was put at, moved as far as the window manager has moved
// the frame it put the window in since it placed it there. Such a window manager tells the
// toolkit nothing of a move, so the toolkit's idea of the place stays where it was put; and the
// frame's own origin includes what the window manager draws around the window (weston: a
// shadow), so it is no place to put a window at either. Weston makes the frame at the root
// window's origin and places it later, once the window has shown its first picture: the frame's
// first move from there is the placement, every later one the user's.
class X11PlaceFollower : public QAbstractNativeEventFilter {
  public:
    X11PlaceFollower() = default;
    ~X11PlaceFollower() override;
    X11PlaceFollower(const X11PlaceFollower&) = delete;
    X11PlaceFollower& operator=(const X11PlaceFollower&) = delete;

    // Once `window` is shown (its first expose), put at `place`; again at each new showing.
    void start(const QWidget& window, QPoint place);
    // Nothing before start, or when `window` is not an X window. Before the window manager has
    // placed the frame, `place` itself.
    std::optional<QPoint> place() const;
    // Whether the window manager has placed the frame since start.
    bool placed() const;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

  private:
    void stop();

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t frame_ = 0;  // the window's parent, the window manager's frame
    QPoint place_;
    std::optional<QPoint> placed_frame_;  // the frame's origin once placed
    QPoint frame_now_;
};

}  // namespace orvalis
