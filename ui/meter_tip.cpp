// SPDX-License-Identifier: GPL-3.0-or-later
#include "meter_tip.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QStylePainter>
#include <QToolTip>
#include <algorithm>
#include <cmath>

namespace orvalis {

namespace {

// The toolkit's tooltip time: ten seconds, longer for a long text.
int display_msec(const QString& text) {
    return 10000 + 40 * std::max<int>(0, static_cast<int>(text.size()) - 100);
}

}  // namespace

MeterTip::MeterTip(QWidget& owner)
    : QWidget(&owner, Qt::ToolTip | Qt::BypassGraphicsProxyWidget), owner_(owner) {
    setObjectName(QStringLiteral("meter_tip"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setForegroundRole(QPalette::ToolTipText);
    setBackgroundRole(QPalette::ToolTipBase);
    setPalette(QToolTip::palette());
    setFont(QToolTip::font());
    setWindowOpacity(style()->styleHint(QStyle::SH_ToolTipLabel_Opacity, nullptr, this) / 255.0);
    expiry_.setSingleShot(true);
    connect(&expiry_, &QTimer::timeout, this, &MeterTip::hide_tip);
}

void MeterTip::show_text(QPoint global, const QString& text) {
    if (QToolTip::isVisible()) QToolTip::hideText();  // one tooltip at a time
    lines_.clear();
    set_lines(text);
    resize(size_for_lines());
    place_near(global);
    expiry_.start(display_msec(text));
    if (!isVisible()) qApp->installEventFilter(this);
    show();
    update();
}

void MeterTip::change_text(const QString& text) {
    if (!isVisible() || text == text_) return;
    set_lines(text);
    // Never smaller while it is up: a figure one digit shorter does not make it jump.
    const QSize needed = size_for_lines().expandedTo(size());
    if (needed != size()) {
        const QPoint at = pos();
        resize(needed);
        move(at);
        update();
        return;
    }
    for (const std::size_t line : changed_) update(line_rect(line));
}

void MeterTip::hide_tip() {
    expiry_.stop();
    qApp->removeEventFilter(this);
    hide();
}

// The lines laid out again that differ from those shown, each to be drawn again alone; a
// changed line costs one shaping, its width read from that layout.
void MeterTip::set_lines(const QString& text) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    const bool fresh = lines_.size() != static_cast<std::size_t>(lines.size());
    if (fresh) lines_.assign(static_cast<std::size_t>(lines.size()), QStaticText());
    changed_.clear();
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const QString& line = lines[static_cast<qsizetype>(i)];
        if (!fresh && lines_[i].text() == line) continue;
        lines_[i] = QStaticText(line);
        lines_[i].setTextFormat(Qt::PlainText);
        lines_[i].prepare(QTransform(), font());
        changed_.push_back(i);
        ++layouts_;
    }
    text_ = text;
}

int MeterTip::margin() const {
    return 1 + style()->pixelMetric(QStyle::PM_ToolTipLabelFrameWidth, nullptr, this);
}

QSize MeterTip::size_for_lines() const {
    qreal widest = 0;
    for (const QStaticText& line : lines_) widest = std::max(widest, line.size().width());
    return {static_cast<int>(std::ceil(widest)) + 2 * margin() + 2,
            static_cast<int>(lines_.size()) * QFontMetrics(font()).lineSpacing() + 2 * margin()};
}

QRect MeterTip::line_rect(std::size_t line) const {
    const int spacing = QFontMetrics(font()).lineSpacing();
    return {0, margin() + static_cast<int>(line) * spacing, width(), spacing};
}

// Where the toolkit puts a tooltip: a little below and right of the pointer, turned to the
// other side of it at the screen's right and bottom edges, and never off the screen.
void MeterTip::place_near(QPoint global) {
    const QScreen* screen = QGuiApplication::screenAt(global);
    if (screen == nullptr) screen = owner_.screen();
    const QRect area = screen->geometry();
    QPoint at = global + QPoint(2, 16);
    if (at.x() + width() > area.right() + 1) at.rx() -= 4 + width();
    if (at.y() + height() > area.bottom() + 1) at.ry() -= 24 + height();
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - height())));
    move(at);
}

void MeterTip::paintEvent(QPaintEvent* e) {
    QStylePainter painter(this);
    QStyleOptionFrame frame;
    frame.initFrom(this);
    painter.drawPrimitive(QStyle::PE_PanelTipLabel, frame);
    painter.setPen(palette().color(QPalette::ToolTipText));
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const QRect at = line_rect(i);
        if (e->region().intersects(at)) painter.drawStaticText(margin() + 1, at.top(), lines_[i]);
    }
}

bool MeterTip::eventFilter(QObject* watched, QEvent* e) {
    switch (e->type()) {
        case QEvent::Leave:
            if (watched == &owner_) hide_tip();
            break;
        case QEvent::Enter:
            // A button with a tooltip of its own: that one comes up there, not this.
            if (auto* widget = qobject_cast<QWidget*>(watched);
                widget != nullptr && widget != &owner_ && !widget->toolTip().isEmpty()) {
                hide_tip();
            }
            break;
        case QEvent::Hide:
            if (watched == &owner_) hide_tip();
            break;
        case QEvent::KeyPress:
            // A modifier alone may be the start of a shortcut that reads the tip's figures.
            switch (static_cast<QKeyEvent*>(e)->key()) {
                case Qt::Key_Shift:
                case Qt::Key_Control:
                case Qt::Key_Alt:
                case Qt::Key_Meta:
                    break;
                default:
                    hide_tip();
            }
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
        case QEvent::Close:
            hide_tip();
            break;
        default:
            break;
    }
    return false;
}

}  // namespace orvalis
