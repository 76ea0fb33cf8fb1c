// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialog under the session's X server and window manager, driven with the mouse
// and keyboard, over a real settings file and the scripted capture device.
#include <QtGui/qguiapplication_platform.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <QAbstractItemView>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "colour.h"
#include "colour_swatch.h"
#include "dialog_session.h"
#include "hive_file_store.h"
#include "lock_holder.h"
#include "memory_store.h"
#include "meter_session.h"
#include "settings_wait.h"

namespace orvalis {

namespace dialog_test {
namespace {

const QColor kRed(255, 0, 0);

std::string xprop(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xprop"), args);
    if (!p.waitForFinished(10000)) return {};
    return p.readAllStandardOutput().toStdString();
}

// The window manager keeps `window` above the ordinary windows.
bool kept_above(WId window) {
    return xprop({"-id", QString::number(window), "_NET_WM_STATE"}).find("_NET_WM_STATE_ABOVE") !=
           std::string::npos;
}

// The frame's top-left as the X server has it: the client's place less the frame extents.
QPoint frame_top_left(WId window) {
    return meter_test::frame_on_screen_of(QString::number(window)).topLeft();
}

// `upper` is stacked over `lower` in the window manager's list, bottom to top.
bool stacked_over(WId upper, WId lower) {
    const QString list = QString::fromStdString(xprop({"-root", "_NET_CLIENT_LIST_STACKING"}));
    qsizetype upper_at = -1, lower_at = -1, i = 0;
    for (const auto& m : QRegularExpression(QStringLiteral("0x[0-9a-f]+")).globalMatch(list)) {
        const WId id = m.captured().toULongLong(nullptr, 16);
        if (id == upper) upper_at = i;
        if (id == lower) lower_at = i;
        ++i;
    }
    return upper_at >= 0 && lower_at >= 0 && upper_at > lower_at;
}

// A text box's own background.
QColor normal_base() { return QApplication::palette("QLineEdit").color(QPalette::Base); }

// A file as an earlier session left it: every setting away from its default.
const std::vector<std::string> kStored = {
    R"("cal"=" -18")",
    R"("decay"="3")",
    R"("amber"=dword:00000000)",
    R"("OnTop"=dword:00000000)",
    R"("PeakHold"=dword:00000001)",
    R"("dbScale"=dword:00000001)",
    R"("Msix"=dword:00000000)",
    R"("Locked"=dword:00000000)",
    R"("ABLR"=dword:00000001)",
    R"("AColor"=dword:00112233)",
    R"("BColor"=dword:00445566)",
    R"("MColor"=dword:00778899)",
    R"("SColor"=dword:00aabbcc)",
    R"("showMS"=dword:00000001)",
    R"("left"=dword:00000064)",
    R"("top"=dword:00000050)",
};

class settings_dialog : public DialogSession {
  protected:
    // The colour chooser's answer: `hex` typed into its HTML box, then its OK button.
    void choose_colour(const QString& hex, QColor* opened_on = nullptr) {
        QColorDialog* chooser = dialog->colour_chooser();
        when_shown(chooser, [this, chooser, hex, opened_on] {
            if (opened_on != nullptr) *opened_on = chooser->currentColor();
            QLineEdit* html = nullptr;
            for (QLineEdit* e : chooser->findChildren<QLineEdit*>())
                if (e->isVisible() && e->text().startsWith('#')) html = e;
            ASSERT_NE(html, nullptr) << "no HTML box in the colour chooser";
            type_into(html, hex);
            click(chooser->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok));
            EXPECT_TRUE(wait_until([&] { return !chooser->isVisible(); }));
        });
    }
    void cancel_colour(QColor* opened_on) {
        QColorDialog* chooser = dialog->colour_chooser();
        when_shown(chooser, [this, chooser, opened_on] {
            *opened_on = chooser->currentColor();
            close_box(chooser);
        });
    }
};

struct Placed {
    const char* name;
    const char* parent;
    int left, top, width, height;  // left -1: placed by its text; width 0: sized to its text
    const char* text;
    int pixels;  // font height; 0 for none to check
    bool bold;
};

// The dialog's table: container, position, size, text and font of every control.
const Placed kControls[] = {
    {"about_panel", "settings_dialog", 8, 8, 321, 81, nullptr, 0, false},
    {"emblem", "about_panel", 24, 25, 41, 40, nullptr, 0, false},
    {"version_caption", "about_panel", 111, 13, 0, 0, "Orvalis  Version " ORVALIS_VERSION, 16,
     true},
    {"credit_caption", "about_panel", 109, 36, 0, 0, nullptr, 13, false},
    {"description_caption", "about_panel", 108, 57, 0, 0, nullptr, 13, false},
    {"settings_panel", "settings_dialog", 8, 96, 321, 361, nullptr, 0, false},
    {"calibration_heading", "settings_panel", 12, 11, 0, 0, "Calibration:", 13, false},
    {"calibration_caption", "settings_panel", 12, 30, 0, 0, "Orvalis '4' or 0 dB reference = ", 13,
     false},
    {"calibration_box", "settings_panel", 196, 26, 36, 24, nullptr, 13, false},
    {"calibration_unit", "settings_panel", 242, 30, 0, 0, "dB", 11, false},
    {"calibration_examples", "settings_panel", 16, 56, 0, 0, "( eg.  SMPTE -20,  consumer -12 )  ",
     11, false},
    {"headroom_caption", "settings_panel", 192, 56, 0, 0, "Headroom = ", 13, false},
    {"headroom_value", "settings_panel", 275, 56, 0, 0, nullptr, 13, true},
    {"decay_heading", "settings_panel", 12, 84, 0, 0, "Decay Rate", 13, false},
    {"decay_box", "settings_panel", 196, 88, 36, 24, nullptr, 13, false},
    {"decay_hint", "settings_panel", 16, 104, 0, 0, "( arbitary value, 1 - 10, BBC = 2 )  ", 11,
     false},
    {"ms_mode_group", "settings_panel", 8, 128, 265, 49, "  M-S Mode  ", 13, false},
    {"ms_minus_6db_button", "ms_mode_group", 24, 24, 97, 17, "M = (A+B) - 6dB", 11, false},
    {"ms_minus_3db_button", "ms_mode_group", 144, 24, 97, 17, "M = (A+B) - 3dB", 11, false},
    {"scale_group", "settings_panel", 8, 184, 145, 49, "  Scale  ", 13, false},
    {"scale_marks_button", "scale_group", 16, 24, 49, 17, "1 - 7", 13, false},
    {"scale_db_button", "scale_group", 80, 24, 49, 17, "dB", 13, false},
    {"label_group", "settings_panel", 8, 248, 145, 49, "  Label  ", 13, false},
    {"ab_button", "label_group", 16, 24, 49, 17, "A  B", 11, false},
    {"lr_button", "label_group", 80, 24, 49, 17, "L  R", 11, false},
    {"yellow_segment_box", "settings_panel", 172, 205, 133, 17, "Yellow Segment", 13, false},
    {"on_top_box", "settings_panel", 172, 229, 133, 16, "Aways on top", 13, false},
    {"peak_hold_box", "settings_panel", 172, 256, 133, 17, "Peak Hold", 13, false},
    {"reset_hint", "settings_panel", 172, 276, 0, 0, "( Click on display to reset )", 11, false},
    {"colour_heading", "settings_panel", 16, 313, 0, 0, "Display colour", 13, false},
    {"colour_hint", "settings_panel", 16, 340, 0, 0, "( click bar to adjust )", 11, false},
    {"l_swatch", "settings_panel", 144, 313, 9, 40, nullptr, 0, false},
    {"r_swatch", "settings_panel", 160, 313, 9, 40, nullptr, 0, false},
    {"m_swatch", "settings_panel", 176, 313, 9, 40, nullptr, 0, false},
    {"s_swatch", "settings_panel", 192, 313, 9, 40, nullptr, 0, false},
    {"lock_box", "settings_dialog", 8, 472, 89, 17, "LockSettings", 11, false},
    {"password_caption", "settings_dialog", 112, 474, 93, 13, "Password to unlock", 11, false},
    {"password_box", "settings_dialog", 208, 470, 49, 21, nullptr, 11, false},
    {"ok_button", "settings_dialog", 265, 472, 64, 25, "OK", 11, false},
    // The source's row, below the rest.
    {"source_caption", "settings_dialog", 8, 508, 0, 0, "Source", 13, false},
    {"source_box", "settings_dialog", 64, 504, 265, 22, nullptr, 11, false},
    // The true peak's row, below the source's.
    // Left -1: placed by where its text starts (the_rows_below_the_panel_start_at_its_left_edge).
    {"true_peak_box", "settings_dialog", -1, 538, 0, 17, "True peak", 11, false},
    {"true_peak_hint", "settings_dialog", 112, 540, 0, 0, "( over on true peaks )", 11, false},
    {"loudness_panel_box", "settings_dialog", 216, 538, 113, 17, "Loudness panel", 11, false},
};

TEST_F(settings_dialog, every_control_stands_where_the_layout_puts_it) {
    seed(kStored);
    start();
    with_dialog([&] {
        EXPECT_EQ(xdotool({"getwindowname", QString::number(dialog->winId())}), " Orvalis\n");
        EXPECT_EQ(dialog->size(), QSize(337, 562)) << "grown by the source's and true peak's rows";
        EXPECT_EQ(dialog->source_box()->accessibleName(), "Source");
        EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize()) << "the dialog is fixed";
        for (const Placed& c : kControls) {
            SCOPED_TRACE(c.name);
            auto* w = dialog->findChild<QWidget*>(QString::fromLatin1(c.name));
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->parentWidget()->objectName(), c.parent);
            EXPECT_EQ(w->pos(), QPoint(c.left < 0 ? w->x() : c.left, c.top));
            if (c.width != 0) {
                EXPECT_EQ(w->size(), QSize(c.width, c.height));
            }
            if (c.text != nullptr) {
                const char* property = qobject_cast<QGroupBox*>(w) ? "title" : "text";
                EXPECT_EQ(w->property(property).toString(), QString::fromUtf8(c.text));
            }
            if (c.pixels != 0) {
                const QFontInfo font(w->font());
                EXPECT_EQ(font.pixelSize(), c.pixels);
                EXPECT_EQ(font.bold(), c.bold);
                EXPECT_EQ(font.family(), "Liberation Sans");
            }
            // Check boxes and radio buttons carry their text on the left of the box.
            if (qobject_cast<QAbstractButton*>(w) && !qobject_cast<QPushButton*>(w)) {
                EXPECT_EQ(w->layoutDirection(), Qt::RightToLeft);
            }
        }
        // The about panel's two lines under the version, and the emblem.
        EXPECT_FALSE(dialog->findChild<QLabel*>("credit_caption")->text().isEmpty());
        EXPECT_FALSE(dialog->findChild<QLabel*>("description_caption")->text().isEmpty());
        EXPECT_FALSE(dialog->findChild<QLabel*>("emblem")->pixmap().isNull())
            << "the emblem did not load";
        EXPECT_FALSE(dialog->password_caption()->isVisible());
        EXPECT_FALSE(dialog->password_box()->isVisible());
        close_box(dialog);
    });
}

