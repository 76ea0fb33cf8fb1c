// SPDX-License-Identifier: GPL-3.0-or-later
// The settings lock of the dialog, driven with the mouse and keyboard over a real settings file.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QColor>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <array>
#include <cstdlib>

#include "dialog_session.h"
#include "password.h"

namespace orvalis {

namespace dialog_test {
namespace {

class settings_lock : public DialogSession {
  protected:
    void expect_locked(bool locked) {
        EXPECT_EQ(dialog->lock_box()->isChecked(), locked);
        EXPECT_EQ(dialog->password_box()->isVisible(), locked);
        EXPECT_EQ(dialog->password_caption()->isVisible(), locked);
        EXPECT_EQ(dialog->settings_panel()->isEnabled(), !locked);
        for (const QWidget* w : dialog->settings_panel()->findChildren<QWidget*>()) {
            EXPECT_EQ(w->isEnabled(), !locked) << w->objectName().toStdString();
        }
        EXPECT_EQ(dialog->true_peak_box()->isEnabled(), !locked);
        EXPECT_EQ(dialog->loudness_panel_box()->isEnabled(), !locked);
        for (const char* caption : {"source_caption", "true_peak_hint"}) {
            EXPECT_EQ(dialog->findChild<QLabel*>(caption)->isEnabled(), !locked) << caption;
        }
        EXPECT_TRUE(dialog->ok_button()->isEnabled()) << "OK stays usable";
        EXPECT_TRUE(dialog->lock_box()->isEnabled());
    }
    // A tick or untick of "LockSettings", handled before this returns.
    void click_lock() { click(dialog->lock_box()); }
};

TEST_F(settings_lock, the_first_lock_stores_a_hash_of_the_password_and_holds_after_a_restart) {
    start();
    with_dialog([&] {
        expect_locked(false);
        click_lock();
        expect_locked(true);
        type_into(dialog->password_box(), "Sesame 42");
        EXPECT_EQ(dialog->password_box()->displayText(), "*********") << "masked with asterisks";
        press_ok();
    });
    EXPECT_EQ(dialog->password_box()->text(), "") << "emptied after the save";
    EXPECT_EQ(stored_dword("Locked"), 1u);
    const std::string stored = stored_string("password").value_or("");
    EXPECT_TRUE(orvalis::is_password_hash(stored)) << stored;
    EXPECT_TRUE(orvalis::password_matches(stored, "Sesame 42"));
    EXPECT_EQ(hive_text().find("Sesame"), std::string::npos) << "never stored in the clear";

    restart();
    with_dialog([&] {
        expect_locked(true);
        EXPECT_EQ(dialog->password_box()->text(), "");
        close_box(dialog);
    });
}

// The lock row's caption keeps to its 93 pixels and leaves the gap before the password box.
TEST_F(settings_lock, the_password_caption_fits_in_front_of_the_password_box) {
    seed({R"("Locked"=dword:00000001)"});
    start();
    with_dialog([&] {
        QLabel* caption = dialog->password_caption();
        ASSERT_TRUE(caption->isVisible());
        EXPECT_EQ(caption->geometry().topLeft(), QPoint(112, 474));
        EXPECT_EQ(caption->width(), 93);
        EXPECT_LE(QFontMetricsF(caption->font()).horizontalAdvance(caption->text()), 93.0);
        EXPECT_EQ(dialog->password_box()->x(), 208);

        // Drawn: ink inside the caption, none in the gap before the box.
        const QImage shot = dialog->grab().toImage();
        const QRgb ground = shot.pixel(110, 476);
        int ink = 0, in_gap = 0;
        for (int y = 474; y < 474 + caption->height(); ++y) {
            for (int x = 112; x < 208; ++x) {
                if (shot.pixel(x, y) == ground) continue;
                ++(x < 205 ? ink : in_gap);
            }
        }
        EXPECT_GT(ink, 50);
        EXPECT_EQ(in_gap, 0) << "the caption runs into the gap before the password box";
        close_box(dialog);
    });
}

// The darkest pixel drawn in `widget`'s place on the dialog: its text's colour, where the
// strokes are a pixel wide or more.
QColor text_colour(const QImage& shot, const QWidget& widget, const QWidget& dialog) {
    const QRect area(widget.mapTo(&dialog, QPoint(0, 0)), widget.size());
    QColor darkest(Qt::white);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.lightness() < darkest.lightness()) darkest = c;
        }
    }
    return darkest;
}

// The rows below the panel grey with it: their captions drawn in the colour of the panel's
// captions of the same font, locked and unlocked.
TEST_F(settings_lock, the_captions_below_the_panel_grey_with_it) {
    start();
    with_dialog([&] {
        const auto label = [&](const char* name) { return dialog->findChild<QLabel*>(name); };
        const auto colours = [&] {
            const QImage shot = dialog->grab().toImage();
            return std::array{text_colour(shot, *label("source_caption"), *dialog),
                              text_colour(shot, *label("decay_heading"), *dialog),
                              text_colour(shot, *label("true_peak_hint"), *dialog),
                              text_colour(shot, *label("colour_hint"), *dialog)};
        };
        // Alike to a few steps of grey: the smoothing of small letters differs.
        const auto alike = [](const QColor& a, const QColor& b) {
            return std::abs(a.lightness() - b.lightness()) <= 8;
        };
        const auto open = colours();
        EXPECT_TRUE(alike(open[0], open[1])) << open[0].name().toStdString();
        EXPECT_TRUE(alike(open[2], open[3])) << open[2].name().toStdString();
        click_lock();
        expect_locked(true);
        const auto locked = colours();
        EXPECT_TRUE(alike(locked[0], locked[1])) << "Source: " << locked[0].name().toStdString()
                                                 << " " << locked[1].name().toStdString();
        EXPECT_TRUE(alike(locked[2], locked[3]))
            << "the true peak's hint: " << locked[2].name().toStdString() << " "
            << locked[3].name().toStdString();
        EXPECT_FALSE(alike(locked[1], open[1])) << "the panel's captions did not grey";
        close_box(dialog);
    });
}

