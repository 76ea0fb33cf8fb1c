// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The opt-in loudness panel, below the meter window's caption row: the momentary and
// short-term loudness (beside the M and S columns, and hidden with them), the programme's
// integrated loudness, loudness range, maximum true peak and the time measured, and two small
// buttons to pause or resume the programme and to reset it.
//
// Its figures are read every kBuffersPerRefresh buffers (ten times a second); a figure is drawn
// again only when its text differs from the one it shows. A reset of a programme that has
// measured anything asks first: one stray click must not lose an evening's measurement.
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <array>

#include "loudness_figures.h"

class MeterModel;

class LoudnessPanel : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kHeight = 125;  // added to the meter window's client area below
    static constexpr int kBuffersPerRefresh = 4;

    // The figures, in the order they are laid out; each has a cell of the panel.
    enum Figure { integrated, range, max_true_peak, time, momentary, short_term };
    static constexpr int kFigures = 6;

    // `model` must outlive the panel.
    LoudnessPanel(MeterModel& model, QWidget* parent);

    // The person's actions, from the buttons and the meter window's keys (P, Ctrl+R).
    void toggle_pause();
    void reset_asked();

    // What the panel shows now, for tests.
    const QString& shown(Figure figure) const { return shown_[figure]; }
    bool shown_paused() const { return shown_paused_; }
    QPushButton* pause_button() const { return pause_button_; }
    QPushButton* reset_button() const { return reset_button_; }
    QRect cell(Figure figure) const;  // the cell of a figure, its caption and its value
    int refreshes_drawn() const { return refreshes_drawn_; }  // refreshes that changed a text

    // The figures read again now, and those whose text changed drawn.
    void refresh();

  protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

  private:
    void buffer_done();
    void show_pause_state();

    MeterModel& model_;
    std::array<QString, kFigures> shown_;
    bool shown_paused_ = false;
    int buffers_ = 0;  // since the last refresh
    int refreshes_drawn_ = 0;
    QPushButton* pause_button_ = nullptr;
    QPushButton* reset_button_ = nullptr;
};