// The first column from the left in which `rows` of the dialog's picture hold anything but the
// dialog's ground; -1 for none.
int first_ink(const QImage& shot, int top, int bottom) {
    const QRgb ground = shot.pixel(1, top);
    for (int x = 0; x < shot.width(); ++x) {
        for (int y = top; y <= bottom; ++y) {
            if (shot.pixel(x, y) != ground) return x;
        }
    }
    return -1;
}

// The source's caption and the true peak's text start where the panel above does.
TEST_F(settings_dialog, the_rows_below_the_panel_start_at_its_left_edge) {
    start();
    with_dialog([&] {
        const QImage shot = dialog->grab().toImage();
        const QRect panel = dialog->settings_panel()->geometry();
        const int edge = first_ink(shot, panel.top(), panel.bottom());
        EXPECT_EQ(edge, panel.left());
        for (const char* name : {"source_caption", "true_peak_box"}) {
            const QRect row = dialog->findChild<QWidget*>(name)->geometry();
            const int left = first_ink(shot, row.top(), row.bottom());
            EXPECT_GE(left, edge) << name;
            EXPECT_LE(left, edge + 1) << name;  // a letter's own side bearing
        }
        close_box(dialog);
    });
}

TEST_F(settings_dialog, opens_on_the_stored_settings) {
    seed(kStored);
    start();
    with_dialog([&] {
        EXPECT_EQ(dialog->calibration_box()->text(), " -18");
        EXPECT_EQ(dialog->decay_box()->text(), "3");
        EXPECT_FALSE(dialog->yellow_segment_box()->isChecked());
        EXPECT_FALSE(dialog->on_top_box()->isChecked());
        EXPECT_TRUE(dialog->peak_hold_box()->isChecked());
        EXPECT_FALSE(dialog->true_peak_box()->isChecked()) << "off unless stored on";
        EXPECT_FALSE(dialog->loudness_panel_box()->isChecked()) << "off unless stored on";
        EXPECT_TRUE(dialog->scale_db_button()->isChecked());
        EXPECT_FALSE(dialog->scale_marks_button()->isChecked());
        EXPECT_FALSE(dialog->ms_minus_6db_button()->isChecked());
        EXPECT_TRUE(dialog->ms_minus_3db_button()->isChecked());
        EXPECT_TRUE(dialog->ab_button()->isChecked());
        EXPECT_FALSE(dialog->lr_button()->isChecked());
        EXPECT_EQ(dialog->swatch(orvalis::L)->colour(), to_qcolor(0x112233));
        EXPECT_EQ(dialog->swatch(orvalis::R)->colour(), to_qcolor(0x445566));
        EXPECT_EQ(dialog->swatch(orvalis::M)->colour(), to_qcolor(0x778899));
        EXPECT_EQ(dialog->swatch(orvalis::S)->colour(), to_qcolor(0xaabbcc));
        EXPECT_TRUE(dialog->settings_panel()->isEnabled());
        EXPECT_FALSE(dialog->lock_box()->isChecked());
        close_box(dialog);
    });
}

TEST_F(settings_dialog, a_radio_pair_can_show_neither_button_checked) {
    // dbScale off: the fill unchecks "dB" and leaves "1 - 7" as it stood.
    seed({R"("dbScale"=dword:00000000)"});
    start();
    with_dialog([&] {
        EXPECT_TRUE(dialog->scale_marks_button()->isChecked());
        click(dialog->scale_db_button());
        EXPECT_TRUE(wait_until([&] { return dialog->scale_db_button()->isChecked(); }));
        EXPECT_FALSE(dialog->scale_marks_button()->isChecked())
            << "a pair is exclusive to the user";
        click(dialog->scale_db_button());  // a second click on the checked one keeps it
        EXPECT_TRUE(dialog->scale_db_button()->isChecked());
        close_box(dialog);
    });
    EXPECT_FALSE(settings().db_scale);
    with_dialog([&] {
        EXPECT_FALSE(dialog->scale_marks_button()->isChecked());
        EXPECT_FALSE(dialog->scale_db_button()->isChecked());
        click(dialog->scale_marks_button());  // either can be picked again
        EXPECT_TRUE(wait_until([&] { return dialog->scale_marks_button()->isChecked(); }));
        EXPECT_FALSE(dialog->scale_db_button()->isChecked());
        close_box(dialog);
    });
}

