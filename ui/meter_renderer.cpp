// SPDX-License-Identifier: GPL-3.0-or-later
#include "meter_renderer.h"

#include <algorithm>

#include "colour.h"

namespace orvalis {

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

Level segment_start(const Settings& settings) {
    return settings.yellow_segment ? kAmberStart : kRedStart;
}

Colour bar_colour(const Settings& settings, Channel channel) {
    switch (channel) {
        case L:
            return settings.l_colour;
        case R:
            return settings.r_colour;
        case M:
            return settings.m_colour;
        case S:
            return settings.s_colour;
    }
    return settings.l_colour;
}

}  // namespace

MeterRenderer::MeterRenderer(QSize client, const Settings& settings)
    : settings_(settings),
      canvas_(client, QImage::Format_ARGB32_Premultiplied),
      visible_width_(client.width()),
      baseline_(client.height() - kBaselineAboveBottom) {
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

QRegion MeterRenderer::draw_frame(const MeterFrame& frame) {
    const Settings& settings = settings_;
    QRegion drawn;
    // Columns do not overlap, so drawing each column's bar and then its marker leaves the same
    // pixels as all the bars first and then the markers in their order.
    for (Channel c : kMarkerOrder) {
        Column now;
        now.bar = c == L || c == R || settings.show_ms;
        if (now.bar) {
            now.level = frame.level[c];
            now.colour = bar_colour(settings, c);
            now.dark_colour = now.colour & kDarkMask;
            now.segment_start = segment_start(settings);
        }
        if (frame.marker[c].drawn) now.marker = frame.marker[c];
        const ColumnRuns runs = column_runs(now);
        if (shown_[c] == runs) continue;
        paint_column(kBarX[c], runs, shown_[c] ? &*shown_[c] : nullptr, drawn);
        shown_[c] = runs;
    }
    return drawn;
}

MeterRenderer::ColumnRuns MeterRenderer::column_runs(const Column& look) const {
    // Where each band ends and its pixel, top to bottom. Level v is row B - v.
    std::array<Run, 7> bands{};
    std::size_t count = 0;
    if (look.bar) {
        // The red segment, dark above the bar's top and lit below it, then the yellow one from
        // the red's start down to the main segment's end (its start of yellow, or of red), then
        // the main segment in the bar's own colours.
        const Level bar_top = std::clamp(look.level, 0, kColumnTop);
        const Level main_end = look.segment_start;
        const Level main_top = std::min(bar_top, main_end);
        const Level amber_top = std::clamp(bar_top, main_end, kRedStart);
        const Level red_top = std::clamp(bar_top, kRedStart, kColumnTop);
        bands = {{{baseline_ - kColumnTop, kLeftAsItWas},
                  {baseline_ - red_top, to_qrgb(kRedDark)},
                  {baseline_ - kRedStart, to_qrgb(kRedLit)},
                  {baseline_ - amber_top, to_qrgb(kAmberDark)},
                  {baseline_ - main_end, to_qrgb(kAmberLit)},
                  {baseline_ - main_top, to_qrgb(look.dark_colour)},
                  {baseline_, to_qrgb(look.colour)}}};
        count = bands.size();
    }
    const int height = canvas_.height();
    const int marker_row = look.marker.drawn ? baseline_ - look.marker.level : -1;
    ColumnRuns runs;
    int start = 0;
    auto rows_to = [&](int end, QRgb pixel) {
        end = std::clamp(end, start, height);
        if (marker_row >= start && marker_row < end) {
            runs.append(marker_row, pixel);
            runs.append(marker_row + 1, to_qrgb(kMarkerPen));
        }
        runs.append(end, pixel);
        start = end;
    };
    for (std::size_t i = 0; i < count; ++i) rows_to(bands[i].end, bands[i].pixel);
    rows_to(height, kLeftAsItWas);
    return runs;
}

// Every band and line spans the column's full width, so a row changes or not as a whole. The
// column is walked run by run beside what it showed before, so a buffer writes, and sends to
// the screen, only the rows that change (a falling bar: two, not 256), touches no row that
// stays, and reads the canvas only where the column's past is unknown.
void MeterRenderer::paint_column(int x, const ColumnRuns& now, const ColumnRuns* before,
                                 QRegion& changed) {
    const int height = canvas_.height();
    const int left = std::max(x, 0);
    const int right = std::min(x + kBarWidth, std::min(visible_width_, canvas_.width())) - 1;
    if (left > right) return;
    ColumnRuns unknown;
    unknown.append(height, kLeftAsItWas);
    if (before == nullptr) before = &unknown;

    uchar* const bits = canvas_.bits();
    const qsizetype stride = canvas_.bytesPerLine();
    const int width = right - left + 1;
    auto line = [&](int y) { return reinterpret_cast<QRgb*>(bits + y * stride) + left; };
    // Changed rows gather into one rectangle while they follow each other.
    int changed_top = -1;  // none yet
    int changed_end = -1;
    auto close_changed = [&] {
        if (changed_top >= 0) changed += QRect(left, changed_top, width, changed_end - changed_top);
    };
    auto add_changed = [&](int top, int end) {
        if (top != changed_end) {
            close_changed();
            changed_top = top;
        }
        changed_end = end;
    };

    const Run* now_run = now.begin();
    const Run* before_run = before->begin();
    for (int y = 0; y < height;) {
        const int end = std::min(now_run->end, before_run->end);
        const QRgb pixel = now_run->pixel;
        const QRgb shown = before_run->pixel;
        if (pixel != kLeftAsItWas && shown != kLeftAsItWas && pixel != shown) {
            for (int row = y; row < end; ++row) std::fill_n(line(row), width, pixel);
            add_changed(y, end);
        } else if (pixel != kLeftAsItWas && shown == kLeftAsItWas) {
            // What these rows show is not known here: the canvas tells.
            for (int row = y; row < end; ++row) {
                QRgb* const p = line(row);
                if (std::all_of(p, p + width, [pixel](QRgb q) { return q == pixel; })) continue;
                std::fill_n(p, width, pixel);
                add_changed(row, row + 1);
            }
        }
        y = end;
        if (now_run->end == end) ++now_run;
        if (before_run->end == end) ++before_run;
    }
    close_changed();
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

}  // namespace orvalis
