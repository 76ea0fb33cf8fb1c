// SPDX-License-Identifier: GPL-3.0-or-later
#include "loudness_panel.h"

#include <QGlyphRun>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <utility>

#include "colour.h"
#include "fonts.h"
#include "meter_model.h"
#include "x11_window_pixels.h"

namespace orvalis {

namespace {

// The meter's own colours: the black of its meter area, the white of its captions and ticks,
// the amber of its bars' middle segment for a programme that is paused.
constexpr Colour kGround = 0x000000;
constexpr Colour kText = 0xFFFFFF;
constexpr Colour kPausedText = 0x02D8FD;

// The readout's black box lines up with the meter area above it (x 4 to 117); the window's
// right edge cuts it when the M and S columns are hidden, as it cuts the meter area.
constexpr int kBoxTop = 2;  // under the 8 rows of the window's colour below the "<" button
constexpr int kBoxLeft = 4;
constexpr int kBoxRight = 117;     // included
constexpr int kCanvasWidth = 120;  // the wide window's: the narrow one shows its left part
constexpr int kCaptionPixels = 8;
constexpr int kFigurePixels = 13;
constexpr int kCaptionHeight = 10;
constexpr int kValueHeight = 15;
constexpr int kCellHeight = kCaptionHeight + kValueHeight;
constexpr int kBoxPadding = 2;
constexpr int kBoxBottom = kBoxTop + 2 * kBoxPadding + 4 * kCellHeight;  // the row below it
// The buttons sit on the window's colour under the box, as the "<" button does under the meter.
constexpr int kButtonTop = kBoxBottom + 4;
constexpr int kButtonSize = 17;
constexpr int kPauseButtonLeft = 8;
constexpr int kResetButtonLeft = 28;
// Under the buttons, as much of the window's colour as under the "<" button, less a little.
static_assert(kButtonTop + kButtonSize + 6 == LoudnessPanel::kHeight);

struct CellSpec {
    LoudnessPanel::Figure figure;
    int left, width, row;
    const char* caption;
    const char* unit;
};

// The programme under the L and R columns, M and S under theirs.
constexpr std::array<CellSpec, LoudnessPanel::kFigures> kCells = {{
    {LoudnessPanel::integrated, 6, 54, 0, "I", "LUFS"},
    {LoudnessPanel::range, 6, 54, 1, "LRA", "LU"},
    {LoudnessPanel::max_true_peak, 6, 54, 2, "TP max", "dBTP"},
    {LoudnessPanel::time, 6, 54, 3, "time", ""},
    {LoudnessPanel::momentary, 66, 49, 0, "M", "LUFS"},
    {LoudnessPanel::short_term, 66, 49, 1, "S", "LUFS"},
}};

QFont figure_font() { return pixel_font(kFigurePixels, "MS Sans Serif", true); }

const CellSpec& spec_of(LoudnessPanel::Figure figure) {
    for (const CellSpec& c : kCells) {
        if (c.figure == figure) return c;
    }
    return kCells[0];
}

std::array<QString, LoudnessPanel::kFigures> texts_of(const LoudnessFigures& f) {
    std::array<QString, LoudnessPanel::kFigures> t;
    t[LoudnessPanel::integrated] = level_text(f.integrated_lufs);
    t[LoudnessPanel::range] = range_text(f.range_lu);
    t[LoudnessPanel::max_true_peak] = level_text(f.max_true_peak_dbtp);
    t[LoudnessPanel::time] = duration_text(f.frames_measured);
    t[LoudnessPanel::momentary] = level_text(f.momentary_lufs);
    t[LoudnessPanel::short_term] = level_text(f.short_term_lufs);
    return t;
}

// A small push button with a drawn sign, sharp at any scale: pause (two bars), resume (a
// triangle) or reset (an arrow turning back on itself).
class SignButton final : public QPushButton {
  public:
    enum class Sign { pause, resume, reset };
    SignButton(Sign sign, QWidget* parent) : QPushButton(parent), sign_(sign) {}
    void set_sign(Sign sign) {
        if (sign == sign_) return;
        sign_ = sign;
        update();
    }

  protected:
    void paintEvent(QPaintEvent* e) override {
        QPushButton::paintEvent(e);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor ink = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                           QPalette::ButtonText);
        p.translate(width() / 2.0, height() / 2.0);  // the sign drawn around the middle
        switch (sign_) {
            case Sign::pause:
                p.fillRect(QRectF(-3.5, -4, 2.5, 8), ink);
                p.fillRect(QRectF(1, -4, 2.5, 8), ink);
                break;
            case Sign::resume: {
                QPainterPath triangle;
                triangle.moveTo(-3, -4.5);
                triangle.lineTo(4, 0);
                triangle.lineTo(-3, 4.5);
                triangle.closeSubpath();
                p.fillPath(triangle, ink);
                break;
            }
            case Sign::reset: {
                p.setPen(QPen(ink, 1.6));
                p.drawArc(QRectF(-4, -4, 8, 8), 90 * 16, 270 * 16);  // from the top, round
                QPainterPath head;  // at the top, pointing back along the arc's start
                head.moveTo(-0.5, -7);
                head.lineTo(3.5, -4);
                head.lineTo(-0.5, -1);
                head.closeSubpath();
                p.setPen(Qt::NoPen);
                p.fillPath(head, ink);
                break;
            }
        }
    }