TEST_F(settings_dialog, a_typed_calibration_works_at_the_next_buffer_and_the_close_box_undoes_it) {
    seed({R"("cal"=" 0")"});
    start();
    deliver(3000, 3000);
    const int at_0_db = level(L);
    const QString headroom_at_0_db = dialog->headroom_value()->text();
    EXPECT_FALSE(headroom_at_0_db.isEmpty()) << "the headroom shows with the dialog hidden";
    with_dialog([&] {
        type_into(dialog->calibration_box(), "-20");
        deliver(3000, 3000);
        EXPECT_GT(level(L), at_0_db) << "the bars follow the typed calibration";
        EXPECT_EQ(dialog->headroom_value()->text(), "12 dB");
        EXPECT_EQ(dialog->calibration_box()->palette().color(QPalette::Base), normal_base());
        close_box(dialog);
    });
    EXPECT_EQ(dialog->calibration_box()->text(), " 0") << "the stored calibration is back at once";
    EXPECT_EQ(settings().calibration, " 0");
    EXPECT_EQ(stored_string("cal"), " 0");
    deliver(3000, 3000);
    EXPECT_EQ(dialog->headroom_value()->text(), headroom_at_0_db);
}

TEST_F(settings_dialog, a_decay_that_does_not_convert_turns_red_and_bars_fall_by_two) {
    seed({R"("decay"="5")"});
    start();
    with_dialog([&] {
        type_into(dialog->decay_box(), "abc");
        deliver(20000, 20000);
        EXPECT_EQ(dialog->decay_box()->palette().color(QPalette::Base), kRed);
        EXPECT_NE(dialog->calibration_box()->palette().color(QPalette::Base), kRed);
        for (int i = 0; i < 3; ++i) {
            const int before = level(L);
            deliver(0, 0);
            EXPECT_EQ(level(L), before - 2);
        }
        type_into(dialog->decay_box(), "4");
        const int before = level(L);
        deliver(0, 0);
        EXPECT_EQ(level(L), before - 4);
        EXPECT_EQ(dialog->decay_box()->palette().color(QPalette::Base), normal_base())
            << "a box that converts again loses its red at the next buffer";
        close_box(dialog);
    });
}

TEST_F(settings_dialog, a_typed_decay_outlives_the_close_box_until_the_meter_repaints) {
    start();  // no file: decay "2"
    with_dialog([&] {
        type_into(dialog->decay_box(), "7");
        uncover_meter();
        EXPECT_EQ(dialog->decay_box()->text(), "7") << "what is being typed survives a repaint";
        close_box(dialog);
    });
    EXPECT_EQ(dialog->decay_box()->text(), "7");
    EXPECT_EQ(settings().decay, "2");
    deliver(20000, 20000);
    int before = level(L);
    deliver(0, 0);
    EXPECT_EQ(level(L), before - 7);

    uncover_meter();
    EXPECT_EQ(dialog->decay_box()->text(), "2");
    deliver(20000, 20000);
    before = level(L);
    deliver(0, 0);
    EXPECT_EQ(level(L), before - 2);
}

TEST_F(settings_dialog, the_colour_chooser_starts_from_its_last_choice_and_only_ok_keeps_it) {
    seed(kStored);
    start();
    QColor first_opened_on, second_opened_on;
    with_dialog([&] {
        choose_colour("#123456", &first_opened_on);
        click(dialog->swatch(orvalis::M));
        EXPECT_EQ(dialog->swatch(orvalis::M)->colour(), QColor(0x12, 0x34, 0x56));
        cancel_colour(&second_opened_on);
        click(dialog->swatch(orvalis::L));
        EXPECT_EQ(dialog->swatch(orvalis::L)->colour(), to_qcolor(0x112233))
            << "a cancelled choice";
        close_box(dialog);
    });
    EXPECT_EQ(first_opened_on, QColor(Qt::black));
    EXPECT_EQ(second_opened_on, QColor(0x12, 0x34, 0x56)) << "not the swatch's own colour";
    EXPECT_EQ(settings().m_colour, 0x778899u);
    EXPECT_EQ(stored_dword("MColor"), 0x778899u);
    EXPECT_EQ(dialog->swatch(orvalis::M)->colour(), QColor(0x12, 0x34, 0x56))
        << "until the next opening";
    with_dialog([&] {
        EXPECT_EQ(dialog->swatch(orvalis::M)->colour(), to_qcolor(0x778899));
        close_box(dialog);
    });
}

TEST_F(settings_dialog, ok_applies_and_saves_the_dialog_set_and_a_restart_finds_it) {
    seed(kStored);
    start();
    // Drag the meter elsewhere: OK must not save where it stands.
    const QPoint was = meter->pos();
    meter->move(was + QPoint(150, 100));
    ASSERT_TRUE(wait_until([&] { return meter->pos() != was; }));
    with_dialog([&] {
        type_into(dialog->calibration_box(), " -12");
        type_into(dialog->decay_box(), "6");
        click(dialog->yellow_segment_box());
        click(dialog->on_top_box());
        click(dialog->peak_hold_box());
        click(dialog->true_peak_box());
        click(dialog->loudness_panel_box());
        click(dialog->scale_marks_button());
        click(dialog->ms_minus_6db_button());
        click(dialog->lr_button());
        choose_colour("#0a0b0c");
        click(dialog->swatch(orvalis::S));
        EXPECT_TRUE(wait_until([&] { return dialog->lr_button()->isChecked(); }));
        press_ok();
    });
    EXPECT_EQ(settings().calibration, " -12");
    EXPECT_EQ(settings().decay, "6");
    EXPECT_TRUE(settings().yellow_segment);
    EXPECT_TRUE(settings().on_top);
    EXPECT_FALSE(settings().peak_hold);
    EXPECT_TRUE(settings().true_peak);
    EXPECT_TRUE(settings().loudness_panel);
    EXPECT_FALSE(settings().db_scale);
    EXPECT_TRUE(settings().ms_minus_6db);
    EXPECT_FALSE(settings().ab_captions);
    EXPECT_EQ(settings().s_colour, 0x0c0b0au);
    EXPECT_EQ(settings().l_colour, 0x112233u);
    // The captions follow at once.
    EXPECT_EQ(meter->controls().channel_caption->text(), "L  R");
    EXPECT_EQ(meter->controls().scale_captions[0]->text(), "  1");
    EXPECT_EQ(meter->controls().unit_caption->text(), "");
    EXPECT_NE(meter->loudness_panel(), nullptr) << "the loudness panel shows at once";

    EXPECT_EQ(stored_string("cal"), " -12");
    EXPECT_EQ(stored_string("decay"), "6");
    EXPECT_EQ(stored_dword("amber"), 1u);
    EXPECT_EQ(stored_dword("OnTop"), 1u);
    EXPECT_EQ(stored_dword("PeakHold"), 0u);
    EXPECT_EQ(stored_dword("TruePeak"), 1u);
    EXPECT_EQ(stored_dword("LoudnessPanel"), 1u);
    EXPECT_EQ(stored_dword("dbScale"), 0u);
    EXPECT_EQ(stored_dword("Msix"), 1u);
    EXPECT_EQ(stored_dword("ABLR"), 0u);
    EXPECT_EQ(stored_dword("SColor"), 0x0c0b0au);
    EXPECT_EQ(stored_dword("AColor"), 0x112233u);
    EXPECT_EQ(stored_dword("Locked"), 0u);
    EXPECT_EQ(stored_string("password"), "");
    EXPECT_EQ(stored_dword("left"), 0x64u) << "OK saves no window position";
    EXPECT_EQ(stored_dword("top"), 0x50u);
    EXPECT_EQ(dialog->password_box()->text(), "");

    restart();
    EXPECT_NE(meter->loudness_panel(), nullptr) << "the panel shows from the start";
    with_dialog([&] {
        EXPECT_EQ(dialog->calibration_box()->text(), " -12");
        EXPECT_EQ(dialog->decay_box()->text(), "6");
        EXPECT_TRUE(dialog->yellow_segment_box()->isChecked());
        EXPECT_TRUE(dialog->on_top_box()->isChecked());
        EXPECT_FALSE(dialog->peak_hold_box()->isChecked());
        EXPECT_TRUE(dialog->true_peak_box()->isChecked());
        EXPECT_TRUE(dialog->loudness_panel_box()->isChecked());
        EXPECT_TRUE(dialog->scale_marks_button()->isChecked());
        EXPECT_TRUE(dialog->ms_minus_6db_button()->isChecked());
        EXPECT_TRUE(dialog->lr_button()->isChecked());
        EXPECT_EQ(dialog->swatch(orvalis::S)->colour(), QColor(0x0a, 0x0b, 0x0c));
        close_box(dialog);
    });
}

