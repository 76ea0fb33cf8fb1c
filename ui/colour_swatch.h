// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A colour swatch of the settings dialog: a small sunken panel filled with one colour that
// reports a left click, or Return, Enter or Space while it has the keyboard's focus (a stop of
// Tab, with the style's focus frame).
#include <QColor>
#include <QFrame>
#include <functional>

namespace orvalis {

class ColourSwatch : public QFrame {
  public:
    explicit ColourSwatch(QWidget* parent);

    QColor colour() const { return colour_; }
    void set_colour(const QColor& colour);

    std::function<void()> on_click;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor colour_;
};

}  // namespace orvalis