  private:
    Sign sign_;
};

}  // namespace

LoudnessPanel::LoudnessPanel(MeterModel& model, QWidget* parent, StraightToX straight_to_x)
    : QWidget(parent), model_(model), straight_to_x_(std::move(straight_to_x)) {
    setObjectName(QStringLiteral("loudness_panel"));
    // Every pixel comes from the canvas: nothing of the window beneath needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(kCanvasWidth, kHeight);

    pause_button_ = new SignButton(SignButton::Sign::pause, this);
    pause_button_->setObjectName(QStringLiteral("pause_button"));
    pause_button_->setGeometry(kPauseButtonLeft, kButtonTop, kButtonSize, kButtonSize);
    connect(pause_button_, &QPushButton::clicked, this, &LoudnessPanel::toggle_pause);

    reset_button_ = new SignButton(SignButton::Sign::reset, this);
    reset_button_->setObjectName(QStringLiteral("reset_button"));
    reset_button_->setGeometry(kResetButtonLeft, kButtonTop, kButtonSize, kButtonSize);
    reset_button_->setToolTip(
        QStringLiteral("Reset the programme measurement: I, LRA, TP max and the time (Ctrl+R)"));
    reset_button_->setAccessibleName(QStringLiteral("Reset the programme measurement"));
    connect(reset_button_, &QPushButton::clicked, this, &LoudnessPanel::reset_asked);

    connect(&model_, &MeterModel::cycle_done, this, &LoudnessPanel::buffer_done);
    // The user's reset, or another source: shown at once.
    connect(&model_, &MeterModel::programme_reset, this, &LoudnessPanel::refresh);
    const LoudnessFigures figures = loudness_figures(model_);
    shown_ = texts_of(figures);
    shown_paused_ = figures.paused;
    show_pause_state();
    draw_all();
}

QRect LoudnessPanel::cell(Figure figure) const {
    const CellSpec& c = spec_of(figure);
    return {c.left, kBoxTop + kBoxPadding + c.row * kCellHeight, c.width, kCellHeight};
}

void LoudnessPanel::buffer_done() {
    if (++buffers_ < kBuffersPerRefresh) return;
    refresh();
}

void LoudnessPanel::refresh() {
    buffers_ = 0;
    // On a screen of another scale the canvas is drawn again, whole, at its ratio.
    if (canvas_.devicePixelRatio() != devicePixelRatioF()) {
        draw_all();
        present(rect());
    }
    const LoudnessFigures figures = loudness_figures(model_);
    const std::array<QString, kFigures> now = texts_of(figures);
    QRegion changed;
    for (const CellSpec& c : kCells) {
        if (now[c.figure] == shown_[c.figure]) continue;
        shown_[c.figure] = now[c.figure];
        draw_figure(c.figure);
        changed += cell(c.figure);
    }
    if (figures.paused != shown_paused_) {
        shown_paused_ = figures.paused;
        draw_caption(time);
        draw_figure(time);
        changed += cell(time);
        show_pause_state();
    }
    if (!changed.isEmpty()) present(changed);
}

void LoudnessPanel::show_pause_state() {
    static_cast<SignButton*>(pause_button_)
        ->set_sign(shown_paused_ ? SignButton::Sign::resume : SignButton::Sign::pause);
    const QString tip = shown_paused_ ? QStringLiteral("Resume the programme measurement (P)")
                                      : QStringLiteral("Pause the programme measurement (P)");
    pause_button_->setToolTip(tip);
    pause_button_->setAccessibleName(tip.left(tip.indexOf(QLatin1String(" ("))));
}

void LoudnessPanel::toggle_pause() {
    model_.set_programme_paused(!model_.programme().paused);
    refresh();
}

void LoudnessPanel::reset_asked() {
    const LoudnessFigures figures = loudness_figures(model_);
    if (figures.frames_measured > 0) {
        QMessageBox ask(QMessageBox::Question, window()->windowTitle(),
                        QStringLiteral("Reset the programme measurement?"),
                        QMessageBox::Reset | QMessageBox::Cancel, this);
        ask.setObjectName(QStringLiteral("reset_question"));
        ask.setTextFormat(Qt::PlainText);  // as every box of the program
        ask.setInformativeText(
            QStringLiteral("I, LRA and TP max of the %1 measured so far are lost; the "
                           "measurement starts again from now.")
                .arg(duration_text(figures.frames_measured)));
        ask.setDefaultButton(QMessageBox::Cancel);
        ask.setEscapeButton(QMessageBox::Cancel);
        if (ask.exec() != QMessageBox::Reset) return;
    }
    model_.reset_programme();  // refreshes through programme_reset
}

