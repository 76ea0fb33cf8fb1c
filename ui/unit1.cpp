#include "unit1.h"

#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QString>
#include <QWindow>
#include <array>
#include <cstdlib>

#include "Unit2.h"
#include "buffer_cycle.h"
#include "colour.h"

using orvalis::Colour;

namespace {

constexpr const char* kErrorTitle = " Orvalis Error";

QFont font_px(const char* family, int pixels, bool bold) {
    QFont f(QString::fromLatin1(family));
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// The scale captions, marks 1 to 7 from the bottom.
constexpr std::array<const char*, 7> kDbCaptions = {"-12", " -8", " -4", "  0",
                                                    " +4", " +8", "+12"};
constexpr std::array<const char*, 7> kMarkCaptions = {"  1", "  2", "  3", "  4",
                                                      "  5", "  6", "  7"};

}  // namespace

TForm1::TForm1(orvalis::Settings& settings, orvalis::SettingsStore& store,
               orvalis::WaveInput& input, std::string decimal_separator, QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      store_(store),
      decimal_separator_(std::move(decimal_separator)),
      renderer_(QSize(kClientWidthWithMS, kClientHeight), settings_),
      capture_(input, *this) {
    setObjectName(QStringLiteral("Form1"));
    // A fixed dialog-style frame: a title and a close box, no minimise or maximise.
    overrideWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                        Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                        Qt::WindowStaysOnTopHint);
    setFixedSize(kClientWidthWithMS, kClientHeight);
    setFont(font_px("MS Sans Serif", 11, false));
    setAutoFillBackground(true);
    set_background(kGrey);
    build_controls();
    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::build_controls() {
    Label2 = make_label("Label2", "L  R", QRect(32, 322, 25, 13), true, 11, "MS Sans Serif", false);
    Label3 =
        make_label("Label3", "M    S", QRect(74, 322, 35, 13), true, 11, "MS Sans Serif", false);
    Label4 = make_label("Label4", "-12", QRect(6, 263, 16, 14), false, 11, "Arial", true);
    Label5 = make_label("Label5", " -8", QRect(7, 226, 13, 14), false, 11, "Arial", true);
    Label6 = make_label("Label6", " -4", QRect(7, 190, 13, 14), false, 11, "Arial", true);
    Label7 = make_label("Label7", "  0", QRect(7, 153, 12, 14), false, 11, "Arial", true);
    Label8 = make_label("Label8", " +4", QRect(7, 118, 15, 14), false, 11, "Arial", true);
    Label9 = make_label("Label9", " +8", QRect(7, 80, 15, 14), false, 11, "Arial", true);
    Label10 = make_label("Label10", " +12", QRect(6, 44, 21, 14), false, 11, "Arial", true);
    Label12 = make_label("Label12", "dB", QRect(10, 286, 13, 13), false, 11, "MS Sans Serif", true);
    Label11 = make_label("Label11", "S+20", QRect(66, 13, 30, 13), true, 8, "MS Sans Serif", false);

    dbButton = new QPushButton(this);
    dbButton->setObjectName(QStringLiteral("dbButton"));
    dbButton->setGeometry(100, 13, 14, 14);
    connect(dbButton, &QPushButton::clicked, this, &TForm1::dBButtonClick);

    over = new QLineEdit(QStringLiteral("over"), this);
    over->setObjectName(QStringLiteral("over"));
    over->setGeometry(32, 10, 28, 18);
    over->setReadOnly(true);
    over->setEnabled(false);
    over->setTextMargins(0, 0, 0, 0);
    QPalette lamp = over->palette();
    lamp.setColor(QPalette::Base, to_qcolor(kLampDesign));
    over->setPalette(lamp);

    MSButton = new QPushButton(QStringLiteral("<"), this);
    MSButton->setObjectName(QStringLiteral("MSButton"));
    MSButton->setGeometry(8, 320, 17, 17);
    connect(MSButton, &QPushButton::clicked, this, &TForm1::MSButtonClick);
}

QLabel* TForm1::make_label(const char* name, const char* text, QRect geometry, bool bold,
                           int pixels, const char* family, bool on_black) {
    auto* label = new QLabel(QString::fromLatin1(text), this);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    label->setFont(font_px(family, pixels, bold));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Qt::white);
    if (on_black) {
        p.setColor(QPalette::Window, Qt::black);
        label->setAutoFillBackground(true);
    }
    label->setPalette(p);
    // A click on a caption stays with the caption: it neither resets nor opens the dialog.
    label->installEventFilter(this);
    return label;
}

// Captions size themselves to their text from their left edge, so a shorter text uncovers
// what lies beside it.
void TForm1::set_caption(QLabel& label, const char* text) {
    const QString caption = QString::fromLatin1(text);
    label.setText(caption);
    label.resize(label.fontMetrics().horizontalAdvance(caption), label.height());
}

// ---- start-up ----

void TForm1::FormCreate() {
    orvalis::load(settings_, store_);
    refresh_channel_caption();
    setWindowTitle(QString::fromLatin1(kCaption));
    state_.level.fill(0);
    apply_topmost();  // made with the stored state, not corrected only at its first paint
    capture_.open_capture(this);
}

// Placement, once per run, just before the window is first shown: placed before it is
// mapped, the frame's top-left lands exactly at the stored left and top.
void TForm1::FormActivate() {
    move(settings_.left, settings_.top);
    set_client_width(settings_.showMS ? kClientWidthWithMS : kClientWidthWithoutMS);
    if (!settings_.showMS) MSButton->setText(QStringLiteral(">"));
    // The window system's requests to show the window again arrive as expose events of the
    // native window: they, and only they, run FormPaint.
    winId();
    windowHandle()->installEventFilter(this);
}

void TForm1::setVisible(bool visible) {
    if (visible && !activated_) {
        activated_ = true;
        FormActivate();
    }
    QWidget::setVisible(visible);
}

// ---- captions ----

void TForm1::refresh_channel_caption() { set_caption(*Label2, settings_.ABLR ? "A  B" : "L  R"); }

void TForm1::refresh_scale_captions() {
    const auto& captions = settings_.dbScale ? kDbCaptions : kMarkCaptions;
    const std::array<QLabel*, 7> labels = {Label4, Label5, Label6, Label7, Label8, Label9, Label10};
    for (std::size_t i = 0; i < labels.size(); ++i) set_caption(*labels[i], captions[i]);
    set_caption(*Label12, settings_.dbScale ? "dB" : "");
}

// Changes the flags in place: setting them through setWindowFlag would hide the window and
// make a new one.
void TForm1::apply_topmost() {
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, settings_.OnTop);
    if (flags == windowFlags()) return;
    overrideWindowFlags(flags);
    if (QWindow* window = windowHandle()) window->setFlags(flags);
}

