// SPDX-License-Identifier: GPL-3.0-or-later
#include "meter_window.h"

#include <QAbstractEventDispatcher>
#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QString>
#include <QWindow>

#include "colour.h"
#include "error_box.h"
#include "fonts.h"
#include "loudness_figures.h"
#include "loudness_panel.h"
#include "meter_tooltip.h"
#include "settings_wait.h"
#include "x11_window_state.h"

namespace orvalis {

namespace {

// The scale captions, marks 1 to 7 from the bottom.
constexpr std::array<const char*, 7> kDbCaptions = {"-12", " -8", " -4", "  0",
                                                    " +4", " +8", "+12"};
constexpr std::array<const char*, 7> kMarkCaptions = {"  1", "  2", "  3", "  4",
                                                      "  5", "  6", "  7"};

// Captions size themselves to their text from their left edge, so a shorter text uncovers
// what lies beside it.
void set_caption(QLabel& label, const char* text) {
    const QString caption = QString::fromLatin1(text);
    label.setText(caption);
    label.resize(label.fontMetrics().horizontalAdvance(caption), label.height());
}

}  // namespace

MeterWindow::MeterWindow(MeterModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      renderer_(QSize(kClientWidthWithMS, kClientHeight), model.settings()),
      qt_repaint_only_(qEnvironmentVariable("ORVALIS_QT_REPAINT") == QLatin1String("1")),
      on_x11_(QGuiApplication::platformName() == QLatin1String("xcb")) {
    setObjectName(QStringLiteral("meter_window"));
    // A fixed dialog-style frame: a title and a close box, no minimise or maximise. On X the
    // window is mapped as an ordinary one and asks for topmost after (apply_topmost).
    overrideWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                        Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    place_ = new FixedWindowPlace(*this, QSize(kClientWidthWithMS, kClientHeight));
    setFont(pixel_font(11));
    setAutoFillBackground(true);
    set_background(kGrey);
    build_controls();
    tip_ = new MeterTip(*this);
    // The lamp told of the sound before; with Peak Hold it would stay lit for good.
    connect(&model_, &MeterModel::another_sound, this, [this] { set_lamp(Lamp::dark); });
    apply_loudness_panel();
    refresh_channel_caption();
    setWindowTitle(QString::fromLatin1(kCaption));
    apply_topmost();  // elsewhere than on X: made with the stored state, not at its first paint

    connect(&model_, &MeterModel::cycle_done, this, &MeterWindow::show_cycle);
    connect(&model_, &MeterModel::editing_finished, this, &MeterWindow::apply_edited_settings);
    connect(&model_, &MeterModel::sources_changed, this, &MeterWindow::refresh_tooltip);
    // Queued: the stream finishes its handler before the window asks again.
    connect(&model_, &MeterModel::close_granted, this, &QWidget::close, Qt::QueuedConnection);
}

MeterWindow::~MeterWindow() = default;

void MeterWindow::build_controls() {
    Controls& c = controls_;
    const CaptionLook channel_look{11, "MS Sans Serif", true, false};
    const CaptionLook scale_look{11, "Arial", false, true};
    const CaptionLook unit_look{11, "MS Sans Serif", false, true};
    const CaptionLook boost_look{8, "MS Sans Serif", true, false};
    c.channel_caption = make_label("channel_caption", "L  R", QRect(32, 322, 25, 13), channel_look);
    c.ms_caption = make_label("ms_caption", "M    S", QRect(74, 322, 35, 13), channel_look);
    c.scale_captions = {
        make_label("scale_caption_1", "-12", QRect(6, 263, 16, 14), scale_look),
        make_label("scale_caption_2", " -8", QRect(7, 226, 13, 14), scale_look),
        make_label("scale_caption_3", " -4", QRect(7, 190, 13, 14), scale_look),
        make_label("scale_caption_4", "  0", QRect(7, 153, 12, 14), scale_look),
        make_label("scale_caption_5", " +4", QRect(7, 118, 15, 14), scale_look),
        make_label("scale_caption_6", " +8", QRect(7, 80, 15, 14), scale_look),
        make_label("scale_caption_7", " +12", QRect(6, 44, 21, 14), scale_look),
    };
    c.unit_caption = make_label("unit_caption", "dB", QRect(10, 286, 13, 13), unit_look);
    c.boost_caption = make_label("boost_caption", "S+20", QRect(66, 13, 30, 13), boost_look);

    c.boost_button = new QPushButton(this);
    c.boost_button->setObjectName(QStringLiteral("boost_button"));
    c.boost_button->setGeometry(100, 13, 14, 14);
    c.boost_button->setToolTip(QStringLiteral("S+20: raise the side meter by 20 dB"));
    connect(c.boost_button, &QPushButton::clicked, this, &MeterWindow::toggle_boost);

    c.over_lamp = new QLineEdit(QStringLiteral("over"), this);
    c.over_lamp->setObjectName(QStringLiteral("over_lamp"));
    c.over_lamp->setGeometry(32, 10, 28, 18);
    c.over_lamp->setReadOnly(true);
    c.over_lamp->setEnabled(false);
    c.over_lamp->setTextMargins(0, 0, 0, 0);
    QPalette lamp = c.over_lamp->palette();
    lamp.setColor(QPalette::Base, to_qcolor(kLampInitial));
    c.over_lamp->setPalette(lamp);

    c.ms_button = new QPushButton(QStringLiteral("<"), this);
    c.ms_button->setObjectName(QStringLiteral("ms_button"));
    c.ms_button->setGeometry(8, 320, 17, 17);
    c.ms_button->setToolTip(QStringLiteral("Hide or show the M and S columns"));
    connect(c.ms_button, &QPushButton::clicked, this, &MeterWindow::toggle_ms_columns);
}

QLabel* MeterWindow::make_label(const char* name, const char* text, QRect geometry,
                                const CaptionLook& look) {
    auto* label = new QLabel(QString::fromLatin1(text), this);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    label->setFont(pixel_font(look.pixels, look.family, look.bold));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Qt::white);
    if (look.on_black) {
        p.setColor(QPalette::Window, Qt::black);
        label->setAutoFillBackground(true);
    }
    label->setPalette(p);
    // A click on a caption stays with the caption: it neither resets nor opens the dialog.
    label->installEventFilter(this);
    return label;
}

// ---- placement ----

// Once per run, just before the window is first shown: placed before it is mapped, the
// frame's top-left lands exactly at the stored left and top, in the X screen's pixels, unless
// that would leave the title bar out of the user's reach.
void MeterWindow::place_window() {
    const Settings& s = model_.settings();
    set_client_width(s.show_ms ? kClientWidthWithMS : kClientWidthWithoutMS);
    if (!s.show_ms) controls_.ms_button->setText(QStringLiteral(">"));
    place_->open_at({s.left, s.top});
    // The window system's requests to show the window again arrive as expose events of the
    // native window: they, and only they, run repaint_meter.
    windowHandle()->installEventFilter(this);
}

void MeterWindow::setVisible(bool visible) {
    if (visible && !activated_) {
        activated_ = true;
        place_window();
    }
    QWidget::setVisible(visible);
}

// ---- captions ----

void MeterWindow::refresh_channel_caption() {
    set_caption(*controls_.channel_caption, model_.settings().ab_captions ? "A  B" : "L  R");
}

void MeterWindow::refresh_scale_captions() {
    const bool db = model_.settings().db_scale;
    const auto& captions = db ? kDbCaptions : kMarkCaptions;
    for (std::size_t i = 0; i < captions.size(); ++i) {
        set_caption(*controls_.scale_captions[i], captions[i]);
    }
    set_caption(*controls_.unit_caption, db ? "dB" : "");
}

void MeterWindow::apply_topmost() {
    // While the settings are edited the dialog's choice waits for its end (the model's
    // editing_finished), so closing it with OnTop unticked never raises the meter for a moment.
    const bool above = model_.settings().on_top && !blocked_ && !model_.editing();
    if (on_x11_) {
        if (!mapped_ || above == above_asked_) return;
        if (request_x11_above(*this, above)) above_asked_ = above;
        return;
    }
    // Elsewhere the flags change in place: setting them through setWindowFlag would hide the
    // window and make a new one.
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, above);
    if (flags == windowFlags()) return;
    overrideWindowFlags(flags);
    if (QWindow* window = windowHandle()) window->setFlags(flags);
}