// What the server offers: a USB input, the null output's monitor, an application playing.
orvalis::ServerSources offered_sources() {
    orvalis::ServerSources offered;
    offered.sources = {
        {"usb.input", "USB Interface", true, "", "", ""},
        {"meter.monitor", "Monitor of Null Output", false, "meter", "", ""},
        {"app:Player", "a song", false, "", "meter", "Null Output"},
    };
    offered.default_source = "usb.input";
    offered.default_monitor = "meter.monitor";
    return offered;
}

QStringList items_of(const QComboBox& box) {
    QStringList items;
    for (int i = 0; i < box.count(); ++i) items << box.itemText(i);
    return items;
}

// Down in the closed drop-down: the next choice, picked as a person picks it.
void pick_next(QComboBox* box) {
    box->setFocus();
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(box, &down);
}

using Call = orvalis::testing::ScriptedSourceChoice::Call;
constexpr auto kMeanwhile = orvalis::MissingSource::meter_default_meanwhile;

// The stored source is recorded from the start; the list follows the server while the dialog
// is open; a pick is recorded at once; the close box goes back to what was metered; OK keeps
// and saves the pick, and the next start records it.
TEST_F(settings_dialog, the_source_is_picked_live_kept_by_ok_and_undone_by_the_close_box) {
    seed({R"("Source"="meter.monitor")"});
    sources.offer(offered_sources());
    start();
    EXPECT_EQ(sources.calls, (std::vector<Call>{{"meter.monitor", kMeanwhile}}));
    with_dialog([&] {
        QComboBox* box = dialog->source_box();
        EXPECT_EQ(items_of(*box), (QStringList{"Default input", "What is playing", "USB Interface",
                                               "Monitor of Null Output", "Player (application)"}));
        EXPECT_EQ(box->currentText(), "Monitor of Null Output");
        orvalis::ServerSources more = offered_sources();
        more.sources.insert(more.sources.begin() + 1,
                            {"second.input", "Second Card", false, "", "", ""});
        sources.offer(more);
        EXPECT_EQ(box->count(), 6) << "the list follows the server";
        EXPECT_EQ(box->currentText(), "Monitor of Null Output");
        pick_next(box);
        EXPECT_EQ(box->currentText(), "Player (application)");
        EXPECT_EQ(sources.calls.back(), (Call{"app:Player", kMeanwhile})) << "at once";
        EXPECT_EQ(model->metered_source(), "app:Player");
        close_box(dialog);
    });
    EXPECT_EQ(sources.calls.back(), (Call{"meter.monitor", kMeanwhile}));
    EXPECT_EQ(settings().source, "meter.monitor");
    EXPECT_EQ(stored_string("Source"), "meter.monitor");

    with_dialog([&] {
        dialog->source_box()->setCurrentIndex(2);  // the USB input, just above the new card
        pick_next(dialog->source_box());
        EXPECT_EQ(dialog->source_box()->currentText(), "Second Card");
        press_ok();
    });
    EXPECT_EQ(sources.calls.back(), (Call{"second.input", kMeanwhile}));
    EXPECT_EQ(stored_string("Source"), "second.input");

    restart();
    EXPECT_EQ(sources.calls.back(), (Call{"second.input", kMeanwhile}));
    with_dialog([&] {
        EXPECT_EQ(dialog->source_box()->currentText(), "Second Card");
        close_box(dialog);
    });
}

// A source given for the run is metered instead of the stored one and is not stored; a source
// picked in the dialog is, once OK is pressed. A chosen source the server does not offer is
// shown as such.
TEST_F(settings_dialog, a_source_for_this_run_is_stored_only_when_picked_and_kept) {
    seed({R"("Source"="usb.input")"});
    sources.offer(offered_sources());
    source_for_this_run = "gone.input";
    start();
    EXPECT_TRUE(sources.calls.empty()) << "the device was made for it";
    EXPECT_EQ(model->metered_source(), "gone.input");
    with_dialog([&] {
        EXPECT_EQ(dialog->source_box()->currentText(), "gone.input (not there)");
        press_ok();
    });
    EXPECT_EQ(settings().source, "usb.input");
    EXPECT_EQ(stored_string("Source"), "usb.input");
    with_dialog([&] {
        dialog->source_box()->setCurrentIndex(0);
        pick_next(dialog->source_box());
        EXPECT_EQ(dialog->source_box()->currentText(), "What is playing");
        press_ok();
    });
    EXPECT_EQ(stored_string("Source"), "@DEFAULT_MONITOR@");
    EXPECT_EQ(model->metered_source(), "@DEFAULT_MONITOR@");
}

// Every row reads as the server's clients name themselves, markup and control characters as
// they stand, and so does the tooltip that comes up over a row of the open list; rows that
// would read the same say their sources' names too.
TEST_F(settings_dialog, the_source_list_shows_names_as_they_stand_and_tells_alike_rows_apart) {
    QTemporaryDir dir;
    const std::string fifo = (dir.path() + QStringLiteral("/fifo")).toStdString();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Row {
        orvalis::PulseSource source;
        QString shown;
        QString tip;
    };
    const std::vector<Row> rows = {
        {{"<b>bold.input</b>", "<b>Bold</b>", false, "", "", ""},
         "<b>Bold</b>",
         "<b>bold.input</b>"},
        {{"fifo.input", "<img src=" + fifo + ">", false, "", "", ""},
         QString::fromStdString("<img src=" + fifo + ">"),
         "fifo.input"},
        {{"app:<a href=\"x\">Player</a>", "", false, "", "sink", "Out"},
         "<a href=\"x\">Player</a> (application)",
         "app:<a href=\"x\">Player</a>"},
        {{"lines.input", "Two\nlines\tand a tab", false, "", "", ""},
         "Two\\nlines\\tand a tab",
         "lines.input"},
        {{"card1.monitor", "Monitor of Card", false, "card1", "", ""},
         "Monitor of Card \u2014 card1.monitor",
         "card1.monitor"},
        {{"card2.monitor", "Monitor of Card", false, "card2", "", ""},
         "Monitor of Card \u2014 card2.monitor",
         "card2.monitor"},
        // A monitor whose description does not say so is marked; one that does is not again.
        {{"hdmi.monitor", "HDMI Output", false, "hdmi", "", ""},
         "HDMI Output (monitor)",
         "hdmi.monitor"},
        {{"usb.monitor", "USB Headset MONITOR", false, "usb", "", ""},
         "USB Headset MONITOR",
         "usb.monitor"},
        {{"plain.monitor", "", false, "plain", "", ""}, "plain.monitor", "plain.monitor"},
    };
    orvalis::ServerSources offered;
    for (const Row& row : rows) offered.sources.push_back(row.source);
    sources.offer(offered);
    start();
    with_dialog([&] {
        QComboBox* box = dialog->source_box();
        EXPECT_EQ(box->count(), 2 + static_cast<int>(rows.size()));
        box->showPopup();
        QAbstractItemView* list = box->view();
        ASSERT_TRUE(wait_until([&] { return list->isVisible(); }));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const int row = 2 + static_cast<int>(i);
            EXPECT_EQ(box->itemText(row), rows[i].shown);
            const QModelIndex index = list->model()->index(row, 0);
            list->scrollTo(index);
            const QPoint at = list->visualRect(index).center();
            QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
            QApplication::sendEvent(list->viewport(), &help);
            ASSERT_TRUE(wait_until([] { return QToolTip::isVisible(); })) << row;
            QTextDocument read;
            read.setHtml(QToolTip::text());
            EXPECT_EQ(read.toPlainText(), rows[i].tip) << QToolTip::text().toStdString();
            QToolTip::hideText();
        }
        box->hidePopup();
        close_box(dialog);
    });
}

