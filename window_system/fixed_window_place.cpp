// SPDX-License-Identifier: GPL-3.0-or-later
#include "fixed_window_place.h"

#include <QEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QWidget>
#include <vector>

#include "wayland_window.h"
#include "window_place.h"

namespace orvalis {

namespace {

constexpr Qt::WindowStates kEnlargedStates = Qt::WindowMaximized | Qt::WindowFullScreen;

}  // namespace

FixedWindowPlace::FixedWindowPlace(QWidget& window, QSize size)
    : QObject(&window), window_(window), size_(size) {
    set_fixed_window_size(window_, size_);
    window_.installEventFilter(this);
}

const FixedWindowPlace* FixedWindowPlace::of(const QWidget& window) {
    for (const QObject* child : window.children()) {
        if (const auto* place = dynamic_cast<const FixedWindowPlace*>(child)) return place;
    }
    return nullptr;
}

void FixedWindowPlace::set_size(QSize size) {
    size_ = size;
    // Qt asks for the new size at its own idea of the place, in whole logical pixels: above a
    // ratio of 1 those skip some of the screen's, so the frame is put back on its pixel.
    const bool scaled = shown_ && window_.devicePixelRatioF() != 1.0;
    const std::optional<QPoint> frame = scaled ? x11_frame_top_left(window_) : std::nullopt;
    set_fixed_window_size(window_, size);
    if (frame) place_x11_frame(window_, *frame);
}

QPoint FixedWindowPlace::open_at(QPoint place) {
    const std::vector<place::Screen> screens = place::device_screens();
    // The frame is not known before the window manager has framed the window: the margins it
    // had at its last showing, or the toolkit's idea of them, or a title bar's rows stand in.
    const QSize client = place::to_device(window_.size(), window_.devicePixelRatioF());
    const std::optional<QMargins> margins = last_margins_ ? last_margins_ : frame_margins();
    const QSize frame = margins ? client.grownBy(*margins) : client + QSize(0, place::kTitleRows);
    const QPoint where = place::reachable_place(place, frame, screens);
    const QPoint logical = place::to_logical(where, screens);
    // Weston takes the place of a window it maps again from the request of it since it was last
    // unmapped, and places the window as it likes without one: the toolkit sends none for a place
    // it believes the window at already (weston tells it nothing of its moves).
    if (shown_ && window_.pos() == logical && !x11_gives_frame_extents(window_)) {
        window_.move(logical + QPoint(1, 0));
    }
    window_.move(logical);
    fit_once_framed_ = where != place;
    put_at(where);
    // To the pixel, also where the logical ones skip it. Before the first showing the window
    // manager frames the window there; not where it gives no frame extents: weston never places
    // the frame of a window moved that way before it is mapped. At a later showing, once the
    // window is shown: the toolkit's own request of the place comes with the showing.
    if (!shown_) {
        if (x11_gives_frame_extents(window_)) place_x11_frame(window_, where);
    } else if (last_margins_) {
        QMetaObject::invokeMethod(
            this, [this, where] { place_x11_frame(window_, where, last_margins_); },
            Qt::QueuedConnection);
    }
    return where;
}

void FixedWindowPlace::open_centred(const QRect& area, std::optional<QMargins> margins) {
    const double ratio = window_.devicePixelRatioF();
    const QSize around =
        margins
            ? QSize(margins->left() + margins->right(), margins->top() + margins->bottom()) / ratio
            : QSize();
    const QSize outer = window_.size() + around;
    window_.move(area.x() + (area.width() - outer.width()) / 2,
                 area.y() + (area.height() - outer.height()) / 2);
    put_at(place::to_device(window_.pos(), place::device_screen(*window_.screen())));
}

void FixedWindowPlace::put_at(QPoint where) {
    placed_at_ = where;
    own_place_ = where;
    follow_ = true;
    // The window system's requests to show the window again arrive as expose events of the
    // native window.
    window_.winId();
    set_fixed_window_size(window_, size_);  // the native window's hints made with it
}

void FixedWindowPlace::shown() {
    shown_ = true;
    if (follow_) {
        follow_ = false;
        follower_.start(window_, placed_at_);
    }
    if (fit_once_framed_) fit_framed_window();
}

// A window brought back onto the screen lies fully on it once its real frame is known: at its
// first showing, or at a move after, when the window manager gives its frame extents late.
void FixedWindowPlace::fit_framed_window() {
    const std::optional<QMargins> margins = x11_frame_margins(window_);
    if (!margins || !own_place_) return;
    fit_once_framed_ = false;
    const QSize frame =
        place::to_device(window_.size(), window_.devicePixelRatioF()).grownBy(*margins);
    const QPoint fit = place::fully_on_screen(*own_place_, frame, place::device_screens());
    if (fit != *own_place_ && place_x11_frame(window_, fit)) own_place_ = fit;
}

std::optional<QMargins> FixedWindowPlace::frame_margins() const {
    if (const std::optional<QMargins> extents = x11_frame_margins(window_)) return extents;
    if (follower_.placed()) {
        if (const std::optional<QPoint> client = x11_client_origin(window_)) {
            const QPoint drawn = *client - *follower_.place();
            return QMargins(drawn.x(), drawn.y(), drawn.x(), drawn.x());
        }
    }
    const QRect outer = window_.frameGeometry();
    const QRect inner = window_.geometry();
    const QMargins qt_margins(inner.left() - outer.left(), inner.top() - outer.top(),
                              outer.right() - inner.right(), outer.bottom() - inner.bottom());
    if (qt_margins.isNull()) return std::nullopt;
    return qt_margins * window_.devicePixelRatioF();
}

// The X server's answer, not the toolkit's: a window manager can tell the toolkit a place the
// frame is not at (icewm did for a window mapped above the others, and for a dialog mapped
// again), and a place kept wrong creeps at every showing.
QPoint FixedWindowPlace::frame_place() const {
    if (const std::optional<QPoint> frame = x11_frame_top_left(window_)) return *frame;
    if (const std::optional<QPoint> followed = follower_.place()) return *followed;
    return place::to_device(window_.pos(), place::device_screen(*window_.screen()));
}

QPoint FixedWindowPlace::place_to_keep(QPoint unknown) {
    last_margins_ = x11_frame_margins(window_);
    // A Wayland compositor tells a client nothing of where its window is.
    if (on_wayland()) return unknown;
    // An enlarged place is the window manager's, not the window's.
    return enlarged() && own_place_ ? *own_place_ : frame_place();
}

bool FixedWindowPlace::enlarged() const {
    return (window_.windowState() & kEnlargedStates) || window_.size() != size_;
}

// Queued, so that the window manager's whole change (place, size, state) has arrived before the
// window acts on it.
bool FixedWindowPlace::eventFilter(QObject* watched, QEvent* e) {
    if (watched != &window_) return false;
    switch (e->type()) {
        case QEvent::Resize:
            if (static_cast<QResizeEvent*>(e)->size() != size_) {
                QMetaObject::invokeMethod(this, &FixedWindowPlace::keep_size, Qt::QueuedConnection);
            }
            break;
        case QEvent::WindowStateChange:
            // On Wayland the maximised size's resize brings keep_size once: a second call would
            // give the window its own size while the compositor still holds it maximised, which
            // ends the connection.
            if (!on_wayland() && (window_.windowState() & kEnlargedStates)) {
                QMetaObject::invokeMethod(this, &FixedWindowPlace::keep_size, Qt::QueuedConnection);
            }
            break;
        case QEvent::Move:
            if (!note_queued_) {
                note_queued_ = true;
                QMetaObject::invokeMethod(this, &FixedWindowPlace::note_own_place,
                                          Qt::QueuedConnection);
            }
            break;
        default:
            break;
    }
    return false;
}

// A maximised window gives up the state, and the window manager puts it back where it was before;
// a window resized otherwise asks for its size alone, and to be no longer maximised, for a window
// manager that maximises without saying so. (Qt's resize would ask for the place too, as Qt last
// heard of it: the maximised one.)
void FixedWindowPlace::keep_size() {
    if (window_.windowState() & kEnlargedStates) {
        window_.setWindowState(window_.windowState() & ~kEnlargedStates);
        // The window manager's restore brings a resize of its own; a Wayland compositor gives the
        // size back with the normal state, and a size of the window's own before that would not
        // be the one the state it has taken asks for.
        return;
    }
    if (!enlarged()) return;
    request_x11_unmaximised(window_);
    if (!resize_x11_window(window_, place::to_device(size_, window_.devicePixelRatioF()))) {
        window_.resize(size_);
    }
}

void FixedWindowPlace::note_own_place() {
    note_queued_ = false;
    if (!enlarged()) own_place_ = frame_place();
    if (fit_once_framed_ && shown_) fit_framed_window();
}

}  // namespace orvalis
