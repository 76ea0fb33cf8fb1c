// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The place and the fixed size of a top-level window that keeps both itself: the meter window and
// the settings dialog. The place is the frame's top-left in the X screen's pixels (window_place.h),
// put to the pixel before a showing, moved only when it would leave the title bar out of reach,
// and kept as the window's own: never one a window manager gave it while maximised, made full
// screen or otherwise off its size.
//
// Some window managers enlarge a window whatever its size hints say (fluxbox maximises it, one
// direction after the other; icewm and fluxbox make it full screen; weston maximises it from a
// title double click without any state the toolkit would see), and the window's layout has one
// geometry: so it gives up the state and asks for its size back, and the window manager puts it
// back where it was.
//
// Where the window manager gives no frame extents (weston with Xwayland), the place is followed
// from the frame's moves (X11PlaceFollower), and the frame's margins are those weston drew around
// the client: as far to the left and top as it moved the client from the place it was put at, as
// far to the right and bottom as to the left.
#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

#include "x11_window_state.h"

class QWidget;

namespace orvalis {

class FixedWindowPlace : public QObject {
  public:
    // Made by `window` (a top-level one, which it watches) at `size`, in Qt's logical pixels.
    FixedWindowPlace(QWidget& window, QSize size);

    // The one `window` made, if it made one.
    static const FixedWindowPlace* of(const QWidget& window);

    // The window's own size, taken now and again after any change the window manager makes.
    void set_size(QSize size);
    QSize size() const { return size_; }

    // Before a showing: the frame at `place`, or where the rule of reach moves it, in the X
    // screen's pixels; where it is put.
    QPoint open_at(QPoint place);
    // Before a showing: the frame centred on `area` (Qt's logical pixels) with `margins` around
    // the client (the X screen's pixels; what another window of the same window manager has,
    // as the frame is not known before the window is framed).
    void open_centred(const QRect& area, std::optional<QMargins> margins);
    // The window system has shown the window (its first expose of a showing).
    void shown();

    // The frame's margins, the X screen's pixels: the window manager's extents, or weston's
    // frame; nothing where neither is known.
    std::optional<QMargins> frame_margins() const;
    // At a closing: the place to keep, the X screen's pixels: the frame's own place, not an
    // enlarged one; `unknown` where the window system tells nothing of it (Wayland). The frame's
    // margins are kept too, for the next showing.
    QPoint place_to_keep(QPoint unknown);
    // Maximised, full-screen or otherwise off its own size.
    bool enlarged() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    void put_at(QPoint where);
    void keep_size();
    void note_own_place();
    void fit_framed_window();
    QPoint frame_place() const;  // where the frame is now, the X screen's pixels

    QWidget& window_;
    QSize size_;
    bool shown_ = false;  // shown at least once
    // The place the window was last put at, the X screen's pixels: the follower starts there at
    // the first expose of a showing.
    QPoint placed_at_;
    bool follow_ = false;
    X11PlaceFollower follower_;
    // The frame's last place at the window's own size and in no enlarged state: where it goes
    // back to when a window manager enlarges it, and what is kept then.
    std::optional<QPoint> own_place_;
    std::optional<QMargins> last_margins_;  // the frame's at the last look, for the next showing
    bool note_queued_ = false;
    bool fit_once_framed_ = false;  // moved onto the screen from a place out of reach
};

}  // namespace orvalis