void MeterWindow::apply_edited_settings(bool accepted) {
    if (accepted) {
        refresh_channel_caption();
        refresh_scale_captions();
        apply_loudness_panel();
    }
    apply_topmost();
}

// ---- repaint ----

void MeterWindow::repaint_meter() {
    ++repaints_;
    window_pixels_for_ = 0;  // looked at again: the window may be on a screen of other scale now
    place_->shown();
    mapped_ = true;  // the window manager has mapped it: topmost can be asked for now
    apply_topmost();
    model_.restore_live_texts();
    model_.restart_markers();
    renderer_.draw_background();
    update();  // the whole canvas changed, not only the part the window system asked for
    refresh_scale_captions();
    model_.fill_scale_table();
}

bool MeterWindow::event(QEvent* e) {
    // The captions have no tooltip of their own: over them, too, the meter's shows.
    if (e->type() == QEvent::ToolTip) {
        buffers_since_tip_ = 0;
        tip_->show_text(static_cast<QHelpEvent*>(e)->globalPos(), tooltip_text());
        return true;
    }
    // Sent to every window a modal window blocks, and again when it no longer does.
    if (e->type() == QEvent::WindowBlocked || e->type() == QEvent::WindowUnblocked) {
        blocked_ = e->type() == QEvent::WindowBlocked;
        apply_topmost();
    }
    return QWidget::event(e);
}

