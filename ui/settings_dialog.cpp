// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFontMetricsF>
#include <QFrame>
#include <QGroupBox>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyleOptionComboBox>
#include <QWindow>
#include <algorithm>
#include <cstddef>
#include <exception>
#include <initializer_list>
#include <string_view>
#include <type_traits>
#include <vector>

#include "colour.h"
#include "colour_swatch.h"
#include "emblem.h"
#include "error_box.h"
#include "fonts.h"
#include "outside_text.h"
#include "settings_wait.h"
#include "source_choice.h"
#include "wayland_window.h"
#include "x11_window_state.h"

namespace orvalis {

namespace {

constexpr const char* kVersionCaption = "Orvalis  Version " ORVALIS_VERSION;  // the build's

// The longest text a live box holds. A line edit lays out and shapes its whole text whenever it
// shows or changes it: for the megabytes a settings file may hold, seconds of a frozen meter and
// hundreds of megabytes. A longer live text is shown shortened; the model keeps it whole.
constexpr int kLongestBoxText = 1000;
// A shortened box shows this much of its text's beginning, then an ellipsis.
constexpr int kShortenedLength = 40;

// What a live box shows of `text` (UTF-8): all of it, or its beginning, marked as shortened.
// Only the beginning is converted: a text of 4 bytes a character or more is long in any case.
QString box_text(const std::string& text, bool& shortened) {
    constexpr std::size_t kLongestBytes = 4 * kLongestBoxText + 4;
    const QString head = QString::fromUtf8(
        text.data(), static_cast<qsizetype>(std::min(text.size(), kLongestBytes)));
    shortened = text.size() > kLongestBytes || head.size() > kLongestBoxText;
    if (!shortened) return head;
    qsizetype kept = std::min<qsizetype>(kShortenedLength, head.size());
    if (kept > 0 && head.at(kept - 1).isHighSurrogate()) --kept;  // never half a character
    return head.left(kept) + QChar(0x2026);
}

// Masks typed passwords with asterisks whatever the application's style draws by default, and
// keeps a radio button's text tight to its circle so the longest captions fit their width.
class DialogControlStyle : public QProxyStyle {
  public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == QStyle::SH_LineEdit_PasswordCharacter) return '*';
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        if (metric == QStyle::PM_RadioButtonLabelSpacing) return 3;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// A label that sizes itself to its text, as the dialog's labels do.
QLabel* make_label(QWidget* parent, const char* name, const char* text, int left, int top,
                   const QFont& font = pixel_font(11)) {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setFont(font);
    l->move(left, top);
    l->adjustSize();
    return l;
}

// A caption with a fixed room: where the font draws its text wider than the room, the letters
// close up until it fits, so it never runs into the control beside it.
void fit_to_width(QLabel& label, int width) {
    QFont font = label.font();
    qreal spacing = 0;
    while (QFontMetricsF(font).horizontalAdvance(label.text()) > width && spacing > -1) {
        spacing -= 0.05;
        font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    }
    label.setFont(font);
    label.resize(width, label.height());
}

// Puts a check box whose text is on the left so that the text's first letter stands at `left`,
// as a caption there would: the style draws the text next to the box, some way in from the
// widget's edge, and only a drawing of it tells how far.
void start_text_at(QCheckBox& box, int left) {
    box.resize(box.sizeHint().width(), box.height());
    QImage drawn(box.size(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    box.render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
    int inset = 0;
    const auto has_ink = [&](int x) {
        for (int y = 0; y < drawn.height(); ++y) {
            if (qAlpha(drawn.pixel(x, y)) != 0) return true;
        }
        return false;
    };
    while (inset < drawn.width() && !has_ink(inset)) ++inset;
    box.move(left - inset, box.y());
}

// The calibration and decay boxes, one above the other at the panel's x 196.
QLineEdit* make_live_box(QWidget* panel, const char* name, const char* text, int top) {
    auto* box = new QLineEdit(QString::fromUtf8(text), panel);
    box->setObjectName(QString::fromLatin1(name));
    box->setFont(pixel_font(13));
    box->setGeometry(196, top, 36, 24);
    // What is typed or pasted stops there; a stored text of any length is kept by the model.
    box->setMaxLength(kLongestBoxText);
    return box;
}

// The group boxes hold the radio pairs, in the dialog's -13 font.
QGroupBox* make_group(QWidget* parent, const char* name, const char* title, QRect geometry) {
    auto* g = new QGroupBox(QString::fromUtf8(title), parent);
    g->setObjectName(QString::fromLatin1(name));
    g->setFont(pixel_font(13));
    g->setGeometry(geometry);
    return g;
}

// Check boxes and radio buttons carry their text on the left of the box.
template <class Button>
Button* make_button(QWidget* parent, const char* name, const char* text, QRect geometry,
                    QStyle* style, int font_pixels) {
    auto* b = new Button(QString::fromUtf8(text), parent);
    if constexpr (std::is_same_v<Button, QRadioButton>) b->setStyle(style);
    b->setObjectName(QString::fromLatin1(name));
    b->setFont(pixel_font(font_pixels));
    b->setLayoutDirection(Qt::RightToLeft);
    b->setGeometry(geometry);
    return b;
}

// Sets one radio button of a pair the way the dialog's fill does: checking it clears its
// partner, unchecking it leaves the partner alone, so a pair may show neither checked.
void set_radio(QRadioButton& button, bool checked) {
    if (checked) {
        button.setChecked(true);
        return;
    }
    button.setAutoExclusive(false);
    button.setChecked(false);
    button.setAutoExclusive(true);
}

// Whether the meter's desktop keeps a window above the others when asked: on X when its window
// manager says so, never on Wayland (no protocol for it), elsewhere through the toolkit.
bool desktop_keeps_windows_on_top(const QWidget& meter_window) {
    if (on_wayland()) return false;
    if (x11_connection_of(meter_window) != nullptr) return x11_keeps_windows_above(meter_window);
    return true;
}

}  // namespace

SettingsDialog::SettingsDialog(MeterModel& model, const QWidget& meter_window, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      model_(model),
      meter_window_(meter_window),
      control_style_(std::make_unique<DialogControlStyle>()) {
    setObjectName(QStringLiteral("settings_dialog"));
    setWindowTitle(QStringLiteral(" Orvalis"));
    setFont(pixel_font(11));
    // The source's row and the true peak's below the rest: 30 pixels more each than the
    // controls above them need.
    place_ = new FixedWindowPlace(*this, QSize(337, 562));
    build_controls();
    normal_box_colour_ = calibration_box_->palette().color(QPalette::Base);
    // The meter reads its live texts from its first buffer on: the boxes show them, and what
    // came of converting them, from the start rather than the design texts.
    show_live_texts();
    show_feedback(model_.feedback());
    // What the user (or a program driving the box) puts in a box is the live text; what the
    // dialog shows of the model's is not.
    connect(calibration_box_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (showing_) return;
        model_.set_live_calibration(text.toStdString());
        calibration_box_->setToolTip({});  // whole again
    });
    connect(decay_box_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (showing_) return;
        model_.set_live_decay(text.toStdString());
        decay_box_->setToolTip({});
    });
    connect(&model_, &MeterModel::live_texts_restored, this, &SettingsDialog::show_live_texts);
    connect(&model_, &MeterModel::feedback_changed, this, &SettingsDialog::show_feedback);
    // The list follows the server while the dialog is open.
    connect(&model_, &MeterModel::sources_changed, this, [this] {
        if (isVisible()) show_sources();
    });
}

SettingsDialog::~SettingsDialog() {
    // The children outlive this body; give them back the application's style first.
    for (QWidget* w : findChildren<QWidget*>())
        if (w->style() == control_style_.get()) w->setStyle(nullptr);
}

void SettingsDialog::build_controls() {
    QStyle* const style = control_style_.get();
    auto* about_panel = new QFrame(this);
    about_panel->setObjectName(QStringLiteral("about_panel"));
    about_panel->setFrameStyle(QFrame::Box | QFrame::Raised);
    about_panel->setGeometry(8, 8, 321, 81);

    auto* emblem = new QLabel(about_panel);
    emblem->setObjectName(QStringLiteral("emblem"));
    emblem->setGeometry(24, 25, 41, 40);
    emblem->setAlignment(Qt::AlignCenter);
    // Drawn at the size it is shown, so the square emblem stays sharp.
    emblem->setPixmap(emblem_pixmap(40));

    version_caption_ = new QLabel(QStringLiteral("version"), about_panel);
    version_caption_->setObjectName(QStringLiteral("version_caption"));
    version_caption_->setFont(pixel_font(16, "Arial", true));
    version_caption_->setGeometry(111, 13, 57, 19);
    make_label(about_panel, "credit_caption", "Written by the Orvalis developers", 109, 36,
               pixel_font(13, "Arial"));
    make_label(about_panel, "description_caption", "A free peak-reading level meter", 108, 57,
               pixel_font(13, "Arial"));

    settings_panel_ = new QFrame(this);
    settings_panel_->setObjectName(QStringLiteral("settings_panel"));
    settings_panel_->setFrameStyle(QFrame::Box | QFrame::Raised);
    settings_panel_->setGeometry(8, 96, 321, 361);
    QFrame* const panel = settings_panel_;

    make_label(panel, "calibration_heading", "Calibration:", 12, 11, pixel_font(13));
    make_label(panel, "calibration_caption", "Orvalis '4' or 0 dB reference = ", 12, 30,
               pixel_font(13, "Arial"));
    calibration_box_ = make_live_box(panel, "calibration_box", " -12", 26);
    make_label(panel, "calibration_unit", "dB", 242, 30);
    make_label(panel, "calibration_examples", "( eg.  SMPTE -20,  consumer -12 )  ", 16, 56);
    make_label(panel, "headroom_caption", "Headroom = ", 192, 56, pixel_font(13));
    headroom_value_ =
        make_label(panel, "headroom_value", "", 275, 56, pixel_font(13, "MS Sans Serif", true));
    make_label(panel, "decay_heading", "Decay Rate", 12, 84, pixel_font(13));
    decay_box_ = make_live_box(panel, "decay_box", " 2", 88);
    make_label(panel, "decay_hint", "( arbitary value, 1 - 10, BBC = 2 )  ", 16, 104);

    QGroupBox* group = make_group(panel, "ms_mode_group", "  M-S Mode  ", QRect(8, 128, 265, 49));
    ms_minus_6db_button_ = make_button<QRadioButton>(
        group, "ms_minus_6db_button", "M = (A+B) - 6dB", QRect(24, 24, 97, 17), style, 11);
    ms_minus_3db_button_ = make_button<QRadioButton>(
        group, "ms_minus_3db_button", "M = (A+B) - 3dB", QRect(144, 24, 97, 17), style, 11);
    ms_minus_3db_button_->setChecked(true);

    group = make_group(panel, "scale_group", "  Scale  ", QRect(8, 184, 145, 49));
    scale_marks_button_ = make_button<QRadioButton>(group, "scale_marks_button", "1 - 7",
                                                    QRect(16, 24, 49, 17), style, 13);
    scale_marks_button_->setChecked(true);
    scale_db_button_ =
        make_button<QRadioButton>(group, "scale_db_button", "dB", QRect(80, 24, 49, 17), style, 13);

    group = make_group(panel, "label_group", "  Label  ", QRect(8, 248, 145, 49));
    ab_button_ =
        make_button<QRadioButton>(group, "ab_button", "A  B", QRect(16, 24, 49, 17), style, 11);
    lr_button_ =
        make_button<QRadioButton>(group, "lr_button", "L  R", QRect(80, 24, 49, 17), style, 11);
    lr_button_->setChecked(true);

    yellow_segment_box_ = make_button<QCheckBox>(panel, "yellow_segment_box", "Yellow Segment",
                                                 QRect(172, 205, 133, 17), style, 13);
    on_top_box_ = make_button<QCheckBox>(panel, "on_top_box", "Aways on top",
                                         QRect(172, 229, 133, 16), style, 13);
    peak_hold_box_ = make_button<QCheckBox>(panel, "peak_hold_box", "Peak Hold",
                                            QRect(172, 256, 133, 17), style, 13);
    make_label(panel, "reset_hint", "( Click on display to reset )", 172, 276);
    make_label(panel, "colour_heading", "Display colour", 16, 313, pixel_font(13));
    make_label(panel, "colour_hint", "( click bar to adjust )", 16, 340);

    // Each bar's colour swatch, in the colour it shows until the dialog first takes the settings.
    struct BarSwatch {
        Channel channel;
        const char* name;
        const char* accessible_name;
        int left;
        Colour initial_colour;
    };
    const BarSwatch swatches[] = {
        {L, "l_swatch", "Colour of bar L", 144, 0x008000},
        {R, "r_swatch", "Colour of bar R", 160, 0x008000},
        {M, "m_swatch", "Colour of bar M", 176, 0xFFFFFF},
        {S, "s_swatch", "Colour of bar S", 192, 0x00FFFF},
    };
    for (const BarSwatch& s : swatches) {
        auto* swatch = new ColourSwatch(panel);
        swatch->setObjectName(QString::fromLatin1(s.name));
        swatch->setGeometry(s.left, 313, 9, 40);
        swatch->set_colour(to_qcolor(s.initial_colour));
        swatch->setAccessibleName(QString::fromLatin1(s.accessible_name));
        swatch->on_click = [this, channel = s.channel] { choose_colour(channel); };
        swatches_[s.channel] = swatch;
    }

    // The lock's font is the dialog's own: the controls of the settings panel carry theirs.
    lock_box_ =
        make_button<QCheckBox>(this, "lock_box", "LockSettings", QRect(8, 472, 89, 17), style, 11);
    // Runs on the user's click and on every change the program makes, as the lock needs.
    connect(lock_box_, &QCheckBox::toggled, this, [this] { lock_toggled(); });

    password_caption_ = make_label(this, "password_caption", "Password to unlock", 112, 474);
    fit_to_width(*password_caption_, 93);  // the password box starts 3 pixels after it
    password_caption_->hide();

    password_box_ = new QLineEdit(this);
    password_box_->setObjectName(QStringLiteral("password_box"));
    password_box_->setStyle(style);
    password_box_->setEchoMode(QLineEdit::Password);
    password_box_->setGeometry(208, 470, 49, 21);
    password_box_->hide();

    ok_button_ = new QPushButton(QStringLiteral("OK"), this);
    ok_button_->setObjectName(QStringLiteral("ok_button"));
    ok_button_->setGeometry(265, 472, 64, 25);
    connect(ok_button_, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });

    source_caption_ = make_label(this, "source_caption", "Source", 8, 508, pixel_font(13));
    source_box_ = new QComboBox(this);
    source_box_->setObjectName(QStringLiteral("source_box"));
    source_box_->setAccessibleName(QStringLiteral("Source"));
    source_box_->setFont(pixel_font(11));
    source_box_->setGeometry(64, 504, 265, 22);
    // The closed box's tooltip is its row's: a shortened one whole.
    connect(source_box_, &QComboBox::currentIndexChanged, this, [this](int index) {
        source_box_->setToolTip(source_box_->itemData(index, Qt::ToolTipRole).toString());
    });
    // The user's pick only: a refill of the list is no pick.
    connect(source_box_, &QComboBox::activated, this, [this](int index) {
        model_.pick_source(source_box_->itemData(index).toString().toStdString());
    });

    true_peak_box_ = make_button<QCheckBox>(this, "true_peak_box", "True peak",
                                            QRect(8, 538, 89, 17), style, 11);
    start_text_at(*true_peak_box_, 8);  // where the panels and the source's caption start
    true_peak_hint_ = make_label(this, "true_peak_hint", "( over on true peaks )", 112, 540);
    // In the true peak's row, so that the dialog keeps its size.
    loudness_panel_box_ = make_button<QCheckBox>(this, "loudness_panel_box", "Loudness panel",
                                                 QRect(216, 538, 113, 17), style, 11);
}

// The choices: the two defaults, each source by its description, each application playing by
// its name, and what is metered now if it is none of those; what is metered selected. Every
// name and description is the server's clients' own, shown as it stands; rows that would read
// the same say the source's name too.
void SettingsDialog::show_sources() {
    const ServerSources& offered = model_.offered_sources();
    const std::string& metered = model_.metered_source();
    struct Row {
        QString shown;
        const std::string* name;
    };
    std::vector<Row> rows;
    QHash<QString, int> times_shown;
    for (const PulseSource& s : offered.sources) {
        QString shown;
        if (!s.plays_on.empty()) {
            shown = shown_outside_text(application_of(s.name), kTipCharacters) +
                    QStringLiteral(" (application)");
        } else {
            shown =
                shown_outside_text(s.description.empty() ? s.name : s.description, kTipCharacters);
            // "Monitor of Null Output" says what it is already.
            if (!s.monitor_of.empty() && !shown.contains(u"monitor", Qt::CaseInsensitive)) {
                shown += QStringLiteral(" (monitor)");
            }
        }
        ++times_shown[shown];
        rows.push_back({shown, &s.name});
    }
    QComboBox& box = *source_box_;
    box.clear();
    box.addItem(QStringLiteral("Default input"), QString());
    box.addItem(QStringLiteral("What is playing"), QString::fromLatin1(kDefaultMonitorName));
    // A row wider than the box ends in an ellipsis, in the box and in its list alike (the list
    // would otherwise grow past the dialog); its tooltip has it whole above the source's name.
    const int room = source_text_room();
    const auto add_row = [&](const QString& whole, const std::string& name) {
        const QString shown = box.fontMetrics().elidedText(whole, Qt::ElideRight, room);
        QString tip = shown_outside_text(name, kTipCharacters);
        if (shown != whole) tip = whole + u'\n' + tip;
        box.addItem(shown, QString::fromStdString(name));
        box.setItemData(box.count() - 1, plain_tooltip(tip), Qt::ToolTipRole);
    };
    for (const Row& row : rows) {
        QString whole = row.shown;
        if (times_shown.value(whole) > 1) {
            whole += QStringLiteral(" \u2014 ") + shown_outside_text(*row.name, kTipCharacters);
        }
        add_row(whole, *row.name);
    }
    int current = box.findData(QString::fromStdString(metered));
    if (current < 0) {
        QString shown =
            shown_outside_text(metered, kTipCharacters) + QStringLiteral(" (not there)");
        if (metered.starts_with(kApplicationSourcePrefix)) {
            shown = shown_outside_text(application_of(metered), kTipCharacters) +
                    QStringLiteral(" (application, not playing)");
        }
        add_row(shown, metered);
        current = box.count() - 1;
    }
    box.setCurrentIndex(current);
}

// The width a row's text has in the closed box, between its frame and its arrow: the list's
// rows, as wide as the box, have a little more.
int SettingsDialog::source_text_room() const {
    QStyleOptionComboBox option;
    option.initFrom(source_box_);
    option.subControls = QStyle::SC_All;
    const QRect field = source_box_->style()->subControlRect(
        QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, source_box_);
    return field.width() - 2;  // the label is drawn a pixel in from each side
}

// Made at its first use: the chooser is a large set of widgets and images that most runs never
// open (about 2 MiB of the program's memory).
QColorDialog* SettingsDialog::colour_chooser() {
    if (colour_chooser_ == nullptr) {
        colour_chooser_ = new QColorDialog(this);
        colour_chooser_->setObjectName(QStringLiteral("colour_chooser"));
        // Qt's own chooser honours the starting colour on every platform.
        colour_chooser_->setOption(QColorDialog::DontUseNativeDialog);
    }
    return colour_chooser_;
}

void SettingsDialog::open_settings() {
    const Settings& s = model_.settings();
    version_caption_->setText(QString::fromUtf8(kVersionCaption));
    version_caption_->adjustSize();
    model_.set_live_calibration(s.calibration);
    model_.set_live_decay(s.decay);
    show_live_texts();
    yellow_segment_box_->setChecked(s.yellow_segment);
    on_top_box_->setChecked(s.on_top);
    // The box keeps its setting for the desktops that can.
    on_top_box_->setToolTip(desktop_keeps_windows_on_top(meter_window_)
                                ? QString()
                                : QStringLiteral("This desktop does not keep windows on top."));
    peak_hold_box_->setChecked(s.peak_hold);
    true_peak_box_->setChecked(s.true_peak);
    loudness_panel_box_->setChecked(s.loudness_panel);
    set_radio(*scale_db_button_, s.db_scale);
    set_radio(*ms_minus_6db_button_, s.ms_minus_6db);
    set_radio(*ab_button_, s.ab_captions);
    const std::array<Colour, kChannels> colours = {s.l_colour, s.r_colour, s.m_colour, s.s_colour};
    for (std::size_t c = 0; c < colours.size(); ++c)
        swatches_[c]->set_colour(to_qcolor(colours[c]));
    show_lock_state();
    show_sources();

    // Qt would centre the dialog again at every showing: place it ourselves, in the X screen's
    // pixels, moved to the nearest screen only when the user could no longer take it by its
    // title bar.
    if (placed_) {
        place_->open_at(last_place_);
    } else {
        centre_on_screen();
    }
    windowHandle()->installEventFilter(this);
    model_.begin_editing();
    const bool accepted = exec() == QDialog::Accepted;
    placed_ = true;

    if (accepted) {
        take_settings();
        save_dialog();
    } else {
        model_.set_live_calibration(s.calibration);
        show_live_text(*calibration_box_, model_.live_calibration());
    }
    model_.end_editing(accepted);
}

void SettingsDialog::done(int result) {
    // Taken while the window manager still frames the dialog.
    last_place_ = place_->place_to_keep(last_place_);
    // A menu opened inside (a box's context menu, the source list) goes with the dialog: left
    // open, its actions would act on a closed dialog.
    for (QWidget* popup = QApplication::activePopupWidget(); popup != nullptr;
         popup = QApplication::activePopupWidget()) {
        QWidget* owner = popup->parentWidget();
        while (owner != nullptr && owner != this) owner = owner->parentWidget();
        if (owner == nullptr) break;
        popup->close();
    }
    QDialog::done(result);
}

// A radio pair is one stop of Tab and Shift+Tab, at its checked button (the first when neither
// is), as a person expects; the arrow keys move within the pair.
bool SettingsDialog::focusNextPrevChild(bool next) {
    QWidget* const from = focusWidget();
    if (!QDialog::focusNextPrevChild(next)) return false;
    auto* const landed = qobject_cast<QRadioButton*>(focusWidget());
    if (landed == nullptr) return true;
    QWidget* const pair = landed->parentWidget();
    if (from != nullptr && from->parentWidget() == pair) {
        return QDialog::focusNextPrevChild(next);  // on from the pair's stop: past the pair
    }
    const QList<QRadioButton*> buttons = pair->findChildren<QRadioButton*>();
    QRadioButton* stop = buttons.value(0);
    for (QRadioButton* b : buttons) {
        if (b->isChecked()) stop = b;
    }
    if (stop != landed) stop->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

bool SettingsDialog::eventFilter(QObject* watched, QEvent* e) {
    if (watched == windowHandle() && e->type() == QEvent::Expose && windowHandle()->isExposed()) {
        place_->shown();
    }
    return QDialog::eventFilter(watched, e);
}

void SettingsDialog::take_settings() {
    Settings& s = model_.settings();
    // The live texts, whole: a shortened box shows only their beginning.
    s.calibration = model_.live_calibration();
    s.decay = model_.live_decay();
    s.yellow_segment = yellow_segment_box_->isChecked();
    s.on_top = on_top_box_->isChecked();
    s.peak_hold = peak_hold_box_->isChecked();
    s.true_peak = true_peak_box_->isChecked();
    s.loudness_panel = loudness_panel_box_->isChecked();
    s.db_scale = scale_db_button_->isChecked();
    s.ab_captions = ab_button_->isChecked();
    s.ms_minus_6db = ms_minus_6db_button_->isChecked();
    s.l_colour = from_qcolor(swatches_[L]->colour());
    s.r_colour = from_qcolor(swatches_[R]->colour());
    s.m_colour = from_qcolor(swatches_[M]->colour());
    s.s_colour = from_qcolor(swatches_[S]->colour());
    model_.keep_picked_source();
}

void SettingsDialog::save_dialog() {
    StoreStatus status;
    try {
        const std::string typed = password_box_->text().toStdString();
        const LockValues lock = lock_values_for_save(model_.settings(), lock_row(typed));
        status = model_.save_dialog_set(lock.password, lock.locked);
    } catch (const std::exception& e) {
        // Hashing the password can fail (out of memory); nothing is written then.
        status = StoreStatus::failure(e.what());
    }
    password_box_->clear();
    if (!status.ok) {
        // The settings stay in force for this run; only keeping them failed.
        report_unsaved(this, QStringLiteral(" Orvalis"),
                       QStringLiteral("The settings were not saved.\n\n%1")
                           .arg(QString::fromStdString(status.reason)));
    }
}

// The headroom text, and each live box in red while its text does not convert; a calibration
// that does not convert leaves the last headroom shown.
void SettingsDialog::show_feedback(const LiveTextFeedback& f) {
    const QColor failed = to_qcolor(kFailedBoxColour);
    set_box_colour(*calibration_box_, f.calibration_ok ? normal_box_colour_ : failed);
    set_box_colour(*decay_box_, f.decay_ok ? normal_box_colour_ : failed);
    if (f.calibration_ok) {
        const QString text = QString::fromStdString(f.headroom);
        if (headroom_value_->text() != text) {
            headroom_value_->setText(text);
            headroom_value_->adjustSize();
        }
    }
}

void SettingsDialog::show_live_texts() {
    show_live_text(*calibration_box_, model_.live_calibration());
    show_live_text(*decay_box_, model_.live_decay());
}

void SettingsDialog::show_live_text(QLineEdit& box, const std::string& text) {
    bool shortened = false;
    const QString shown = box_text(text, shortened);
    if (box.text() != shown) {
        showing_ = true;
        box.setText(shown);
        showing_ = false;
    }
    // Typing into a shortened box edits what it shows: that becomes the text.
    const QString tip = shortened
                            ? QStringLiteral(
                                  "Only the beginning of this long text is shown. OK keeps the "
                                  "whole text unless you change it here.")
                            : QString();
    if (box.toolTip() != tip) box.setToolTip(tip);
}

void SettingsDialog::centre_on_screen() {
    // The frame is not known before the first showing; the meter's frame comes from the same
    // window manager, so its margins stand in for the dialog's.
    const FixedWindowPlace* meter = FixedWindowPlace::of(meter_window_);
    place_->open_centred(meter_window_.screen()->availableGeometry(),
                         meter != nullptr ? meter->frame_margins() : std::nullopt);
}

void SettingsDialog::set_box_colour(QLineEdit& box, const QColor& colour) {
    // A change of one text leaves the other box as it was: leave it alone so it is not
    // repainted for nothing.
    QColor& shown = &box == calibration_box_ ? calibration_box_colour_ : decay_box_colour_;
    if (shown == colour) return;
    shown = colour;
    QPalette p = box.palette();
    p.setColor(QPalette::Base, colour);
    box.setPalette(p);
}

void SettingsDialog::choose_colour(Channel channel) {
    // The chooser starts from its own last choice, not from the swatch.
    QColorDialog* chooser = colour_chooser();
    chooser->setCurrentColor(last_chosen_colour_);
    if (chooser->exec() != QDialog::Accepted) return;
    last_chosen_colour_ = chooser->selectedColor();
    swatches_[channel]->set_colour(last_chosen_colour_);
}

void SettingsDialog::show_lock_state() {
    if (const std::optional<LockState> state = lock_state_on_opening(model_.settings())) {
        show_lock(*state);
    }
}

void SettingsDialog::lock_toggled() {
    const std::string typed = password_box_->text().toStdString();
    show_lock(lock_box_changed(model_.settings(), lock_row(typed)));
}

// Ticking the box again, as a wrong password does, runs lock_toggled once more, which shows the
// lock the same.
void SettingsDialog::show_lock(LockState state) {
    const bool locked = state == LockState::locked;
    lock_box_->setChecked(locked);
    password_box_->setVisible(locked);
    password_caption_->setVisible(locked);
    for (QWidget* setting :
         std::initializer_list<QWidget*>{settings_panel_, source_box_, source_caption_,
                                         true_peak_box_, loudness_panel_box_, true_peak_hint_}) {
        setting->setEnabled(!locked);
    }
}

LockRow SettingsDialog::lock_row(const std::string& typed) const {
    return {.box_ticked = lock_box_->isChecked(), .typed = typed};
}

}  // namespace orvalis
