// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where a window's frame stands, in the one unit the program keeps: the X screen's pixels, as
// xwininfo and the window manager give them and as a settings file from another machine means
// them. Qt places windows in its own logical coordinates, the screen's pixels divided by the
// screen's device-pixel ratio (QT_SCALE_FACTOR, Xft.dpi); a screen's top-left is the same in
// both. The conversions here are Qt's own, so a logical point sent to the screen and read back
// comes home, and a stored place converted for Qt lands on the same screen pixel whenever Qt's
// whole logical pixels can reach it (at a ratio of 1 always; at 2 the even ones, at 1.5 two of
// every three).
//
// A stored place is kept whenever the user can still take the window by its title bar; only a
// place that leaves no grip on any screen moves, fully onto the screen nearest to it.
#include <QPoint>
#include <QRect>
#include <QSize>
#include <span>
#include <vector>

class QScreen;

namespace orvalis::place {

// One screen, in the X screen's pixels: its whole area, the part free of panels, and the
// device-pixel ratio Qt draws it at.
struct Screen {
    QRect geometry;
    QRect available;
    double ratio = 1.0;
};

// Between the screen's pixels and Qt's logical coordinates on `screen`, rounded as Qt rounds.
QPoint to_logical(QPoint device, const Screen& screen);
QPoint to_device(QPoint logical, const Screen& screen);
QSize to_device(QSize logical, double ratio);

// The screen holding `device`, or the nearest one; nullptr when there is none.
const Screen* screen_at(QPoint device, std::span<const Screen> screens);
// `device` in Qt's logical coordinates on that screen; unchanged without screens.
QPoint to_logical(QPoint device, std::span<const Screen> screens);

// The rows at the top of a frame that any window manager's title bar covers, and how much of
// them must lie on one screen for the window to be dragged by it.
inline constexpr int kTitleRows = 16;
inline constexpr QSize kGrip{24, 8};

// Where a frame of `frame` size stored at `place` opens: `place` itself while its title rows
// leave a grip on some screen's free area, otherwise fully_on_screen.
QPoint reachable_place(QPoint place, QSize frame, std::span<const Screen> screens);
// The place nearest to `place` with the frame fully on the free area of the screen nearest to
// it (the area's top-left when the frame is larger); `place` itself without screens.
QPoint fully_on_screen(QPoint place, QSize frame, std::span<const Screen> screens);

// A screen of the application, and all of them, from Qt's logical geometry back to the
// screen's pixels.
Screen device_screen(const QScreen& screen);
std::vector<Screen> device_screens();

}  // namespace orvalis::place