bool MeterWindow::eventFilter(QObject* watched, QEvent* e) {
    if (watched == windowHandle()) {
        if (e->type() == QEvent::Expose && windowHandle()->isExposed()) {
            expose_seen_ = true;
            repaint_meter();
        }
        return false;
    }
    switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            return watched->isWidgetType();  // a caption's click goes no further
        default:
            return false;
    }
}

void MeterWindow::paintEvent(QPaintEvent* e) {
    // The window system has shown the window, yet its expose went past the filter (it came
    // before the filter was on the window, or with the window not yet marked exposed): this
    // first paint is that repaint, or the scale and the ground would never be drawn.
    if (!expose_seen_ && windowHandle() != nullptr && windowHandle()->isExposed()) {
        expose_seen_ = true;
        repaint_meter();
    }
    QPainter painter(this);
    for (const QRect& r : e->region()) painter.drawImage(r.topLeft(), renderer_.canvas(), r);
}

// ---- mouse and buttons ----

void MeterWindow::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) left_pressed_ = true;
    if (e->button() == Qt::RightButton) emit settings_requested();
}

void MeterWindow::mouseReleaseEvent(QMouseEvent* e) {
    const bool click =
        e->button() == Qt::LeftButton && left_pressed_ && rect().contains(e->position().toPoint());
    if (e->button() == Qt::LeftButton) left_pressed_ = false;
    if (click) reset_peaks();
}

// The keyboard's ways to a context menu open the settings, as a right click does; Ctrl+C copies
// the programme's figures, and with the loudness panel shown P pauses or resumes the programme
// and Ctrl+R resets it, as the panel's buttons do. A button with the focus leaves these keys to
// the window.
void MeterWindow::keyPressEvent(QKeyEvent* e) {
    const Qt::KeyboardModifiers modifiers = e->modifiers() & ~Qt::KeypadModifier;
    const bool menu_key = e->key() == Qt::Key_Menu && modifiers == Qt::NoModifier;
    const bool shift_f10 = e->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier;
    if (menu_key || shift_f10) {
        emit settings_requested();
        return;
    }
    if (e->matches(QKeySequence::Copy)) {
        copy_summary();
        return;
    }
    if (loudness_panel_ != nullptr && e->key() == Qt::Key_P && modifiers == Qt::NoModifier) {
        loudness_panel_->toggle_pause();
        return;
    }
    if (loudness_panel_ != nullptr && e->key() == Qt::Key_R && modifiers == Qt::ControlModifier) {
        loudness_panel_->reset_asked();
        return;
    }
    QWidget::keyPressEvent(e);
}

void MeterWindow::copy_summary() {
    QGuiApplication::clipboard()->setText(
        programme_summary(metered_source_text(model_), loudness_figures(model_)));
}

void MeterWindow::reset_peaks() {
    set_lamp(Lamp::dark);
    model_.reset_peaks();
}

void MeterWindow::toggle_boost() {
    model_.set_boost(!model_.boost());
    set_background(model_.boost() ? kMaroon : kGrey);
}

void MeterWindow::toggle_ms_columns() {
    Settings& s = model_.settings();
    if (s.show_ms) {
        s.show_ms = false;
        set_client_width(kClientWidthWithoutMS);
        controls_.ms_button->setText(QStringLiteral(">"));
        model_.set_boost(false);
        set_background(kGrey);
    } else {
        s.show_ms = true;
        set_client_width(kClientWidthWithMS);
        controls_.ms_button->setText(QStringLiteral("<"));
    }
}

void MeterWindow::apply_loudness_panel() {
    const bool wanted = model_.settings().loudness_panel;
    if (wanted == (loudness_panel_ != nullptr)) return;
    if (wanted) {
        // As wide as the widest window: the narrow one cuts it, as it cuts the meter area.
        loudness_panel_ = new LoudnessPanel(model_, this, [this] { return window_pixels(); });
        loudness_panel_->setGeometry(0, kClientHeight, kClientWidthWithMS, LoudnessPanel::kHeight);
        loudness_panel_->show();
    } else {
        delete loudness_panel_;  // with the box clear the meter does what it did without it
        loudness_panel_ = nullptr;
    }
    set_client_size({client_width_, kClientHeight + (wanted ? LoudnessPanel::kHeight : 0)});
}