// ---- drawing ----

void LoudnessPanel::draw_all() {
    const qreal ratio = devicePixelRatioF();
    canvas_ = QImage((QSizeF(kCanvasWidth, kHeight) * ratio).toSize(), QImage::Format_RGB32);
    canvas_.setDevicePixelRatio(ratio);
    {
        QPainter p(&canvas_);
        p.fillRect(QRect(0, 0, kCanvasWidth, kHeight), palette().window());
        p.fillRect(QRect(QPoint(kBoxLeft, kBoxTop), QPoint(kBoxRight, kBoxBottom - 1)),
                   to_qcolor(kGround));
    }
    // The figures' glyphs as the painter on this canvas would shape them.
    figure_ink_ = QRawFont::fromFont(figure_font());
    for (const CellSpec& c : kCells) {
        draw_caption(c.figure);
        draw_figure(c.figure);
    }
}

void LoudnessPanel::draw_caption(Figure figure) {
    const CellSpec& c = spec_of(figure);
    const QRect r = cell(figure);
    const QRect line(r.left(), r.top(), r.width(), kCaptionHeight);
    const bool paused_time = figure == time && shown_paused_;
    QPainter p(&canvas_);
    p.fillRect(line, to_qcolor(kGround));
    p.setPen(to_qcolor(paused_time ? kPausedText : kText));
    p.setFont(pixel_font(kCaptionPixels, "MS Sans Serif", true));
    // Drawn as plain text, as every text of the panel.
    p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
               paused_time ? QStringLiteral("paused") : QString::fromLatin1(c.caption));
    p.drawText(line, Qt::AlignRight | Qt::AlignVCenter, QString::fromLatin1(c.unit));
}

// The figure right-aligned in its cell's lower line. Its glyphs are placed by their advances, as
// the font gives them: the figures' characters have no kerning that shaping would add.
void LoudnessPanel::draw_figure(Figure figure) {
    const QRect r = cell(figure);
    const QRect line(r.left(), r.top() + kCaptionHeight, r.width(), kValueHeight);
    const QString& text = shown_[figure];
    QPainter p(&canvas_);
    p.fillRect(line, to_qcolor(kGround));
    p.setPen(to_qcolor(figure == time && shown_paused_ ? kPausedText : kText));
    const QList<quint32> glyphs = figure_ink_.glyphIndexesForString(text);
    if (!figure_ink_.isValid() || glyphs.size() != text.size() || glyphs.contains(0)) {
        // A character the font lacks: the toolkit's own text, with its fallback fonts.
        p.setFont(figure_font());
        p.drawText(line, Qt::AlignRight | Qt::AlignVCenter, text);
        return;
    }
    const QList<QPointF> advances = figure_ink_.advancesForGlyphIndexes(glyphs);
    qreal width = 0;
    for (const QPointF& a : advances) width += a.x();
    const qreal ascent = figure_ink_.ascent();
    const qreal height = ascent + figure_ink_.descent();
    QPointF pen(line.left() + line.width() - width,
                line.top() + (line.height() - height) / 2 + ascent);
    QList<QPointF> positions;
    positions.reserve(advances.size());
    for (const QPointF& a : advances) {
        positions.append(pen);
        pen.rx() += a.x();
    }
    QGlyphRun run;
    run.setRawFont(figure_ink_);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    p.drawGlyphRun(QPointF(), run);
}

void LoudnessPanel::present(const QRegion& changed) {
    // What the window shows of the panel: its width cuts the M and S cells.
    const QRegion shown = changed & QRect(0, 0, parentWidget()->width(), height());
    if (shown.isEmpty()) return;
    X11WindowPixels* pixels = straight_to_x_ ? straight_to_x_() : nullptr;
    if (pixels != nullptr && canvas_.devicePixelRatio() == 1.0) {
        // Not over the buttons: they are the toolkit's to draw.
        pixels->put(canvas_, shown - pause_button_->geometry() - reset_button_->geometry(), pos());
    } else {
        update(shown);
    }
}

void LoudnessPanel::paintEvent(QPaintEvent* e) {
    QPainter p(this);
    const qreal ratio = canvas_.devicePixelRatio();
    for (const QRect& r : e->region()) {
        p.drawImage(QRectF(r), canvas_,
                    QRectF(r.x() * ratio, r.y() * ratio, r.width() * ratio, r.height() * ratio));
    }
}

// The window's colour (maroon with S+20) around the box; the toolkit repaints the panel.
void LoudnessPanel::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::PaletteChange && !canvas_.isNull()) draw_all();
}

// A left click on the readout is no click on the meter: it resets nothing. A right click goes
// on to the window, which opens the settings.
void LoudnessPanel::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) return;
    e->ignore();
}

void LoudnessPanel::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) return;
    e->ignore();
}

void LoudnessPanel::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) return;
    e->ignore();
}

}  // namespace orvalis