TEST_F(settings_lock, unlocking_needs_the_exact_password_and_nothing_replaces_it) {
    const std::string hash = orvalis::hash_password("Sesame 42");
    seed({"\"password\"=\"" + hash + "\"", R"("Locked"=dword:00000001)"});
    start();
    with_dialog([&] {
        expect_locked(true);
        type_into(dialog->password_box(), "sesame 42");
        click_lock();
        expect_locked(true);  // the tick came back at once
        type_into(dialog->password_box(), "Sesame 42");
        click_lock();
        expect_locked(false);
        click_lock();
        expect_locked(true);
        type_into(dialog->password_box(), "another one");
        press_ok();
    });
    EXPECT_EQ(stored_string("password"), hash) << "the old password stays in force";
    EXPECT_EQ(stored_dword("Locked"), 1u);

    restart();
    with_dialog([&] {
        type_into(dialog->password_box(), "another one");
        click_lock();
        expect_locked(true);
        type_into(dialog->password_box(), "Sesame 42");
        click_lock();
        expect_locked(false);
        close_box(dialog);
    });
}

TEST_F(settings_lock, a_lock_without_a_password_opens_with_an_empty_box) {
    start();
    with_dialog([&] {
        click_lock();
        press_ok();
    });
    EXPECT_EQ(stored_string("password"), "");
    EXPECT_EQ(stored_dword("Locked"), 1u);

    restart();
    with_dialog([&] {
        expect_locked(true);
        type_into(dialog->password_box(), "x");
        click_lock();
        expect_locked(true);
        type_into(dialog->password_box(), "");
        click_lock();
        expect_locked(false);
        press_ok();
    });
    EXPECT_EQ(stored_string("password"), "");
    EXPECT_EQ(stored_dword("Locked"), 0u);
}

TEST_F(settings_lock, a_locked_dialog_saves_everything_unchanged_and_hashes_an_old_password) {
    // An older version kept the password as typed.
    const std::vector<std::string> stored = {
        R"("cal"=" -18")",
        R"("decay"="3")",
        R"("amber"=dword:00000000)",
        R"("OnTop"=dword:00000001)",
        R"("PeakHold"=dword:00000001)",
        R"("dbScale"=dword:00000001)",
        R"("Msix"=dword:00000000)",
        R"("ABLR"=dword:00000001)",
        R"("AColor"=dword:00112233)",
        R"("BColor"=dword:00445566)",
        R"("MColor"=dword:00778899)",
        R"("SColor"=dword:00aabbcc)",
        R"("password"="Tr0ub4dor")",
        R"("Locked"=dword:00000001)",
    };
    seed(stored);
    start();
    with_dialog([&] {
        expect_locked(true);
        click(dialog->yellow_segment_box());  // disabled: the click changes nothing
        EXPECT_FALSE(dialog->yellow_segment_box()->isChecked());
        press_ok();
    });
    EXPECT_EQ(stored_string("cal"), " -18");
    EXPECT_EQ(stored_string("decay"), "3");
    EXPECT_EQ(stored_dword("amber"), 0u);
    EXPECT_EQ(stored_dword("OnTop"), 1u);
    EXPECT_EQ(stored_dword("PeakHold"), 1u);
    EXPECT_EQ(stored_dword("dbScale"), 1u);
    EXPECT_EQ(stored_dword("Msix"), 0u);
    EXPECT_EQ(stored_dword("ABLR"), 1u);
    EXPECT_EQ(stored_dword("AColor"), 0x112233u);
    EXPECT_EQ(stored_dword("BColor"), 0x445566u);
    EXPECT_EQ(stored_dword("MColor"), 0x778899u);
    EXPECT_EQ(stored_dword("SColor"), 0xaabbccu);
    EXPECT_EQ(stored_dword("Locked"), 1u);
    const std::string password = stored_string("password").value_or("");
    EXPECT_TRUE(orvalis::is_password_hash(password)) << password;
    EXPECT_TRUE(orvalis::password_matches(password, "Tr0ub4dor"));
    EXPECT_EQ(hive_text().find("Tr0ub4dor"), std::string::npos);

    with_dialog([&] {
        type_into(dialog->password_box(), "Tr0ub4dor");  // the user's lock still opens
        click_lock();
        expect_locked(false);
        close_box(dialog);
    });
}

TEST_F(settings_lock, a_lock_left_by_the_close_box_lasts_until_the_program_ends) {
    start();
    with_dialog([&] {
        click_lock();
        close_box(dialog);
    });
    EXPECT_TRUE(settings().locked);
    EXPECT_NE(stored_dword("Locked"), 1u);
    with_dialog([&] {
        expect_locked(true);
        close_box(dialog);
    });

    restart();
    with_dialog([&] {
        expect_locked(false);
        close_box(dialog);
    });
}

}  // namespace
}  // namespace dialog_test

}  // namespace orvalis