// ---- repaint ----

void TForm1::FormPaint() {
    ++repaints_;
    window_pixels_for_ = 0;  // looked at again: the window may be on a screen of other scale now
    apply_topmost();
    if (dialog_ != nullptr) dialog_->refill_live_boxes();
    renderer_.set_baseline(height() - kBaselineAboveBottom);
    state_.restart_markers();
    renderer_.draw_background();
    update();  // the whole canvas changed, not only the part the window system asked for
    refresh_scale_captions();
    orvalis::fill_scale_table(table_);
}

bool TForm1::eventFilter(QObject* watched, QEvent* e) {
    if (watched == windowHandle()) {
        if (e->type() == QEvent::Expose && windowHandle()->isExposed()) {
            expose_seen_ = true;
            FormPaint();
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

void TForm1::paintEvent(QPaintEvent* e) {
    // The window system has shown the window, yet its expose went past the filter (it came
    // before the filter was on the window, or with the window not yet marked exposed): this
    // first paint is that repaint, or the scale and the ground would never be drawn.
    if (!expose_seen_ && windowHandle() != nullptr && windowHandle()->isExposed()) {
        expose_seen_ = true;
        FormPaint();
    }
    QPainter painter(this);
    for (const QRect& r : e->region()) painter.drawImage(r.topLeft(), renderer_.canvas(), r);
}

// ---- mouse and buttons ----

void TForm1::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) left_pressed_ = true;
    FormMouseDown(e->button());
}

void TForm1::mouseReleaseEvent(QMouseEvent* e) {
    const bool click =
        e->button() == Qt::LeftButton && left_pressed_ && rect().contains(e->position().toPoint());
    if (e->button() == Qt::LeftButton) left_pressed_ = false;
    if (click) FormClick();
}

void TForm1::FormMouseDown(Qt::MouseButton button) {
    if (button == Qt::RightButton && dialog_ != nullptr) dialog_->open_settings();
}

void TForm1::FormClick() {
    set_lamp(Lamp::dark);
    state_.reset();
}

void TForm1::dBButtonClick() {
    boost_ = !boost_;
    set_background(boost_ ? kMaroon : kGrey);
}

void TForm1::MSButtonClick() {
    if (settings_.showMS) {
        settings_.showMS = false;
        set_client_width(kClientWidthWithoutMS);
        MSButton->setText(QStringLiteral(">"));
        boost_ = false;
        set_background(kGrey);
    } else {
        settings_.showMS = true;
        set_client_width(kClientWidthWithMS);
        MSButton->setText(QStringLiteral("<"));
    }
}

void TForm1::set_client_width(int width) {
    setFixedSize(width, kClientHeight);
    const QRegion cleared = renderer_.set_visible_width(width);
    if (!cleared.isEmpty()) update(cleared);
}

void TForm1::set_background(Colour colour) {
    QPalette p = palette();
    p.setColor(QPalette::Window, to_qcolor(colour));
    setPalette(p);
}

void TForm1::set_lamp(Lamp lamp) {
    // Darken comes at every quiet buffer: only a change touches the box.
    if (lamp == lamp_) return;
    lamp_ = lamp;
    QPalette p = over->palette();
    p.setColor(QPalette::Base, to_qcolor(lamp == Lamp::lit ? kLampLit : kLampDark));
    over->setPalette(p);
    over->setEnabled(lamp == Lamp::lit);
}

// ---- buffers ----

bool TForm1::event(QEvent* e) {
    if (e->type() == orvalis::WimDataEvent::type()) {
        capture_.on_buffer(static_cast<orvalis::WimDataEvent*>(e)->header);
        return true;
    }
    return QWidget::event(e);
}

orvalis::CycleResult TForm1::run_cycle(orvalis::CaptureBuffer buffer) {
    if (dialog_ == nullptr) {
        return orvalis::process_buffer(buffer, settings_.cal, settings_.decay, settings_.Msix,
                                       settings_.PeakHold, boost_, table_, state_,
                                       decimal_separator_);
    }
    const TForm2::LiveTexts& live = dialog_->take_live_texts();
    return orvalis::process_buffer(buffer, live.cal, live.decay, settings_.Msix, settings_.PeakHold,
                                   boost_, table_, state_, decimal_separator_);
}

void TForm1::show_cycle(const orvalis::CycleResult& result) {
    if (dialog_ != nullptr) dialog_->show_cycle_feedback(result);
    if (result.lamp == orvalis::LampCommand::light) set_lamp(Lamp::lit);
    if (result.lamp == orvalis::LampCommand::darken) set_lamp(Lamp::dark);
    const QRegion drawn = renderer_.draw_frame(result.frame);
    if (drawn.isEmpty()) return;
    if (X11WindowPixels* pixels = window_pixels()) {
        pixels->put(renderer_.canvas(), drawn);
    } else {
        update(drawn);
    }
}

X11WindowPixels* TForm1::window_pixels() {
    // A hidden or minimised window takes its bars at its next repaint.
    const WId id = internalWinId();
    if (id == 0 || windowHandle() == nullptr || !windowHandle()->isExposed()) return nullptr;
    if (id != window_pixels_for_) {
        window_pixels_for_ = id;
        window_pixels_ = X11WindowPixels::open(*this);
    }
    return window_pixels_.get();
}

void TForm1::request_close() {
    // Queued: the stream finishes its handler before the window asks again.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TForm1::fatal(std::string_view message) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kErrorTitle),
                    QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())),
                    QMessageBox::Ok);
    box.setObjectName(QStringLiteral("ErrorBox"));
    box.exec();
    std::_Exit(EXIT_FAILURE);  // at once: nothing is saved, no destructor runs
}

// ---- closing ----

void TForm1::closeEvent(QCloseEvent* e) {
    if (!FormCloseQuery()) {
        e->ignore();
        return;
    }
    FormClose();
    e->accept();
}

bool TForm1::FormCloseQuery() { return capture_.close_query(); }

void TForm1::FormClose() {
    const QPoint frame = pos();
    const orvalis::StoreStatus saved =
        orvalis::save_window_set(store_, frame.x(), frame.y(), settings_.showMS);
    if (!saved.ok) {
        QMessageBox::warning(this, QString::fromLatin1(kCaption),
                             QStringLiteral("The window's position was not saved: %1")
                                 .arg(QString::fromStdString(saved.reason)));
    }
}
