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
#include <array>
#include <optional>
#include <vector>

#include "meter_state.h"
#include "settings.h"

// Baseline B sits this many pixels above the client area's bottom edge (306 in a 345 client),
// which puts each scale mark at the vertical middle of its caption whatever the frame.
inline constexpr int kBaselineAboveBottom = 39;

// Bar x of each channel, indexed by Channel; every bar is 10 pixels wide.
inline constexpr std::array<int, orvalis::kChannels> kBarX = {32, 46, 72, 98};
inline constexpr int kBarWidth = 10;
// Bands repaint Levels 0 to 256 of a column: rows B - 256 to B - 1.
inline constexpr orvalis::Level kColumnTop = 256;

class MeterRenderer {
  public:
    // `settings` gives the bar colours, the yellow segment and the M-S columns; it must outlive
    // this.
    MeterRenderer(QSize client, const orvalis::Settings& settings);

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
    // The four bands of one column at bar x.
    QRect draw_bar(orvalis::Level level, int x, orvalis::Colour colour,
                   orvalis::Colour dark_colour);
    // One marker line, x to x + 9, at row B - level.
    QRect draw_marker(int x, orvalis::Level level);
    // Bars L, R and, with the M-S columns shown, M and S in their colours, then the marker lines in
    // the order L, R, S, M. A column whose bar and marker are what it already shows is not drawn
    // again; the result is the region whose pixels changed, empty when the frame brings nothing
    // new.
    QRegion draw_frame(const orvalis::MeterFrame& frame);

  private:
    // What a column shows: its bar (or none: a hidden column keeps only its markers) and the
    // marker line drawn over it.
    struct Column {
        bool bar = false;
        orvalis::Level level = 0;
        orvalis::Colour colour = 0;
        orvalis::Colour dark_colour = 0;
        orvalis::Level segment_start = 0;
        orvalis::MarkerLine marker;
        bool operator==(const Column&) const = default;
    };

    void fill(QRect rect, QRgb pixel);
    void draw_ticks(int x0);
    void forget_column(int x);
    // Row by row, the pixel `look` leaves in its column, kLeftAsItWas where it draws nothing.
    void column_pixels(const Column& look, std::vector<QRgb>& rows) const;
    // Draws `now` in the column at x over what it showed `before` (unknown: nothing); returns
    // the rows whose pixels changed.
    QRegion paint_column(int x, const Column& now, const std::optional<Column>& before);

    const orvalis::Settings& settings_;
    QImage canvas_;
    int visible_width_;
    const int baseline_;
    std::array<std::optional<Column>, orvalis::kChannels> shown_;  // what each column shows now
    // A column's pixels row by row, as the frame draws it and as the column showed before.
    static constexpr QRgb kLeftAsItWas = 0;  // transparent: never a drawn colour
    std::vector<QRgb> now_rows_;
    std::vector<QRgb> before_rows_;
};
