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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dialog_session.h"
#include "password.h"
#include "settings.h"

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

// A value for each of the settings table's, as a file holds it.
struct SeededValue {
    orvalis::StoredValue stored;
    std::optional<std::string> text;  // a string; otherwise a dword
    std::uint32_t number = 0;
    std::string line() const {
        const std::string name = "\"" + std::string(stored.written_as) + "\"=";
        if (text) return name + "\"" + *text + "\"";
        char dword[16];
        std::snprintf(dword, sizeof dword, "dword:%08x", number);
        return name + dword;
    }
};

// Every stored value, each other than what it falls back to or its control starts with in one
// run or the other: the flags are all on in one run, all off in the other. The dialog is locked
// and its password is one an older version kept in the clear.
std::vector<SeededValue> every_value_seeded(bool flags_on) {
    std::vector<SeededValue> seeded;
    std::uint32_t n = 0;
    for (const orvalis::StoredValue& v : orvalis::stored_values()) {
        SeededValue s{v, std::nullopt, 0};
        ++n;
        if (v.written_as == "Locked") {
            s.number = 1;
        } else if (v.written_as == "password") {
            s.text = "Tr0ub4dor";
        } else {
            switch (v.kind) {
                case orvalis::StoredKind::text:  // with a space, kept as typed
                    s.text = " " + std::to_string(n);
                    break;
                case orvalis::StoredKind::flag:
                    s.number = flags_on ? 1 : 0;
                    break;
                case orvalis::StoredKind::colour:
                    s.number = 0x102030 + n * 0x050403;
                    break;
                case orvalis::StoredKind::pixels:
                    s.number = 100 + 10 * n;
                    break;
            }
        }
        seeded.push_back(s);
    }
    return seeded;
}

class locked_dialog : public settings_lock, public ::testing::WithParamInterface<bool> {};

TEST_P(locked_dialog, saves_every_stored_value_unchanged_and_hashes_an_old_password) {
    const bool flags_on = GetParam();
    const std::vector<SeededValue> seeded = every_value_seeded(flags_on);
    std::vector<std::string> lines;
    for (const SeededValue& s : seeded) lines.push_back(s.line());
    seed(lines);
    start();
    with_dialog([&] {
        expect_locked(true);
        click(dialog->yellow_segment_box());  // disabled: the click changes nothing
        EXPECT_EQ(dialog->yellow_segment_box()->isChecked(), flags_on);
        press_ok();
    });
    for (const SeededValue& s : seeded) {
        const std::string_view name = s.stored.written_as;
        if (name == "password") {
            const std::string password = stored_string(name).value_or("");
            EXPECT_TRUE(orvalis::is_password_hash(password)) << password;
            EXPECT_TRUE(orvalis::password_matches(password, *s.text));
        } else if (s.text) {
            EXPECT_EQ(stored_string(name), s.text) << name;
        } else {
            EXPECT_EQ(stored_dword(name), s.number) << name;
        }
    }
    EXPECT_EQ(hive_text().find("Tr0ub4dor"), std::string::npos);

    with_dialog([&] {
        type_into(dialog->password_box(), "Tr0ub4dor");  // the user's lock still opens
        click_lock();
        expect_locked(false);
        close_box(dialog);
    });
}

std::string flags_name(const ::testing::TestParamInfo<bool>& flags_on) {
    return flags_on.param ? "flags_on" : "flags_off";
}
INSTANTIATE_TEST_SUITE_P(flags, locked_dialog, ::testing::Bool(), flags_name);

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
