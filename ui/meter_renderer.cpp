// SPDX-License-Identifier: GPL-3.0-or-later
#include "meter_renderer.h"

#include <algorithm>

#include "colour.h"

using orvalis::Colour;
using orvalis::Level;

namespace {

constexpr Colour kBackground = 0x000000;
constexpr Colour kTickPen = 0xFFFFFF;
constexpr Colour kAmberLit = 0x02D8FD;
constexpr Colour kAmberDark = 0x002929;
constexpr Colour kRedLit = 0x0000FF;
constexpr Colour kRedDark = 0x000029;
constexpr Colour kMarkerPen = 0x3EFFFF;
constexpr Colour kDarkMask = 0x292929;  // the unlit main segment: the bar's colour AND this

constexpr QRect kBackgroundRect(QPoint(4, 38), QPoint(117, 315));  // right and bottom included
constexpr std::array<int, 3> kTickColumns = {26, 66, 92};
constexpr std::array<Level, 8> kMajorTicks = {1, 36, 73, 109, 146, 182, 219, 255};
constexpr std::array<Level, 6> kMinorTicks = {55, 91, 128, 164, 200, 237};
constexpr int kMajorTickLength = 6;  // x0 to x0 + 5
constexpr int kMinorTickInset = 2;   // x0 + 2 to x0 + 5

constexpr Level kAmberStart = 146;  // mark 4, with the yellow segment on
constexpr Level kRedStart = 219;    // mark 6; also where the main segment ends without amber

Level segment_start(const orvalis::Settings& settings) {
    return settings.yellow_segment ? kAmberStart : kRedStart;
}

Colour bar_colour(const orvalis::Settings& settings, orvalis::Channel channel) {
    switch (channel) {
        case orvalis::L:
            return settings.l_colour;
        case orvalis::R:
            return settings.r_colour;
        case orvalis::M:
            return settings.m_colour;
        case orvalis::S:
            return settings.s_colour;
    }
    return settings.l_colour;
}

}  // namespace

MeterRenderer::MeterRenderer(QSize client, const orvalis::Settings& settings)
    : settings_(settings),
      canvas_(client, QImage::Format_ARGB32_Premultiplied),
      visible_width_(client.width()),
      baseline_(client.height() - kBaselineAboveBottom),
      now_rows_(static_cast<std::size_t>(client.height())),
      before_rows_(now_rows_.size()) {
    canvas_.fill(Qt::transparent);
}

QRegion MeterRenderer::set_visible_width(int width) {
    QRegion changed;
    if (width > visible_width_) {
        const QRect strip(visible_width_, 0, width - visible_width_, canvas_.height());
        const int old_width = visible_width_;
        visible_width_ = width;
        fill(strip, 0);  // transparent: nothing was ever drawn there on the narrow window
        changed = strip & canvas_.rect();
        for (std::size_t c = 0; c < shown_.size(); ++c) {
            if (kBarX[c] + kBarWidth > old_width) shown_[c].reset();
        }
    }
    visible_width_ = width;
    return changed;
}

QRect MeterRenderer::draw_background() {
    fill(kBackgroundRect, to_qrgb(kBackground));
    for (int x0 : kTickColumns) draw_ticks(x0);
    shown_.fill(std::nullopt);
    return kBackgroundRect & QRect(0, 0, visible_width_, canvas_.height());
}

void MeterRenderer::draw_ticks(int x0) {
    const QRgb pen = to_qrgb(kTickPen);
    for (Level v : kMajorTicks) fill(QRect(x0, baseline_ - v, kMajorTickLength, 1), pen);
    for (Level v : kMinorTicks) {
        fill(QRect(x0 + kMinorTickInset, baseline_ - v, kMajorTickLength - kMinorTickInset, 1),
             pen);
    }
}

QRect MeterRenderer::draw_bar(Level level, int x, Colour colour, Colour dark_colour) {
    forget_column(x);
    Column look;
    look.bar = true;
    look.level = level;
    look.colour = colour;
    look.dark_colour = dark_colour;
    look.segment_start = segment_start(settings_);
    paint_column(x, look, std::nullopt);
    return QRect(x, baseline_ - kColumnTop, kBarWidth, kColumnTop) &
           QRect(0, 0, visible_width_, canvas_.height());
}

QRect MeterRenderer::draw_marker(int x, Level level) {
    forget_column(x);
    const QRect line(x, baseline_ - level, kBarWidth, 1);
    fill(line, to_qrgb(kMarkerPen));
    return line & QRect(0, 0, visible_width_, canvas_.height());
}

// A column drawn outside a frame no longer shows what the last frame left there.
void MeterRenderer::forget_column(int x) {
    for (std::size_t c = 0; c < shown_.size(); ++c) {
        if (kBarX[c] == x) shown_[c].reset();
    }
}

