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
    return settings.amber ? kAmberStart : kRedStart;
}

Colour bar_colour(const orvalis::Settings& settings, orvalis::Channel channel) {
    switch (channel) {
        case orvalis::L:
            return settings.Acolor;
        case orvalis::R:
            return settings.Bcolor;
        case orvalis::M:
            return settings.Mcolor;
        case orvalis::S:
            return settings.Scolor;
    }
    return settings.Acolor;
}

}  // namespace

MeterRenderer::MeterRenderer(QSize client, const orvalis::Settings& settings)
    : settings_(settings),
      canvas_(client, QImage::Format_ARGB32_Premultiplied),
      visible_width_(client.width()),
      stored_baseline_(client.height() - kBaselineAboveBottom),
      column_before_(static_cast<std::size_t>(client.height())),
      column_after_(column_before_.size()) {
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
    for (Level v : kMajorTicks) fill(QRect(x0, stored_baseline_ - v, kMajorTickLength, 1), pen);
    for (Level v : kMinorTicks) {
        fill(QRect(x0 + kMinorTickInset, stored_baseline_ - v, kMajorTickLength - kMinorTickInset,
                   1),
             pen);
    }
}

QRect MeterRenderer::draw_bar(Level level, int x, Colour colour, Colour dark_colour) {
    const Level a = std::clamp(level, 0, kColumnTop);
    const Level sigma = segment_start(settings_);
    QRect drawn;
    if (a < sigma) {
        drawn |= fill_band(x, 0, a, colour);
        drawn |= fill_band(x, a, sigma, dark_colour);
        drawn |= fill_band(x, sigma, kRedStart, kAmberDark);
        drawn |= fill_band(x, kRedStart, kColumnTop, kRedDark);
    } else if (a < kRedStart) {
        drawn |= fill_band(x, 0, sigma, colour);
        drawn |= fill_band(x, sigma, a, kAmberLit);
        drawn |= fill_band(x, a, kRedStart, kAmberDark);
        drawn |= fill_band(x, kRedStart, kColumnTop, kRedDark);
    } else {
        drawn |= fill_band(x, 0, sigma, colour);
        drawn |= fill_band(x, sigma, kRedStart, kAmberLit);
        drawn |= fill_band(x, kRedStart, a, kRedLit);
        drawn |= fill_band(x, a, kColumnTop, kRedDark);
    }
    return drawn;
}

QRect MeterRenderer::draw_marker(int x, Level level) {
    const QRect line(x, stored_baseline_ - level, kBarWidth, 1);
    fill(line, to_qrgb(kMarkerPen));
    return line & QRect(0, 0, visible_width_, canvas_.height());
}

QRegion MeterRenderer::draw_frame(const orvalis::MeterFrame& frame) {
    const orvalis::Settings& settings = settings_;
    QRegion drawn;
    // Columns do not overlap, so drawing each column's bar and then its marker leaves the same
    // pixels as all the bars first and then the markers in their order.
    for (orvalis::Channel c : orvalis::kMarkerOrder) {
        Column now;
        now.bar = c == orvalis::L || c == orvalis::R || settings.showMS;
        if (now.bar) {
            now.level = frame.level[c];
            now.colour = bar_colour(settings, c);
            now.segment_start = segment_start(settings);
        }
        if (frame.marker[c].drawn) now.marker = frame.marker[c];
        if (shown_[c] == now) continue;

        const int x = kBarX[c];
        read_column(x, column_before_);
        if (now.bar) draw_bar(now.level, x, now.colour, now.colour & kDarkMask);
        if (now.marker.drawn) draw_marker(x, now.marker.level);
        shown_[c] = now;
        read_column(x, column_after_);
        drawn += changed_rows(x);
    }
    return drawn;
}

// Every band and line spans the column's full width, so a row changed or did not as a whole.
// Only the changed rows go to the screen: a falling bar is two rows a buffer, not 256.
QRegion MeterRenderer::changed_rows(int x) const {
    QRegion changed;
    int run_start = -1;
    const int rows = canvas_.height();
    for (int y = 0; y <= rows; ++y) {
        const auto row = static_cast<std::size_t>(y);
        const bool differs = y < rows && column_after_[row] != column_before_[row];
        if (differs && run_start < 0) run_start = y;
        if (!differs && run_start >= 0) {
            changed += QRect(x, run_start, kBarWidth, y - run_start);
            run_start = -1;
        }
    }
    return changed;
}

void MeterRenderer::read_column(int x, std::vector<QRgb>& column) const {
    const uchar* const bits = canvas_.constBits();
    const qsizetype stride = canvas_.bytesPerLine();
    for (std::size_t y = 0; y < column.size(); ++y) {
        column[y] = reinterpret_cast<const QRgb*>(bits + static_cast<qsizetype>(y) * stride)[x];
    }
}

QRect MeterRenderer::fill_band(int x, Level from, Level to, Colour colour) {
    if (to <= from) return {};
    const int baseline = bar_baseline();
    const QRect band(x, baseline - to, kBarWidth, to - from);  // rows B - to to B - from - 1
    fill(band, to_qrgb(colour));
    return band & QRect(0, 0, visible_width_, canvas_.height());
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
