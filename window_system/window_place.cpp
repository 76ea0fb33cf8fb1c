// SPDX-License-Identifier: GPL-3.0-or-later
#include "window_place.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cstddef>
#include <limits>

namespace orvalis::place {

namespace {

// How far `point` lies outside `area`, in pixels along each axis, squared and summed.
long long distance_squared(QPoint point, const QRect& area) {
    const long long dx = std::max({area.left() - point.x(), 0, point.x() - area.right()});
    const long long dy = std::max({area.top() - point.y(), 0, point.y() - area.bottom()});
    return dx * dx + dy * dy;
}

// The least distance between two rectangles' pixels, squared.
long long distance_squared(const QRect& a, const QRect& b) {
    const long long dx = std::max({b.left() - a.right(), 0, a.left() - b.right()});
    const long long dy = std::max({b.top() - a.bottom(), 0, a.top() - b.bottom()});
    return dx * dx + dy * dy;
}

bool leaves_a_grip(const QRect& title, std::span<const Screen> screens) {
    return std::any_of(screens.begin(), screens.end(), [&](const Screen& s) {
        const QRect on_screen = title & s.available;
        return on_screen.width() >= std::min(kGrip.width(), title.width()) &&
               on_screen.height() >= kGrip.height();
    });
}

// Which of `screens` (not empty) has its `area` nearest `target` by `distance`; the first of
// equals.
template <class Target, class Distance>
std::size_t nearest_screen(const Target& target, std::span<const Screen> screens,
                           const QRect Screen::*area, Distance distance) {
    std::size_t nearest = 0;
    long long best = std::numeric_limits<long long>::max();
    for (std::size_t i = 0; i < screens.size(); ++i) {
        const long long d = distance(target, screens[i].*area);
        if (d < best) {
            best = d;
            nearest = i;
        }
    }
    return nearest;
}

// `start` moved the least along one axis so that `length` pixels from it lie in
// [`low`, `high`]; `low` when they cannot.
int clamp_span(int start, int length, int low, int high) {
    return std::max(low, std::min(start, high - length + 1));
}

}  // namespace

QPoint to_logical(QPoint device, const Screen& screen) {
    const QPoint origin = screen.geometry.topLeft();
    return (device - origin) * (1.0 / screen.ratio) + origin;
}

QPoint to_device(QPoint logical, const Screen& screen) {
    const QPoint origin = screen.geometry.topLeft();
    return (logical - origin) * screen.ratio + origin;
}

QSize to_device(QSize logical, double ratio) { return logical * ratio; }

const Screen* screen_at(QPoint device, std::span<const Screen> screens) {
    if (screens.empty()) return nullptr;
    return &screens[nearest_screen(
        device, screens, &Screen::geometry,
        [](QPoint p, const QRect& a) { return distance_squared(p, a); })];
}

QPoint to_logical(QPoint device, std::span<const Screen> screens) {
    const Screen* screen = screen_at(device, screens);
    return screen != nullptr ? to_logical(device, *screen) : device;
}

QPoint reachable_place(QPoint place, QSize frame, std::span<const Screen> screens) {
    const QRect title(place, QSize(frame.width(), kTitleRows));
    return leaves_a_grip(title, screens) ? place : fully_on_screen(place, frame, screens);
}

QPoint fully_on_screen(QPoint place, QSize frame, std::span<const Screen> screens) {
    if (screens.empty()) return place;
    const QRect whole(place, frame);
    const Screen* nearest = &screens[nearest_screen(
        whole, screens, &Screen::available,
        [](const QRect& w, const QRect& a) { return distance_squared(w, a); })];
    const QRect& area = nearest->available;
    return {clamp_span(place.x(), frame.width(), area.left(), area.right()),
            clamp_span(place.y(), frame.height(), area.top(), area.bottom())};
}

Screen device_screen(const QScreen& screen) {
    Screen s{screen.geometry(), {}, screen.devicePixelRatio()};
    // Qt keeps a screen's top-left in the screen's pixels and divides the rest.
    s.geometry.setSize(to_device(screen.geometry().size(), s.ratio));
    s.available = QRect(to_device(screen.availableGeometry().topLeft(), s),
                        to_device(screen.availableGeometry().size(), s.ratio));
    return s;
}

std::vector<Screen> device_screens() {
    std::vector<Screen> screens;
    for (const QScreen* s : QGuiApplication::screens()) screens.push_back(device_screen(*s));
    return screens;
}

}  // namespace orvalis::place
