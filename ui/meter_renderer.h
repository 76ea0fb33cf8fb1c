// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The meter's graphics on a canvas the size of the window's client area: the black ground and
// its ticks at every repaint, the four bar columns and the peak-marker lines after every
// buffer. Rows are counted from the baseline B: Level v is drawn at row B - v. Every fill is an
// integer rectangle, so the canvas holds exactly the colours given here; what was never drawn
// stays transparent and shows the window's own background.
#include <QImage>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <algorithm>
#include <array>
#include <optional>

#include "meter_state.h"
#include "settings.h"

namespace orvalis {

// Baseline B sits this many pixels above the client area's bottom edge (306 in a 345 client),
// which puts each scale mark at the vertical middle of its caption whatever the frame.
inline constexpr int kBaselineAboveBottom = 39;

// Bar x of each channel, indexed by Channel; every bar is 10 pixels wide.
inline constexpr std::array<int, kChannels> kBarX = {32, 46, 72, 98};
inline constexpr int kBarWidth = 10;
// Bands repaint Levels 0 to 256 of a column: rows B - 256 to B - 1.
inline constexpr Level kColumnTop = 256;

class MeterRenderer {
  public:
    // `settings` gives the bar colours, the yellow segment and the M-S columns; it must outlive
    // this.
    MeterRenderer(QSize client, const Settings& settings);

    const QImage& canvas() const { return canvas_; }

    // B, for the ticks, the bars and the marker lines alike: fixed by the canvas, whatever size
    // the window that shows it has.
    int baseline() const { return baseline_; }

    // The width of the window that shows the canvas: anything drawn to its right is lost, as on
    // a narrowed window. Widening clears the new strip to the window background; the returned
    // region is what changed.
    QRegion set_visible_width(int width);

    // The black rectangle from (4, 38) to (117, 315) and the tick columns at 26, 66 and 92.
    // Bars drawn before are gone, so the next frame draws every column again.
    QRect draw_background();
    // Bars L, R and, with the M-S columns shown, M and S in their colours, then the marker lines in
    // the order L, R, S, M. A column whose bar and marker are what it already shows is not drawn
    // again; the result is the region whose pixels changed, empty when the frame brings nothing
    // new.
    QRegion draw_frame(const MeterFrame& frame);

  private:
    // What a column shows: its bar (or none: a hidden column keeps only its markers) and the
    // marker line drawn over it.
    struct Column {
        bool bar = false;
        Level level = 0;
        Colour colour = 0;
        Colour dark_colour = 0;
        Level segment_start = 0;  // the main segment's end: the yellow's start, or the red's
        MarkerLine marker;
    };

    static constexpr QRgb kLeftAsItWas = 0;  // transparent: never a drawn colour
    // A column's rows top to bottom as runs of one pixel each: a run ends at the row where the
    // next begins, and the last at the canvas's bottom edge. Rows in kLeftAsItWas keep what they
    // showed.
    struct Run {
        int end;  // the row after the run's last
        QRgb pixel;
        bool operator==(const Run&) const = default;
    };
    class ColumnRuns {
      public:
        // The rows from the last run's end to `end` in `pixel`; none when `end` is not below it.
        void append(int end, QRgb pixel) {
            const int start = count_ == 0 ? 0 : runs_[count_ - 1].end;
            if (end <= start) return;
            if (count_ > 0 && runs_[count_ - 1].pixel == pixel) {
                runs_[count_ - 1].end = end;
            } else {
                runs_[count_++] = {end, pixel};
            }
        }
        const Run* begin() const { return runs_.data(); }
        const Run* end() const { return runs_.data() + count_; }
        bool operator==(const ColumnRuns& other) const {
            return std::equal(begin(), end(), other.begin(), other.end());
        }

      private:
        // Above the bar, its six bands, below it, and one band split in three by a marker line.
        std::array<Run, 10> runs_{};
        std::size_t count_ = 0;
    };

    void fill(QRect rect, QRgb pixel);
    void draw_ticks(int x0);
    // The pixels `look` leaves in its column: its bands, the marker line over them, and
    // kLeftAsItWas above and below them.
    ColumnRuns column_runs(const Column& look) const;
    // Draws `now` in the column at x over what it showed `before` (unknown: nothing), and adds
    // the rows whose pixels changed to `changed`.
    void paint_column(int x, const ColumnRuns& now, const ColumnRuns* before, QRegion& changed);

    const Settings& settings_;
    QImage canvas_;
    int visible_width_;
    const int baseline_;
    std::array<std::optional<ColumnRuns>, kChannels> shown_;  // each column's pixels now
};

}  // namespace orvalis
