// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The opt-in loudness panel, below the meter window's caption row: the momentary and
// short-term loudness (beside the M and S columns, and hidden with them), the programme's
// integrated loudness, loudness range, maximum true peak and the time measured, and two small
// buttons to pause or resume the programme and to reset it.
//
// Its figures are read every kBuffersPerRefresh buffers (ten times a second); a figure is drawn
// again only when its text differs from the one it shows. The panel draws on a canvas of its
// own, the captions once and a changed figure by itself, and the changed pixels go straight into
// the X window with the bars where the meter window draws that way, through the toolkit's
// repaint otherwise: a repaint of its own ten times a second would cost several times the rest.
//
// A reset of a programme that has measured anything asks first: one stray click must not lose
// an evening's measurement.
#include <QImage>
#include <QPushButton>
#include <QRawFont>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>

#include "loudness_figures.h"

namespace orvalis {

class MeterModel;
class X11WindowPixels;

class LoudnessPanel : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kHeight = 133;  // added to the meter window's client area below
    static constexpr int kBuffersPerRefresh = 4;

    // The figures, in the order they are laid out; each has a cell of the panel.
    enum Figure { integrated, range, max_true_peak, time, momentary, short_term };
    static constexpr int kFigures = 6;

    // The meter window's way straight into its X window, or nothing where it draws through the
    // toolkit's repaint.
    using StraightToX = std::function<X11WindowPixels*()>;

    // `model` must outlive the panel.
    LoudnessPanel(MeterModel& model, QWidget* parent, StraightToX straight_to_x);

    // The person's actions, from the buttons and the meter window's keys (P, Ctrl+R).
    void toggle_pause();
    void reset_asked();

    // What the panel shows now, for tests.
    const QString& shown(Figure figure) const { return shown_[figure]; }
    bool shown_paused() const { return shown_paused_; }
    QPushButton* pause_button() const { return pause_button_; }
    QPushButton* reset_button() const { return reset_button_; }
    QRect cell(Figure figure) const;  // the cell of a figure, its caption and its value

    // The figures read again now, and those whose text changed drawn.
    void refresh();

  protected:
    void paintEvent(QPaintEvent* e) override;
    void changeEvent(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

  private:
    void buffer_done();
    void show_pause_state();
    // The whole canvas, for the next repaint: the window's colour, the black box, every caption
    // and figure.
    void draw_all();
    void draw_caption(Figure figure);
    void draw_figure(Figure figure);
    // The canvas's pixels in `changed` to the screen.
    void present(const QRegion& changed);

    MeterModel& model_;
    StraightToX straight_to_x_;
    QImage canvas_;        // the panel's pixels, at the window's device-pixel ratio
    QRawFont figure_ink_;  // the figures' font as glyphs: no text shaping at every change
    std::array<QString, kFigures> shown_;
    bool shown_paused_ = false;
    int buffers_ = 0;  // since the last refresh
    QPushButton* pause_button_ = nullptr;
    QPushButton* reset_button_ = nullptr;
};

}  // namespace orvalis