QRegion MeterRenderer::draw_frame(const orvalis::MeterFrame& frame) {
    const orvalis::Settings& settings = settings_;
    QRegion drawn;
    // Columns do not overlap, so drawing each column's bar and then its marker leaves the same
    // pixels as all the bars first and then the markers in their order.
    for (orvalis::Channel c : orvalis::kMarkerOrder) {
        Column now;
        now.bar = c == orvalis::L || c == orvalis::R || settings.show_ms;
        if (now.bar) {
            now.level = frame.level[c];
            now.colour = bar_colour(settings, c);
            now.dark_colour = now.colour & kDarkMask;
            now.segment_start = segment_start(settings);
        }
        if (frame.marker[c].drawn) now.marker = frame.marker[c];
        if (shown_[c] == now) continue;
        drawn += paint_column(kBarX[c], now, shown_[c]);
        shown_[c] = now;
    }
    return drawn;
}

void MeterRenderer::column_pixels(const Column& look, std::vector<QRgb>& rows) const {
    std::fill(rows.begin(), rows.end(), kLeftAsItWas);
    const int height = static_cast<int>(rows.size());
    // Levels from to to - 1: rows B - to to B - from - 1.
    auto levels = [&](Level from, Level to, Colour colour) {
        const int top = std::max(baseline_ - to, 0);
        const int bottom = std::min(baseline_ - from, height);
        if (top < bottom) std::fill(rows.begin() + top, rows.begin() + bottom, to_qrgb(colour));
    };
    if (look.bar) {
        // The main segment up to its start of yellow (or red), then the yellow segment and the
        // red one, each lit below the bar's top and dark above it.
        const Level a = std::clamp(look.level, 0, kColumnTop);
        const Level sigma = look.segment_start;
        const Level main_top = std::min(a, sigma);
        const Level amber_top = std::clamp(a, sigma, kRedStart);
        const Level red_top = std::clamp(a, kRedStart, kColumnTop);
        levels(0, main_top, look.colour);
        levels(main_top, sigma, look.dark_colour);
        levels(sigma, amber_top, kAmberLit);
        levels(amber_top, kRedStart, kAmberDark);
        levels(kRedStart, red_top, kRedLit);
        levels(red_top, kColumnTop, kRedDark);
    }
    const int marker_row = baseline_ - look.marker.level;
    if (look.marker.drawn && marker_row >= 0 && marker_row < height) {
        rows[static_cast<std::size_t>(marker_row)] = to_qrgb(kMarkerPen);
    }
}

// Every band and line spans the column's full width, so a row changes or not as a whole. The
// rows are worked out from what the column showed before, so a buffer writes, and sends to
// the screen, only the rows that change (a falling bar: two, not 256) and reads the canvas only
// where the column's past is unknown.
QRegion MeterRenderer::paint_column(int x, const Column& now, const std::optional<Column>& before) {
    const QRect visible = QRect(0, 0, visible_width_, canvas_.height()) & canvas_.rect();
    const int left = std::max(x, visible.left());
    const int right = std::min(x + kBarWidth - 1, visible.right());
    if (left > right) return {};

    column_pixels(now, now_rows_);
    if (before) column_pixels(*before, before_rows_);
    uchar* const bits = canvas_.bits();
    const qsizetype stride = canvas_.bytesPerLine();
    QRegion changed;
    int run_top = -1;
    int run_bottom = -1;
    for (int y = visible.top(); y <= visible.bottom(); ++y) {
        const auto row = static_cast<std::size_t>(y);
        const QRgb pixel = now_rows_[row];
        if (pixel == kLeftAsItWas) continue;
        auto* const line = reinterpret_cast<QRgb*>(bits + y * stride);
        const QRgb shown = before ? before_rows_[row] : kLeftAsItWas;
        const bool same = shown != kLeftAsItWas
                              ? shown == pixel
                              : std::all_of(line + left, line + right + 1,
                                            [pixel](QRgb p) { return p == pixel; });
        if (same) continue;
        std::fill(line + left, line + right + 1, pixel);
        if (y != run_bottom + 1) {
            if (run_top >= 0)
                changed += QRect(left, run_top, right - left + 1, run_bottom - run_top + 1);
            run_top = y;
        }
        run_bottom = y;
    }
    if (run_top >= 0) changed += QRect(left, run_top, right - left + 1, run_bottom - run_top + 1);
    return changed;
}

void MeterRenderer::fill(QRect rect, QRgb pixel) {
    const QRect r = rect & QRect(0, 0, visible_width_, canvas_.height()) & canvas_.rect();
    if (r.isEmpty()) return;
    uchar* const bits = canvas_.bits();
    const qsizetype stride = canvas_.bytesPerLine();
    for (int y = r.top(); y <= r.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(bits + y * stride);
        std::fill(line + r.left(), line + r.right() + 1, pixel);
    }
}