// Tab and Shift+Tab through the radio pairs: each pair is one stop, at its checked button; a
// pair with neither checked stops at its first.
TEST_F(settings_dialog, tab_into_a_radio_pair_lands_on_its_checked_button) {
    seed({R"("Msix"=dword:00000001)", R"("dbScale"=dword:00000001)", R"("ABLR"=dword:00000000)"});
    start();
    with_dialog([&] {
        // The label pair with neither checked, as a pair can show.
        dialog->lr_button()->setAutoExclusive(false);
        dialog->lr_button()->setChecked(false);
        dialog->lr_button()->setAutoExclusive(true);
        QWidget* const decay = dialog->decay_box();
        xdotool({"windowactivate", "--sync", QString::number(dialog->winId())});
        click(decay);
        ASSERT_TRUE(wait_until([&] { return decay->hasFocus(); }));
        const auto press = [&](const char* key) {
            QWidget* const before = QApplication::focusWidget();
            xdotool({"key", "--clearmodifiers", key});
            EXPECT_TRUE(wait_until([&] { return QApplication::focusWidget() != before; })) << key;
            return QApplication::focusWidget();
        };
        const std::vector<QWidget*> forward = {dialog->ms_minus_6db_button(),
                                               dialog->scale_db_button(), dialog->ab_button(),
                                               dialog->yellow_segment_box()};
        for (QWidget* expected : forward) {
            QWidget* got = press("Tab");
            EXPECT_EQ(got, expected) << (got ? got->objectName().toStdString() : "none");
        }
        const std::vector<QWidget*> back = {dialog->ab_button(), dialog->scale_db_button(),
                                            dialog->ms_minus_6db_button(), decay};
        for (QWidget* expected : back) {
            QWidget* got = press("shift+Tab");
            EXPECT_EQ(got, expected) << (got ? got->objectName().toStdString() : "none");
        }
        // The other way round in each pair.
        click(dialog->ms_minus_3db_button());
        click(dialog->scale_marks_button());
        click(decay);
        ASSERT_TRUE(wait_until([&] { return decay->hasFocus(); }));
        EXPECT_EQ(press("Tab"), dialog->ms_minus_3db_button());
        EXPECT_EQ(press("Tab"), dialog->scale_marks_button());
        EXPECT_EQ(press("shift+Tab"), dialog->ms_minus_3db_button());
        close_box(dialog);
    });
}

// The colour swatches are stops of Tab, show the focus, and open the chooser with Return,
// Enter or Space, as a click does.
TEST_F(settings_dialog, a_colour_swatch_is_reached_by_tab_and_opened_by_the_keyboard) {
    start();
    with_dialog([&] {
        ColourSwatch* const l = dialog->swatch(orvalis::L);
        ColourSwatch* const r = dialog->swatch(orvalis::R);
        const QImage unfocused = l->grab().toImage();
        xdotool({"windowactivate", "--sync", QString::number(dialog->winId())});
        dialog->peak_hold_box()->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(wait_until([&] { return dialog->peak_hold_box()->hasFocus(); }));
        xdotool({"key", "--clearmodifiers", "Tab"});
        ASSERT_TRUE(wait_until([&] { return l->hasFocus(); })) << "Tab does not reach the swatch";
        EXPECT_NE(l->grab().toImage(), unfocused) << "no focus frame";

        choose_colour("#ff0000");
        xdotool({"key", "--clearmodifiers", "Return"});
        EXPECT_TRUE(wait_until([&] { return l->colour() == kRed; })) << "Return did not open it";
        ASSERT_TRUE(wait_until([&] { return l->hasFocus(); }));
        xdotool({"key", "--clearmodifiers", "Tab"});
        ASSERT_TRUE(wait_until([&] { return r->hasFocus(); }));
        choose_colour("#0000ff");
        xdotool({"key", "--clearmodifiers", "space"});
        EXPECT_TRUE(wait_until([&] { return r->colour() == QColor(0, 0, 255); }))
            << "Space did not open it";
        press_ok();
    });
    EXPECT_EQ(settings().l_colour, 0x0000FFu);  // 0x00BBGGRR
    EXPECT_EQ(settings().r_colour, 0xFF0000u);
}

// A context menu open in the dialog when it closes (here the window manager's close, which
// reaches the dialog past the menu) goes with it: its actions would act on a closed dialog.
TEST_F(settings_dialog, a_context_menu_closes_with_the_dialog) {
    start();
    QPointer<QWidget> menu;
    with_dialog([&] {
        QLineEdit* box = dialog->calibration_box();
        xdotool({"windowactivate", "--sync", QString::number(dialog->winId())});
        const QPoint at = box->mapTo(dialog, box->rect().center());
        xdotool({"mousemove", "--window", QString::number(dialog->winId()), QString::number(at.x()),
                 QString::number(at.y()), "click", "3"});
        ASSERT_TRUE(wait_until([&] {
            QWidget* const popup = QApplication::activePopupWidget();
            menu = popup;
            return popup != nullptr && popup->isVisible();
        })) << "no context menu";
        close_box(dialog);
    });
    EXPECT_TRUE(wait_until([&] {
        const QWidget* const popup = menu.data();
        return popup == nullptr || !popup->isVisible();
    })) << "the menu outlived the dialog";
}

// A row wider than the box ends in an ellipsis in the closed box and in its list, which stays
// the box's width; its tooltip, and the closed box's while it is picked, has it whole above the
// source's name. A row that fits is whole and its tooltip the name alone.
TEST_F(settings_dialog, a_long_row_is_cut_to_the_box_with_an_ellipsis_and_whole_in_its_tooltip) {
    const std::string description =
        "Built-in Audio Analog Stereo Input of the Second Card, Rear Microphone Jack, with a "
        "description longer than any box";
    orvalis::ServerSources offered;
    offered.sources = {{"long.input", description, false, "", "", ""},
                       {"short.input", "Short", false, "", "", ""}};
    sources.offer(offered);
    seed({R"("Source"="long.input")"});
    start();
    const auto plain = [](const QString& tip) {
        QTextDocument read;
        read.setHtml(tip);
        return read.toPlainText();
    };
    with_dialog([&] {
        QComboBox* box = dialog->source_box();
        const QString shown = box->itemText(2);
        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        EXPECT_TRUE(QString::fromStdString(description).startsWith(shown.chopped(1)));
        EXPECT_EQ(box->currentText(), shown);
        EXPECT_LT(box->fontMetrics().horizontalAdvance(shown), box->width() - 20)
            << "wider than the box's room beside its arrow";
        EXPECT_EQ(plain(box->itemData(2, Qt::ToolTipRole).toString()),
                  QString::fromStdString(description) + "\nlong.input");
        EXPECT_EQ(plain(box->toolTip()), QString::fromStdString(description) + "\nlong.input");
        EXPECT_EQ(box->itemText(3), "Short");
        EXPECT_EQ(plain(box->itemData(3, Qt::ToolTipRole).toString()), "short.input");

        box->showPopup();
        QAbstractItemView* list = box->view();
        ASSERT_TRUE(wait_until([&] { return list->isVisible(); }));
        EXPECT_LE(list->window()->width(), box->width()) << "the list grew past the box";
        const QModelIndex row = list->model()->index(2, 0);
        EXPECT_LE(box->fontMetrics().horizontalAdvance(shown), list->visualRect(row).width());
        box->hidePopup();
        pick_next(box);
        EXPECT_EQ(box->currentText(), "Short");
        EXPECT_EQ(plain(box->toolTip()), "short.input");
        close_box(dialog);
    });
}

