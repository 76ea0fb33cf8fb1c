#include "Unit2.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPixmap>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <exception>
#include <memory>
#include <type_traits>

#include "Unit2_swatch.h"
#include "colour.h"
#include "emblem.h"
#include "password.h"
#include "unit1.h"

namespace {

using orvalis::Colour;

constexpr const char* kVersionCaption = "Orvalis  Version 1.5";

QFont font_px(int pixels, const char* family = "MS Sans Serif", bool bold = false) {
    QFont f(QString::fromLatin1(family));
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

Colour from_qcolor(const QColor& c) {
    return static_cast<Colour>(c.red()) | (static_cast<Colour>(c.green()) << 8) |
           (static_cast<Colour>(c.blue()) << 16);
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
QLabel* make_label(QWidget* parent, const char* name, const char* text, int left, int top) {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setObjectName(QString::fromLatin1(name));
    l->move(left, top);
    l->adjustSize();
    return l;
}

// The group boxes hold the radio pairs, in the dialog's -13 font.
QGroupBox* make_group(QWidget* parent, const char* name, const char* title, QRect geometry) {
    auto* g = new QGroupBox(QString::fromUtf8(title), parent);
    g->setObjectName(QString::fromLatin1(name));
    g->setFont(font_px(13));
    g->setGeometry(geometry);
    return g;
}

// Check boxes and radio buttons carry their text on the left of the box.
template <class Button>
Button* make_button(QWidget* parent, const char* name, const char* text, QRect geometry,
                    QStyle* style) {
    auto* b = new Button(QString::fromUtf8(text), parent);
    if constexpr (std::is_same_v<Button, QRadioButton>) b->setStyle(style);
    b->setObjectName(QString::fromLatin1(name));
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

}  // namespace

TForm2::TForm2(TForm1& meter, orvalis::Settings& settings, orvalis::SettingsStore& store,
               QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      meter_(meter),
      settings_(settings),
      store_(store),
      control_style_(std::make_unique<DialogControlStyle>()) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral(" Orvalis"));
    setFont(font_px(11));
    setFixedSize(337, 502);
    build_controls();
    normal_box_colour_ = Edit1->palette().color(QPalette::Base);
    // Read at every buffer: kept in UTF-8 as they change rather than converted forty times a
    // second.
    connect(Edit1, &QLineEdit::textChanged, this,
            [this](const QString& text) { live_texts_.cal = text.toStdString(); });
    connect(Edit2, &QLineEdit::textChanged, this,
            [this](const QString& text) { live_texts_.decay = text.toStdString(); });
    live_texts_ = {Edit1->text().toStdString(), Edit2->text().toStdString()};
    // The meter reads these boxes from its first buffer on, which may come before its first
    // repaint fills them: start them with the stored texts rather than the design ones.
    fill_live_boxes();
}

TForm2::~TForm2() {
    // The children outlive this body; give them back the application's style first.
    for (QWidget* w : findChildren<QWidget*>())
        if (w->style() == control_style_.get()) w->setStyle(nullptr);
}

void TForm2::build_controls() {
    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Box | QFrame::Raised);
    Panel1->setGeometry(8, 8, 321, 81);

    Image1 = new QLabel(Panel1);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(24, 25, 41, 40);
    Image1->setAlignment(Qt::AlignCenter);
    // Drawn at the size it is shown, so the square emblem stays sharp.
    Image1->setPixmap(emblem_pixmap(40));

    Label1 = new QLabel(QStringLiteral("version"), Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(font_px(16, "Arial", true));
    Label1->setGeometry(111, 13, 57, 19);
    Label2 = make_label(Panel1, "Label2", "Written by the Orvalis developers", 109, 36);
    Label2->setFont(font_px(13, "Arial"));
    Label2->adjustSize();
    Label3 = make_label(Panel1, "Label3", "A free peak-reading level meter", 108, 57);
    Label3->setFont(font_px(13, "Arial"));
    Label3->adjustSize();

    Panel2 = new QFrame(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFrameStyle(QFrame::Box | QFrame::Raised);
    Panel2->setGeometry(8, 96, 321, 361);

    Label9 = make_label(Panel2, "Label9", "Calibration:", 12, 11);
    Label9->setFont(font_px(13));
    Label9->adjustSize();
    Label5 = make_label(Panel2, "Label5", "Orvalis '4' or 0 dB reference = ", 12, 30);
    Label5->setFont(font_px(13, "Arial"));
    Label5->adjustSize();
    Edit1 = new QLineEdit(QStringLiteral(" -12"), Panel2);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setFont(font_px(13));
    Edit1->setGeometry(196, 26, 36, 24);
    Label7 = make_label(Panel2, "Label7", "dB", 242, 30);
    Label6 = make_label(Panel2, "Label6", "( eg.  SMPTE -20,  consumer -12 )  ", 16, 56);
    Label13 = make_label(Panel2, "Label13", "Headroom = ", 192, 56);
    Label13->setFont(font_px(13));
    Label13->adjustSize();
    Label14 = make_label(Panel2, "Label14", "", 275, 56);
    Label14->setFont(font_px(13, "MS Sans Serif", true));
    Label14->adjustSize();
    Label10 = make_label(Panel2, "Label10", "Decay Rate", 12, 84);
    Label10->setFont(font_px(13));
    Label10->adjustSize();
    Edit2 = new QLineEdit(QStringLiteral(" 2"), Panel2);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setFont(font_px(13));
    Edit2->setGeometry(196, 88, 36, 24);
    Label11 = make_label(Panel2, "Label11", "( arbitary value, 1 - 10, BBC = 2 )  ", 16, 104);

    GroupBox1 = make_group(Panel2, "GroupBox1", "  M-S Mode  ", QRect(8, 128, 265, 49));
    RadioButton3 = make_button<QRadioButton>(GroupBox1, "RadioButton3", "M = (A+B) - 6dB",
                                             QRect(24, 24, 97, 17), control_style_.get());
    RadioButton3->setFont(font_px(11));
    RadioButton4 = make_button<QRadioButton>(GroupBox1, "RadioButton4", "M = (A+B) - 3dB",
                                             QRect(144, 24, 97, 17), control_style_.get());
    RadioButton4->setFont(font_px(11));
    RadioButton4->setChecked(true);

    GroupBox2 = make_group(Panel2, "GroupBox2", "  Scale  ", QRect(8, 184, 145, 49));
    RadioButton1 = make_button<QRadioButton>(GroupBox2, "RadioButton1", "1 - 7",
                                             QRect(16, 24, 49, 17), control_style_.get());
    RadioButton1->setChecked(true);
    RadioButton2 = make_button<QRadioButton>(GroupBox2, "RadioButton2", "dB", QRect(80, 24, 49, 17),
                                             control_style_.get());

    GroupBox3 = make_group(Panel2, "GroupBox3", "  Label  ", QRect(8, 248, 145, 49));
    RadioButton5 = make_button<QRadioButton>(GroupBox3, "RadioButton5", "A  B",
                                             QRect(16, 24, 49, 17), control_style_.get());
    RadioButton5->setFont(font_px(11));
    RadioButton6 = make_button<QRadioButton>(GroupBox3, "RadioButton6", "L  R",
                                             QRect(80, 24, 49, 17), control_style_.get());
    RadioButton6->setFont(font_px(11));
    RadioButton6->setChecked(true);

    CheckBox1 = make_button<QCheckBox>(Panel2, "CheckBox1", "Yellow Segment",
                                       QRect(172, 205, 133, 17), control_style_.get());
    CheckBox1->setFont(font_px(13));
    CheckBox2 = make_button<QCheckBox>(Panel2, "CheckBox2", "Aways on top",
                                       QRect(172, 229, 133, 16), control_style_.get());
    CheckBox2->setFont(font_px(13));
    CheckBox3 = make_button<QCheckBox>(Panel2, "CheckBox3", "Peak Hold", QRect(172, 256, 133, 17),
                                       control_style_.get());
    CheckBox3->setFont(font_px(13));
    Label8 = make_label(Panel2, "Label8", "( Click on display to reset )", 172, 276);
    Label4 = make_label(Panel2, "Label4", "Display colour", 16, 313);
    Label4->setFont(font_px(13));
    Label4->adjustSize();
    Label12 = make_label(Panel2, "Label12", "( click bar to adjust )", 16, 340);

    struct SwatchSpec {
        ColourSwatch** swatch;
        const char* name;
        int left;
        Colour design;
        void (TForm2::*click)();
    };
    const SwatchSpec swatches[] = {
        {&Abar, "Abar", 144, 0x008000, &TForm2::AbarClick},
        {&Bbar, "Bbar", 160, 0x008000, &TForm2::BbarClick},
        {&Mbar, "Mbar", 176, 0xFFFFFF, &TForm2::MbarClick},
        {&Sbar, "Sbar", 192, 0x00FFFF, &TForm2::SbarClick},
    };
    for (const SwatchSpec& s : swatches) {
        auto* swatch = new ColourSwatch(Panel2);
        swatch->setObjectName(QString::fromLatin1(s.name));
        swatch->setGeometry(s.left, 313, 9, 40);
        swatch->set_colour(to_qcolor(s.design));
        swatch->on_click = [this, click = s.click] { (this->*click)(); };
        *s.swatch = swatch;
    }

    LockSet = make_button<QCheckBox>(this, "LockSet", "LockSettings", QRect(8, 472, 89, 17),
                                     control_style_.get());
    // Runs on the user's click and on every change the program makes, as the lock needs.
    connect(LockSet, &QCheckBox::toggled, this, [this] { LockSetClick(); });

    Label15 = new QLabel(QStringLiteral("Password to unlock"), this);
    Label15->setObjectName(QStringLiteral("Label15"));
    Label15->move(112, 474);
    Label15->adjustSize();
    Label15->hide();

    passwordbox = new QLineEdit(this);
    passwordbox->setObjectName(QStringLiteral("passwordbox"));
    passwordbox->setStyle(control_style_.get());
    passwordbox->setEchoMode(QLineEdit::Password);
    passwordbox->setGeometry(208, 470, 49, 21);
    passwordbox->hide();

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(265, 472, 64, 25);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
}

// Made at its first use: the chooser is a large set of widgets and images that most runs never
// open (about 2 MiB of the program's memory).
QColorDialog* TForm2::colour_chooser() {
    if (ColorDialog1 == nullptr) {
        ColorDialog1 = new QColorDialog(this);
        ColorDialog1->setObjectName(QStringLiteral("ColorDialog1"));
        // Qt's own chooser honours the starting colour on every platform.
        ColorDialog1->setOption(QColorDialog::DontUseNativeDialog);
    }
    return ColorDialog1;
}

void TForm2::open_settings() {
    Label1->setText(QString::fromUtf8(kVersionCaption));
    Label1->adjustSize();
    fill_live_boxes();
    CheckBox1->setChecked(settings_.amber);
    CheckBox2->setChecked(settings_.OnTop);
    CheckBox3->setChecked(settings_.PeakHold);
    set_radio(*RadioButton2, settings_.dbScale);
    set_radio(*RadioButton3, settings_.Msix);
    set_radio(*RadioButton5, settings_.ABLR);
    Abar->set_colour(to_qcolor(settings_.Acolor));
    Bbar->set_colour(to_qcolor(settings_.Bcolor));
    Mbar->set_colour(to_qcolor(settings_.Mcolor));
    Sbar->set_colour(to_qcolor(settings_.Scolor));
    show_lock_state();

    // Qt would centre the dialog again at every showing: place it ourselves.
    if (placed_) {
        move(last_position_);
    } else {
        centre_on_screen();
    }
    running_ = true;
    const int result = exec();
    running_ = false;
    last_position_ = pos();
    placed_ = true;

    if (result == QDialog::Accepted) {
        settings_.cal = Edit1->text().toStdString();
        settings_.decay = Edit2->text().toStdString();
        settings_.amber = CheckBox1->isChecked();
        settings_.OnTop = CheckBox2->isChecked();
        settings_.PeakHold = CheckBox3->isChecked();
        settings_.dbScale = RadioButton2->isChecked();
        settings_.ABLR = RadioButton5->isChecked();
        settings_.Msix = RadioButton3->isChecked();
        settings_.Acolor = from_qcolor(Abar->colour());
        settings_.Bcolor = from_qcolor(Bbar->colour());
        settings_.Mcolor = from_qcolor(Mbar->colour());
        settings_.Scolor = from_qcolor(Sbar->colour());
        meter_.refresh_channel_caption();
        meter_.refresh_scale_captions();
        save_dialog();
    } else {
        Edit1->setText(QString::fromStdString(settings_.cal));
    }
    meter_.apply_topmost();
}

void TForm2::save_dialog() {
    orvalis::StoreStatus status;
    try {
        const LockValues lock = lock_values_for_save();
        status = orvalis::save_dialog_set(settings_, store_, lock.password, lock.locked);
    } catch (const std::exception& e) {
        // Hashing the password can fail (out of memory); nothing is written then.
        status = orvalis::StoreStatus::failure(e.what());
    }
    passwordbox->clear();
    if (!status.ok) {
        // The settings stay in force for this run; only keeping them failed.
        QMessageBox::warning(this, QStringLiteral(" Orvalis"),
                             QStringLiteral("The settings were not saved.\n\n%1")
                                 .arg(QString::fromStdString(status.reason)));
    }
}

const TForm2::LiveTexts& TForm2::take_live_texts() {
    set_box_colour(*Edit1, normal_box_colour_);
    set_box_colour(*Edit2, normal_box_colour_);
    return live_texts_;
}

void TForm2::show_cycle_feedback(const orvalis::CycleResult& r) {
    if (r.cal_ok && r.headroom) {
        const QString text = QString::fromStdString(*r.headroom);
        if (Label14->text() != text) {
            Label14->setText(text);
            Label14->adjustSize();
        }
    } else if (!r.cal_ok) {
        set_box_colour(*Edit1, to_qcolor(kFailedBoxColour));
    }
    if (!r.decay_ok) set_box_colour(*Edit2, to_qcolor(kFailedBoxColour));
}

void TForm2::refill_live_boxes() {
    // While the dialog runs the boxes hold what the user is typing; a repaint of the meter
    // (another window moved off it, or the dialog itself closing) must not wipe that before
    // the dialog's result has been taken.
    if (running_) return;
    fill_live_boxes();
}

void TForm2::fill_live_boxes() {
    Edit1->setText(QString::fromStdString(settings_.cal));
    Edit2->setText(QString::fromStdString(settings_.decay));
}

void TForm2::centre_on_screen() {
    // The frame is not known before the first showing; the meter's frame comes from the same
    // window manager, so its margins stand in for the dialog's.
    const QSize margins = meter_.frameGeometry().size() - meter_.geometry().size();
    const QSize outer = size() + margins;
    const QRect area = meter_.screen()->availableGeometry();
    move(area.x() + (area.width() - outer.width()) / 2,
         area.y() + (area.height() - outer.height()) / 2);
}

void TForm2::set_box_colour(QLineEdit& box, const QColor& colour) {
    // Forty buffers a second: leave an unchanged box alone so it is not repainted for nothing.
    QColor& shown = &box == Edit1 ? edit1_colour_ : edit2_colour_;
    if (shown == colour) return;
    shown = colour;
    QPalette p = box.palette();
    p.setColor(QPalette::Base, colour);
    box.setPalette(p);
}

void TForm2::Button1Click() { done(QDialog::Accepted); }

void TForm2::AbarClick() { swatch_click(*Abar); }
void TForm2::BbarClick() { swatch_click(*Bbar); }
void TForm2::MbarClick() { swatch_click(*Mbar); }
void TForm2::SbarClick() { swatch_click(*Sbar); }

void TForm2::swatch_click(ColourSwatch& swatch) {
    // The chooser starts from its own last choice, not from the swatch.
    QColorDialog* chooser = colour_chooser();
    chooser->setCurrentColor(last_chosen_colour_);
    if (chooser->exec() != QDialog::Accepted) return;
    last_chosen_colour_ = chooser->selectedColor();
    swatch.set_colour(last_chosen_colour_);
}

void TForm2::show_lock_state() {
    if (!settings_.Locked) return;
    LockSet->setChecked(true);  // from unchecked this runs LockSetClick, which locks
    lock_panel();
}

void TForm2::lock_panel() {
    passwordbox->show();
    Label15->show();
    Panel2->setEnabled(false);
}

void TForm2::LockSetClick() {
    if (LockSet->isChecked()) {
        settings_.Locked = true;
        lock_panel();
    }
    if (!LockSet->isChecked()) {
        const std::string typed = passwordbox->text().toStdString();
        if (!orvalis::password_matches(settings_.password, typed)) {
            // Re-entering through toggled takes the branch above, so the dialog stays locked.
            LockSet->setChecked(true);
        } else {
            settings_.Locked = false;
            passwordbox->hide();
            LockSet->setChecked(false);
            Label15->hide();
            Panel2->setEnabled(true);
        }
    }
}

TForm2::LockValues TForm2::lock_values_for_save() {
    if (LockSet->isChecked() && settings_.password.empty()) {
        // The first lock with no password stored sets it; an empty box leaves none set.
        const std::string typed = passwordbox->text().toStdString();
        if (!typed.empty()) settings_.password = orvalis::hash_password(typed);
    } else if (!settings_.password.empty() && !orvalis::is_password_hash(settings_.password)) {
        // A password kept in the clear by an older version is replaced by its hash.
        settings_.password = orvalis::hash_password(settings_.password);
    }
    return {settings_.password, LockSet->isChecked()};
}