void MeterWindow::set_client_width(int width) { set_client_size({width, client_height_}); }

void MeterWindow::set_client_size(QSize size) {
    client_width_ = size.width();
    client_height_ = size.height();
    place_->set_size(size);
    const QRegion cleared = renderer_.set_visible_width(size.width());
    if (!cleared.isEmpty()) update(cleared);
}

void MeterWindow::set_background(Colour colour) {
    QPalette p = palette();
    p.setColor(QPalette::Window, to_qcolor(colour));
    setPalette(p);
}

void MeterWindow::set_lamp(Lamp lamp) {
    // Darken comes at every quiet buffer: only a change touches the box.
    if (lamp == lamp_) return;
    lamp_ = lamp;
    QLineEdit& over = *controls_.over_lamp;
    QPalette p = over.palette();
    p.setColor(QPalette::Base, to_qcolor(lamp == Lamp::lit ? kLampLit : kLampDark));
    over.setPalette(p);
    over.setEnabled(lamp == Lamp::lit);
}

// ---- buffers ----

void MeterWindow::set_draw_once_per_wakeup(bool on) {
    QObject::disconnect(draw_before_wait_);
    draw_pending_frame();
    if (!on) return;
    // Connected before any X11WindowPixels is opened, so its flush comes after this draw.
    if (const QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance()) {
        draw_before_wait_ = connect(loop, &QAbstractEventDispatcher::aboutToBlock, this,
                                    &MeterWindow::draw_pending_frame);
    }
}

void MeterWindow::show_cycle(const MeterFrame& frame) {
    if (frame.lamp == LampCommand::light) set_lamp(Lamp::lit);
    if (frame.lamp == LampCommand::darken) set_lamp(Lamp::dark);
    if (draw_before_wait_) {
        pending_frame_ = frame;
    } else {
        draw_frame(frame);
    }
    refresh_tooltip();
}

QString MeterWindow::tooltip_text() const { return meter_tooltip(model_); }

// The held peaks change with the buffers: the tooltip follows while it is up, a few times a
// second, which reads steadily and costs little.
void MeterWindow::refresh_tooltip() {
    if (!tip_->shown() || ++buffers_since_tip_ < kBuffersPerTipRefresh) return;
    buffers_since_tip_ = 0;
    tip_->change_text(tooltip_text());
}

void MeterWindow::draw_pending_frame() {
    if (!pending_frame_) return;
    const MeterFrame frame = *pending_frame_;
    pending_frame_.reset();
    draw_frame(frame);
}

// The renderer draws what differs from what it last drew, so the last frame alone leaves the
// picture every frame in turn would.
void MeterWindow::draw_frame(const MeterFrame& frame) {
    const QRegion drawn = renderer_.draw_frame(frame);
    if (drawn.isEmpty()) return;
    if (X11WindowPixels* pixels = window_pixels()) {
        pixels->put(renderer_.canvas(), drawn);
    } else {
        update(drawn);
    }
}

X11WindowPixels* MeterWindow::window_pixels() {
    if (qt_repaint_only_) return nullptr;
    // A hidden or minimised window takes its bars at its next repaint.
    const WId id = internalWinId();
    if (id == 0 || windowHandle() == nullptr || !windowHandle()->isExposed()) return nullptr;
    if (id != window_pixels_for_) {
        window_pixels_for_ = id;
        window_pixels_ = X11WindowPixels::open(*this);
    }
    return window_pixels_.get();
}

// ---- closing ----

void MeterWindow::closeEvent(QCloseEvent* e) {
    if (!model_.close_query()) {
        e->ignore();
        return;
    }
    save_window_place();
    e->accept();
}

void MeterWindow::save_window_place() {
    const QPoint frame = place_to_save();
    const StoreStatus saved = model_.save_window_set(frame.x(), frame.y());
    if (!saved.ok) {
        report_unsaved(this, QString::fromLatin1(kCaption),
                       QStringLiteral("The window's position was not saved: %1")
                           .arg(QString::fromStdString(saved.reason)));
    }
}

// A Wayland compositor tells a client nothing of where its window is: the stored place stays.
QPoint MeterWindow::place_to_save() {
    return place_->place_to_keep({model_.settings().left, model_.settings().top});
}

}  // namespace orvalis