TEST_F(settings_dialog, opens_centred_then_where_it_was_left) {
    start();
    QPoint left_at;
    // Its own size in the X screen's pixels, whatever Qt's scale and the window manager's
    // rounding.
    const QSize own = meter_test::device(QSize(337, 562));
    auto client_size = [&] {
        return meter_test::client_on_screen_of(QString::number(dialog->winId())).size();
    };
    with_dialog([&] {
        EXPECT_EQ(client_size(), own);
        // Where the X server has it: the toolkit can still be taking in the frame it was
        // given (fluxbox's come late), and report a frame half moved.
        const QRectF screen = dialog->screen()->availableGeometry().toRectF();
        const QRectF frame =
            meter_test::frame_on_screen_of(QString::number(dialog->winId())).toRectF();
        const QPointF offset = frame.center() / dialog->devicePixelRatioF() - screen.center();
        EXPECT_LE(offset.manhattanLength(), 16)
            << "centred on the screen the first time, off by " << offset.x() << "," << offset.y();
        const QPoint was = frame_top_left(dialog->winId());
        xdotool({"windowmove", QString::number(dialog->winId()), "40", "30"});  // a drag
        EXPECT_TRUE(wait_until([&] { return frame_top_left(dialog->winId()) != was; }));
        left_at = frame_top_left(dialog->winId());
        close_box(dialog);
    });
    // Where the X server has the frame, each time: a place the toolkit misreports must not
    // creep from one opening to the next.
    for (int opening = 2; opening <= 3; ++opening) {
        with_dialog([&] {
            EXPECT_TRUE(wait_until([&] { return frame_top_left(dialog->winId()) == left_at; }))
                << "opening " << opening << " at " << frame_top_left(dialog->winId()).x() << ","
                << frame_top_left(dialog->winId()).y();
            EXPECT_EQ(client_size(), own);
            close_box(dialog);
        });
    }
}

// Left where the user can no longer take it by its title bar (above and left of the screen),
// the dialog reopens fully on the screen.
TEST_F(settings_dialog, left_out_of_reach_it_reopens_on_the_screen) {
    if (qEnvironmentVariable("ORVALIS_TEST_WM") == QLatin1String("icewm")) {
        GTEST_SKIP() << "icewm keeps a window's title bar on the screen itself";
    }
    start();
    with_dialog([&] {
        // openbox keeps a corner of the window on the screen, but not its title bar.
        xdotool({"windowmove", QString::number(dialog->winId()), "-900", "-700"});
        EXPECT_TRUE(wait_until([&] { return frame_top_left(dialog->winId()).y() < -100; }))
            << "the window manager did not let the dialog go off the screen";
        // Closed through the window manager without activating it first: fluxbox would bring
        // the window it activates back onto the screen.
        QProcess::execute("wmctrl", {"-i", "-c", QString::number(dialog->winId())});
        EXPECT_TRUE(wait_until([&] { return !dialog->isVisible(); })) << "did not close";
    });
    with_dialog([&] {
        EXPECT_TRUE(wait_until([&] { return frame_top_left(dialog->winId()) == QPoint(0, 0); }))
            << "at " << frame_top_left(dialog->winId()).x() << ","
            << frame_top_left(dialog->winId()).y();
        close_box(dialog);
    });
}

// Window managers that enlarge a window whatever its size hints say, and how: the dialog keeps
// its size and place, as the meter does, and reopens so at the next right click.
struct Enlarging {
    const char* name;
    std::vector<const char*> window_managers;  // the session's that do it
    QStringList command;                       // the dialog's id follows "-r" or "--sync"
};

void PrintTo(const Enlarging& e, std::ostream* os) { *os << e.name; }

class settings_dialog_enlarged : public settings_dialog,
                                 public ::testing::WithParamInterface<Enlarging> {};

TEST_P(settings_dialog_enlarged, keeps_its_size_and_place_and_reopens_so) {
    const QString wm = qEnvironmentVariable("ORVALIS_TEST_WM");
    const std::vector<const char*>& wms = GetParam().window_managers;
    if (std::none_of(wms.begin(), wms.end(), [&](const char* w) { return wm == w; })) {
        GTEST_SKIP() << "the session's window manager keeps the dialog's size this way";
    }
    start();
    const QSize own = meter_test::device(QSize(337, 562));
    auto frame = [&] { return meter_test::frame_on_screen_of(QString::number(dialog->winId())); };
    auto state = [&] { return xprop({"-id", QString::number(dialog->winId()), "_NET_WM_STATE"}); };
    QRect kept;
    with_dialog([&] {
        const QString id = QString::number(dialog->winId());
        ASSERT_TRUE(wait_until([&] {
            return meter_test::frame_extents_of(id) &&
                   meter_test::client_on_screen_of(id).size() == own;
        })) << "not framed at its own size";
        kept = frame();
        meter_test::TallestSize tallest;
        dialog->installEventFilter(&tallest);
        QStringList command = GetParam().command;
        for (qsizetype i = command.size() - 1; i >= 0; --i) {
            if (command[i] == "-r" || command[i] == "--sync") {
                command.insert(i + 1, QString::number(dialog->winId()));
            }
        }
        meter_test::run_tool(command.front(), command.mid(1));
        EXPECT_TRUE(wait_until([&] { return tallest.height > 562; })) << "never enlarged";
        EXPECT_TRUE(wait_until([&] {
            const std::string now = state();
            return frame() == kept && now.find("MAXIMIZED") == std::string::npos &&
                   now.find("FULLSCREEN") == std::string::npos;
        })) << "at "
            << frame().x() << "," << frame().y() << " " << frame().width() << "x"
            << frame().height() << ", " << state();
        dialog->removeEventFilter(&tallest);
        press_ok();
    });
    with_dialog([&] {
        EXPECT_TRUE(wait_until([&] { return frame() == kept; }))
            << "reopened at " << frame().x() << "," << frame().y() << " " << frame().width() << "x"
            << frame().height();
        close_box(dialog);
    });
}

