// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The meter window's tooltip, a window of its own rather than the toolkit's: its lines are
// always drawn as plain text (a server's or an application's name is never read as markup),
// and while it is up its figures change in place, a changed line laid out again alone, its size
// kept unless a line no longer fits, and its time not restarted. It looks, is placed and goes
// away as the toolkit's tooltips do: when the pointer leaves the window, at a click, a key or
// the wheel, when another tooltip comes up, and after the toolkit's time for its text.
#include <QStaticText>
#include <QTimer>
#include <QWidget>
#include <cstddef>
#include <vector>

namespace orvalis {

class MeterTip final : public QWidget {
    Q_OBJECT

  public:
    // The tip of `owner`'s area (its children's too, but for those with a tooltip of their own).
    explicit MeterTip(QWidget& owner);

    // Shows `text`, its lines split at '\n', below and to the right of `global`, within the
    // screen there.
    void show_text(QPoint global, const QString& text);
    // While shown: the text now, in place; the time it has left stays as it was.
    void change_text(const QString& text);
    void hide_tip();

    bool shown() const { return isVisible(); }
    const QString& text() const { return text_; }
    // For tests: lines laid out since the start, and the time left before it goes.
    int layouts() const { return layouts_; }
    int msec_left() const { return expiry_.remainingTime(); }

  protected:
    void paintEvent(QPaintEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    void set_lines(const QString& text);
    int margin() const;
    QSize size_for_lines() const;
    QRect line_rect(std::size_t line) const;
    void place_near(QPoint global);

    QWidget& owner_;
    QString text_;
    std::vector<QStaticText> lines_;
    std::vector<std::size_t> changed_;  // the lines the last set_lines laid out
    QTimer expiry_;
    int layouts_ = 0;
};

}  // namespace orvalis