INSTANTIATE_TEST_SUITE_P(
    ui, settings_dialog_enlarged,
    ::testing::Values(Enlarging{"maximised_by_a_pager",
                                {"fluxbox"},
                                {"wmctrl", "-i", "-r", "-b", "add,maximized_vert,maximized_horz"}},
                      Enlarging{"maximised_by_alt_f10",
                                {"fluxbox"},
                                {"xdotool", "windowactivate", "--sync", "key", "--clearmodifiers",
                                 "alt+F10"}},
                      Enlarging{"made_full_screen",
                                {"icewm", "fluxbox"},
                                {"wmctrl", "-i", "-r", "-b", "add,fullscreen"}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(settings_dialog, a_failed_save_says_so_and_the_meter_goes_on) {
    orvalis::MemoryStore memory;
    memory.set_string("decay", "2");
    start(&memory);
    memory.fail_next_close("the disk is full");
    QString message;
    when_shown([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); },
               [&] {
                   auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                   message = box->text();
                   click(box->button(QMessageBox::Ok));
                   EXPECT_TRUE(wait_until([&] { return !box->isVisible(); }));
               });
    with_dialog([&] {
        type_into(dialog->decay_box(), "6");
        press_ok();
    });
    EXPECT_TRUE(message.contains("not saved")) << message.toStdString();
    EXPECT_TRUE(message.contains("the disk is full")) << message.toStdString();
    EXPECT_EQ(memory.string_value("decay"), "2");
    EXPECT_EQ(settings().decay, "6") << "the settings stay in force for this run";
    deliver(20000, 20000);
    const int before = level(L);
    deliver(0, 0);
    EXPECT_EQ(level(L), before - 6);
}

TEST_F(settings_dialog, a_save_behind_another_programs_lock_gives_up_while_the_meter_meters_on) {
    seed({R"("decay"="2")"});
    start();
    orvalis::testing::LockHolder holder(hive_file().string() + ".lock", 30);
    ASSERT_TRUE(holder.held());
    const std::string before = hive_text();

    // Buffers keep coming while the save waits: from its OK (the settings taken) to its box.
    int metered = 0;
    int metered_before_the_box = -1;
    QTimer feeder;
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        if (settings().decay != "6" || QApplication::activeModalWidget() != nullptr) return;
        deliver(20000, 20000);
        ++metered;
    });
    feeder.start(10);
    QString message;
    when_shown([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); },
               [&] {
                   metered_before_the_box = metered;
                   auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                   message = box->text();
                   click(box->button(QMessageBox::Ok));
                   EXPECT_TRUE(wait_until([&] { return !box->isVisible(); }));
               });
    with_dialog([&] {
        type_into(dialog->decay_box(), "6");
        press_ok();
    });
    feeder.stop();
    EXPECT_TRUE(message.startsWith("The settings were not saved.")) << message.toStdString();
    EXPECT_TRUE(message.contains("Another program holds the settings lock"))
        << message.toStdString();
    EXPECT_GT(metered_before_the_box, 0) << "the meter stood still while the save waited";
    EXPECT_EQ(hive_text(), before);
    EXPECT_EQ(settings().decay, "6") << "the settings stay in force for this run";
}

// Counts the window manager's requests to close one X window (WM_DELETE_WINDOW) as the program
// handles them.
class CloseRequests final : public QAbstractNativeEventFilter {
  public:
    explicit CloseRequests(WId window) : window_(static_cast<xcb_window_t>(window)) {
        const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        protocols_ = intern(x11->connection(), "WM_PROTOCOLS");
        delete_ = intern(x11->connection(), "WM_DELETE_WINDOW");
        qApp->installNativeEventFilter(this);
    }
    ~CloseRequests() override { qApp->removeNativeEventFilter(this); }
    CloseRequests(const CloseRequests&) = delete;
    CloseRequests& operator=(const CloseRequests&) = delete;

    int seen = 0;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) return false;
        const auto* client = static_cast<const xcb_client_message_event_t*>(message);
        if (client->window == window_ && client->type == protocols_ &&
            client->data.data32[0] == delete_) {
            ++seen;
        }
        return false;
    }

  private:
    static xcb_atom_t intern(xcb_connection_t* connection, const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        xcb_atom_t atom = XCB_ATOM_NONE;
        if (reply != nullptr) atom = reply->atom;
        std::free(reply);
        return atom;
    }

    xcb_window_t window_;
    xcb_atom_t protocols_ = XCB_ATOM_NONE, delete_ = XCB_ATOM_NONE;
};

// Counts the events of one type that reach one object.
class EventCounter final : public QObject {
  public:
    EventCounter(QObject* watched, QEvent::Type type) : type_(type) {
        watched->installEventFilter(this);
    }
    int seen = 0;

  protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == type_) ++seen;
        return false;
    }

  private:
    QEvent::Type type_;
};

// The meter closed through the window manager while OK's save waits for another program's lock:
// the close is carried out when the wait ends, after the save or, when the save gave up, after
// its message. Parameter: the other program lets go during the wait.
class settings_dialog_close_in_wait : public DialogSession,
                                      public ::testing::WithParamInterface<bool> {};

TEST_P(settings_dialog_close_in_wait, is_carried_out_when_the_wait_ends) {
    const bool lets_go = GetParam();
    seed({R"("decay"="2")"});
    start();
    auto holder =
        std::make_unique<orvalis::testing::LockHolder>(hive_file().string() + ".lock", 60);
    ASSERT_TRUE(holder->held());
    const std::string before = hive_text();

    // The program's own pause, but the wait's first pause lasts until the window manager's close
    // has reached the program, however long that takes: the close comes during the wait.
    CloseRequests closes(meter->winId());
    QProcess close_box;
    bool waiting = false;
    dynamic_cast<orvalis::HiveFileStore&>(*hive_store)
        .set_lock_wait(orvalis::HiveFileStore::kLockWait, [&](std::chrono::milliseconds step) {
            if (!waiting) {
                waiting = true;
                close_box.start("xdotool",
                                {"windowactivate", "--sync", QString::number(meter->winId()), "key",
                                 "--clearmodifiers", "alt+F4"});
                const QDeadlineTimer deadline(20000);
                while (closes.seen == 0 && !deadline.hasExpired()) pause_while_metering(step);
                EXPECT_GT(closes.seen, 0) << "the window manager's close never came";
                if (lets_go) holder->release();
            }
            pause_while_metering(step);
        });

    // The messages of the saves that fail (the settings, then the window's place), read and
    // dismissed; the meter is not asked to close before the first has been read.
    QStringList messages;
    bool meter_open_at_the_first_message = false;
    int closes_before_the_first_message = -1;
    EventCounter meter_closes(meter, QEvent::Close);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        if (messages.isEmpty()) {
            meter_open_at_the_first_message = meter->isVisible();
            closes_before_the_first_message = meter_closes.seen;
        }
        messages << box->text();
        box->button(QMessageBox::Ok)->click();
    });
    watch.start(20);

    with_dialog([&] {
        type_into(dialog->decay_box(), "6");
        press_ok();
    });
    ASSERT_TRUE(waiting) << "the save did not wait";
    EXPECT_TRUE(wait_until([&] { return !meter->isVisible(); }, 60000))
        << "the close asked for during the wait was lost";
    EXPECT_EQ(input->calls(orvalis::testing::WaveStep::close), 1) << "the capture drained first";
    if (lets_go) {
        EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
        EXPECT_EQ(stored_string("decay"), "6");
        EXPECT_TRUE(stored_dword("left").has_value()) << "the window's place was saved at close";
    } else {
        ASSERT_EQ(messages.size(), 2) << messages.join('\n').toStdString();
        EXPECT_TRUE(messages[0].startsWith("The settings were not saved."))
            << messages[0].toStdString();
        EXPECT_TRUE(messages[0].contains("Another program holds the settings lock"));
        EXPECT_TRUE(meter_open_at_the_first_message) << "closed before its message was read";
        EXPECT_EQ(closes_before_the_first_message, 0) << "asked to close under the message";
        EXPECT_TRUE(messages[1].contains("position was not saved")) << messages[1].toStdString();
        EXPECT_EQ(hive_text(), before);
    }
    watch.stop();
    close_box.waitForFinished(10000);
}

std::string wait_ending(const ::testing::TestParamInfo<bool>& lets_go) {
    return lets_go.param ? "lock_let_go" : "save_given_up";
}

INSTANTIATE_TEST_SUITE_P(ui, settings_dialog_close_in_wait, ::testing::Bool(), wait_ending);

// Counts the paint events of the widgets it watches.
class PaintCounter : public QObject {
  public:
    std::map<const QObject*, int> paints;

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints[watched];
        return false;
    }
};

TEST_F(settings_dialog, a_box_that_does_not_convert_is_painted_again_only_when_it_changes) {
    start();
    with_dialog([&] {
        QLineEdit* boxes[] = {dialog->calibration_box(), dialog->decay_box()};
        PaintCounter counter;
        for (QLineEdit* box : boxes) box->installEventFilter(&counter);
        // A paint of the OK button comes in the same pass as any the boxes have due.
        QPushButton* const ok = dialog->ok_button();
        ok->installEventFilter(&counter);
        const auto paint_pass = [&] {
            const int before = counter.paints[ok];
            ok->update();
            EXPECT_TRUE(wait_until([&] { return counter.paints[ok] > before; }));
        };
        ok->setFocus();  // no blinking cursor in either box
        // Long texts that do not convert, as a paste would leave them.
        dialog->calibration_box()->setText(QString(10000, 'x'));
        dialog->decay_box()->setText(QString::fromUtf8("\xF0\x9F\x8E\xB5").repeated(3000));
        deliver(3000, 3000);
        for (QLineEdit* box : boxes) {
            EXPECT_EQ(box->palette().color(QPalette::Base), kRed);
            EXPECT_TRUE(wait_until([&] { return counter.paints[box] > 0; }))
                << box->objectName().toStdString() << " was not painted red";
        }
        paint_pass();
        std::map<const QObject*, int> painted;
        for (QLineEdit* box : boxes) painted[box] = counter.paints[box];
        for (int i = 0; i < 20; ++i) {
            deliver(3000, 3000);
            paint_pass();
        }
        for (QLineEdit* box : boxes) {
            EXPECT_EQ(counter.paints[box], painted[box])
                << box->objectName().toStdString() << " painted again though nothing changed";
            box->removeEventFilter(&counter);
        }
        ok->removeEventFilter(&counter);
        close_box(dialog);
    });
}

// A stored text longer than a box takes (a settings file may hold megabytes) is shown shortened
// and kept whole: the meter converts the whole of it, OK saves the same bytes, the box costs
// nothing per buffer, and what is typed over it replaces it.
TEST_F(settings_dialog, a_stored_text_of_any_length_is_shown_shortened_and_saved_whole) {
    // 1 MiB, a number too large to convert.
    const std::string calibration = " -12" + std::string(std::size_t{1} << 20, '0');
    const std::string decay(35000, '7');
    seed({"\"cal\"=\"" + calibration + "\"", "\"decay\"=\"" + decay + "\""});
    start();
    EXPECT_EQ(model->live_calibration(), calibration);
    EXPECT_EQ(model->live_decay(), decay);
    with_dialog([&] {
        QLineEdit* const cal = dialog->calibration_box();
        for (QLineEdit* box : {cal, dialog->decay_box()}) {
            const QString shown = box->text();
            EXPECT_LT(shown.size(), 100) << box->objectName().toStdString() << " holds it all";
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.left(100).toStdString();
            const std::string whole = box == cal ? calibration : decay;
            EXPECT_TRUE(whole.starts_with(shown.chopped(1).toStdString()));
            EXPECT_FALSE(box->toolTip().isEmpty()) << "says it is shortened";
        }

        // Red at the next buffer, as the whole text does not convert; then left alone, buffer
        // after buffer. A paint of the OK button comes in the same pass as any the box had due.
        PaintCounter counter;
        QPushButton* const ok = dialog->ok_button();
        cal->installEventFilter(&counter);
        ok->installEventFilter(&counter);
        ok->setFocus();  // no blinking cursor in the box
        auto paint_pass = [&] {
            const int before = counter.paints[ok];
            ok->update();
            EXPECT_TRUE(wait_until([&] { return counter.paints[ok] > before; }));
        };
        deliver(3000, 3000);
        EXPECT_EQ(cal->palette().color(QPalette::Base), kRed);
        paint_pass();
        const int painted = counter.paints[cal];
        EXPECT_GT(painted, 0) << "not painted red";
        for (int i = 0; i < 20; ++i) deliver(3000, 3000);
        paint_pass();
        EXPECT_EQ(counter.paints[cal], painted) << "painted again though nothing changed";
        cal->removeEventFilter(&counter);
        ok->removeEventFilter(&counter);
        press_ok();
    });
    EXPECT_EQ(settings().calibration, calibration);
    EXPECT_EQ(settings().decay, decay);
    EXPECT_EQ(stored_string("cal"), calibration);
    EXPECT_EQ(stored_string("decay"), decay);

    with_dialog([&] {
        type_into(dialog->calibration_box(), "-20");
        EXPECT_TRUE(dialog->calibration_box()->toolTip().isEmpty());
        deliver(3000, 3000);
        EXPECT_EQ(dialog->headroom_value()->text(), "12 dB");
        EXPECT_EQ(dialog->calibration_box()->palette().color(QPalette::Base), normal_base());
        press_ok();
    });
    EXPECT_EQ(stored_string("cal"), "-20");
    EXPECT_EQ(stored_string("decay"), decay) << "the untouched long text stays whole";
}

// A topmost meter never covers a modal window of its own: it stops being kept above the others
// while one is open (the dialog, its colour chooser, a message box) and is kept above again
// after; unticked, it comes down for good.
TEST_F(settings_dialog, a_topmost_meter_gives_way_to_its_modal_windows_and_takes_it_back) {
    orvalis::MemoryStore memory;
    memory.set_dword("OnTop", 1);
    memory.set_dword("left", 420);  // where the dialog opens, in the middle of the screen
    memory.set_dword("top", 220);
    start(&memory);
    const WId m = meter->winId();
    ASSERT_TRUE(wait_until([&] { return kept_above(m); }));
    auto gives_way_to = [&](QWidget* window) {
        EXPECT_TRUE(wait_until([&] { return !kept_above(m) && stacked_over(window->winId(), m); }))
            << "the meter covers " << window->objectName().toStdString();
    };

    with_dialog([&] {
        gives_way_to(dialog);
        QColorDialog* chooser = dialog->colour_chooser();
        when_shown(chooser, [&] {
            gives_way_to(chooser);
            close_box(chooser);
        });
        click(dialog->swatch(orvalis::L));
        EXPECT_TRUE(wait_until([&] { return !chooser->isVisible(); }));
        EXPECT_FALSE(kept_above(m)) << "the dialog is still open";

        memory.fail_next_close("the disk is full");  // OK's save brings a message box
        when_shown([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); },
                   [&] {
                       auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                       gives_way_to(box);
                       click(box->button(QMessageBox::Ok));
                       EXPECT_TRUE(wait_until([&] { return !box->isVisible(); }));
                   });
        press_ok();
    });
    EXPECT_TRUE(wait_until([&] { return kept_above(m); })) << "not kept above again";

    with_dialog([&] {
        gives_way_to(dialog);
        click(dialog->on_top_box());
        EXPECT_TRUE(wait_until([&] { return !dialog->on_top_box()->isChecked(); }));
        press_ok();
    });
    EXPECT_FALSE(settings().on_top);
    EXPECT_EQ(memory.dword_value("OnTop"), 0u);
    meter->apply_topmost();  // as every repaint does
    EXPECT_FALSE(kept_above(m));
}

}  // namespace
}  // namespace dialog_test

}  // namespace orvalis
