// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config_home.h"
#include "hive_file_store.h"
#include "lock_holder.h"
#include "memory_store.h"
#include "password.h"
#include "settings.h"

namespace orvalis {
namespace {

using testing::read_bytes;
using testing::write_bytes;
using SettingsFile = testing::ConfigHome;

const std::string kTop =
    "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Halvern\\Varnesse]\n";

Settings loaded() {
    HiveFileStore store(default_hive_path());
    Settings s;
    load(s, store);
    return s;
}

// The fields of a record, for comparing whole records with readable failures.
std::string describe(const Settings& s) {
    auto b = [](bool v) { return v ? "1" : "0"; };
    return "calibration='" + s.calibration + "' yellow_segment=" + b(s.yellow_segment) +
           " password='" + s.password + "' decay='" + s.decay + "' on_top=" + b(s.on_top) +
           " peak_hold=" + b(s.peak_hold) + " db_scale=" + b(s.db_scale) +
           " ms_minus_6db=" + b(s.ms_minus_6db) + " locked=" + b(s.locked) +
           " ab_captions=" + b(s.ab_captions) + " colours=" + std::to_string(s.l_colour) + "," +
           std::to_string(s.r_colour) + "," + std::to_string(s.m_colour) + "," +
           std::to_string(s.s_colour) + " show_ms=" + b(s.show_ms) +
           " left=" + std::to_string(s.left) + " top=" + std::to_string(s.top) + " source='" +
           s.source + "' true_peak=" + b(s.true_peak) + " loudness_panel=" + b(s.loudness_panel);
}

Settings missing_defaults() {
    Settings s;
    s.calibration = " 0";
    s.decay = "2";
    s.yellow_segment = true;
    s.on_top = false;
    s.peak_hold = false;
    s.db_scale = false;
    s.ms_minus_6db = true;
    s.locked = false;
    s.ab_captions = false;
    s.l_colour = s.r_colour = s.m_colour = s.s_colour = 0x00FF00;
    s.show_ms = true;
    s.left = s.top = 200;
    return s;
}

TEST_F(SettingsFile, first_start_creates_the_key_and_loads_the_missing_defaults) {
    EXPECT_EQ(describe(loaded()), describe(missing_defaults()));
    EXPECT_EQ(read_bytes(file()), kTop);
}

TEST_F(SettingsFile, a_key_that_cannot_be_opened_leaves_the_initial_values) {
    write_bytes(folder(), "a file where the folder should be\n");
    Settings initial;  // every field set, so a changed default in the record shows here
    initial.calibration = " 0";
    initial.yellow_segment = true;
    initial.password = "";
    initial.decay = "2";
    initial.on_top = true;
    initial.peak_hold = false;
    initial.db_scale = true;
    initial.ms_minus_6db = true;
    initial.locked = false;
    initial.ab_captions = true;
    initial.l_colour = initial.r_colour = initial.m_colour = initial.s_colour = 0x40FF00;
    initial.show_ms = true;
    initial.left = initial.top = 0;
    EXPECT_EQ(describe(loaded()), describe(initial));
}

TEST_F(SettingsFile, names_are_found_whatever_their_case) {
    write_bytes(file(), kTop +
                            "\"CAL\"=\" -6\"\n"
                            "\"ONTOP\"=dword:00000001\n"
                            "\"acolor\"=dword:00000011\n"
                            "\"BCOLOR\"=dword:00000022\n"
                            "\"mColor\"=dword:00000033\n"
                            "\"SColor\"=dword:00000044\n"
                            "\"ShowMs\"=dword:00000000\n");
    const Settings s = loaded();
    EXPECT_EQ(s.calibration, " -6");
    EXPECT_TRUE(s.on_top);
    EXPECT_EQ(s.l_colour, 0x11u);
    EXPECT_EQ(s.r_colour, 0x22u);
    EXPECT_EQ(s.m_colour, 0x33u);
    EXPECT_EQ(s.s_colour, 0x44u);
    EXPECT_FALSE(s.show_ms);
}

TEST_F(SettingsFile, what_a_save_writes_the_next_load_reads) {
    Settings saved = missing_defaults();
    saved.calibration = " -18";
    saved.decay = " 3 ";
    saved.yellow_segment = false;
    saved.on_top = true;
    saved.peak_hold = true;
    saved.db_scale = true;
    saved.ms_minus_6db = false;
    saved.ab_captions = true;
    saved.l_colour = 0x0000FF;
    saved.r_colour = 0xFF0000;
    saved.m_colour = 0x123456;
    saved.s_colour = 0xFFFFFFFF;
    saved.password = hash_password("pw");
    saved.locked = true;
    saved.left = -1280;  // a screen to the left of the first
    saved.top = 30;
    saved.show_ms = false;
    saved.source = "app:Firefox";
    saved.true_peak = true;
    saved.loudness_panel = true;
    HiveFileStore store(default_hive_path());
    ASSERT_TRUE(save_dialog_set(saved, store, saved.password, saved.locked).ok);
    ASSERT_TRUE(save_window_set(store, saved.left, saved.top, saved.show_ms).ok);
    EXPECT_EQ(describe(loaded()), describe(saved));
    // The spellings the saves use are read back under the load's.
    const std::string text = read_bytes(file());
    for (const char* line :
         {"\"ontop\"=dword:00000001", "\"AColor\"=dword:000000ff", "\"SColor\"=dword:ffffffff",
          "\"left\"=dword:fffffb00", "\"Source\"=\"app:Firefox\"", "\"TruePeak\"=dword:00000001",
          "\"LoudnessPanel\"=dword:00000001"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
}

TEST_F(SettingsFile, a_value_of_the_other_type_falls_back_like_an_absent_one) {
    write_bytes(file(), kTop +
                            "\"cal\"=dword:00000005\n"
                            "\"password\"=dword:00000001\n"
                            "\"decay\"=hex:33,00\n"
                            "\"amber\"=\"0\"\n"
                            "\"OnTop\"=\"1\"\n"
                            "\"PeakHold\"=\"1\"\n"
                            "\"dbScale\"=hex:01\n"
                            "\"Msix\"=\"0\"\n"
                            "\"Locked\"=\"1\"\n"
                            "\"ABLR\"=\"1\"\n"
                            "\"Acolor\"=\"255\"\n"
                            "\"Bcolor\"=hex(b):ff,00,00,00,00,00,00,00\n"
                            "\"Mcolor\"=\"\"\n"
                            "\"Scolor\"=-\n"
                            "\"showMS\"=\"0\"\n"
                            "\"left\"=\"10\"\n"
                            "\"top\"=dword:1000000000\n"
                            "\"TruePeak\"=\"1\"\n"
                            "\"LoudnessPanel\"=hex:01\n");
    EXPECT_EQ(describe(loaded()), describe(missing_defaults()));
}

TEST_F(SettingsFile, texts_load_as_stored_and_only_empty_ones_are_replaced) {
    struct Case {
        const char* stored;  // the lines for "cal" and "decay"
        const char* calibration;
        const char* decay;
    };
    const std::vector<Case> cases = {
        {"\"cal\"=\"\"\n\"decay\"=\"\"\n", " 0", "2"},
        {"\"cal\"=\" -18\"\n\"decay\"=\" 3 \"\n", " -18", " 3 "},
        {"\"cal\"=\"abc\"\n\"decay\"=\"x\"\n", "abc", "x"},  // converted only where used
        {"\"cal\"=\"-1,5\"\n", "-1,5", "2"},
        {"", " 0", "2"},
    };
    for (const Case& c : cases) {
        write_bytes(file(), kTop + c.stored);
        const Settings s = loaded();
        EXPECT_EQ(s.calibration, c.calibration) << c.stored;
        EXPECT_EQ(s.decay, c.decay) << c.stored;
    }
}

// What a stored Source can hold and still be taken; anything else meters the default input.
TEST_F(SettingsFile, a_stored_source_is_taken_only_when_it_can_name_a_source) {
    struct Case {
        std::string stored;  // the file's text between the quotes
        std::string source;
    };
    const std::string longest = "app:" + std::string(kLongestSource - 4, 'x');
    const std::vector<Case> cases = {
        {"alsa_input.usb-Mic-00.analog-stereo", "alsa_input.usb-Mic-00.analog-stereo"},
        {"@DEFAULT_MONITOR@", "@DEFAULT_MONITOR@"},
        {"app:Lecteur vid\xc3\xa9o \\n",
         "app:Lecteur vid\xc3\xa9o \n"},  // a server's names hold any text
        {longest, longest},
        {longest + "x", ""},
        {"app:", ""},
        {"mic\\0.monitor", ""},        // a NUL
        {"app:Lecteur vid\xe9o", ""},  // Latin-1, not UTF-8
        {"\xed\xa0\x80", ""},          // a surrogate
    };
    for (const Case& c : cases) {
        write_bytes(file(), kTop + "\"Source\"=\"" + c.stored + "\"\n");
        EXPECT_EQ(loaded().source, c.source) << c.stored;
    }
}

TEST_F(SettingsFile, each_save_leaves_the_other_sets_values_alone) {
    Settings first = missing_defaults();
    first.calibration = " -9";
    first.on_top = true;
    const std::string secret = hash_password("secret");
    HiveFileStore store(default_hive_path());
    ASSERT_TRUE(save_window_set(store, 11, 12, false).ok);
    ASSERT_TRUE(save_dialog_set(first, store, secret, true).ok);

    ASSERT_TRUE(save_window_set(store, 21, 22, true).ok);
    Settings expected = first;
    expected.password = secret;
    expected.locked = true;
    expected.left = 21;
    expected.top = 22;
    expected.show_ms = true;
    EXPECT_EQ(describe(loaded()), describe(expected));

    Settings dialog = missing_defaults();  // window values of its own, which must not be saved
    dialog.left = dialog.top = 999;
    dialog.show_ms = false;
    ASSERT_TRUE(save_dialog_set(dialog, store, secret, false).ok);
    expected = dialog;
    expected.password = secret;
    expected.left = 21;
    expected.top = 22;
    expected.show_ms = true;
    EXPECT_EQ(describe(loaded()), describe(expected));
}

using Change = std::function<void(Settings&)>;

struct MergeCase {
    const char* what;
    Change a;       // what meter A's user changes, then OK
    Change b;       // then meter B's, then OK; then A's OK again with nothing changed
    Change stored;  // what the file holds in the end, from what both started on
};

TEST_F(SettingsFile, two_meters_on_one_file_keep_each_others_saves) {
    const std::string hash = hash_password("pw");
    const Change none = [](Settings&) {};
    auto cal = [](const char* text) { return [=](Settings& s) { s.calibration = text; }; };
    auto decay = [](const char* text) { return [=](Settings& s) { s.decay = text; }; };
    auto source = [](const char* name) { return [=](Settings& s) { s.source = name; }; };
    auto true_peak = [](bool on) { return [=](Settings& s) { s.true_peak = on; }; };
    auto panel = [](bool on) { return [=](Settings& s) { s.loudness_panel = on; }; };
    auto both = [](Change x, Change y) {
        return [=](Settings& s) {
            x(s);
            y(s);
        };
    };
    const Change lock = [&](Settings& s) {
        s.password = hash;
        s.locked = true;
    };
    const std::vector<MergeCase> cases = {
        {"changed by A only", cal("-18"), none, cal("-18")},
        {"changed by B only", none, decay("7"), decay("7")},
        {"changed by both: the last writer wins", cal("-18"), cal("-15"), cal("-15")},
        {"one value each", cal("-18"), decay("7"), both(cal("-18"), decay("7"))},
        {"the source, by each in turn", source("@DEFAULT_MONITOR@"), source("usb.input"),
         source("usb.input")},
        {"the source by A, another value by B", source("app:Player"), decay("7"),
         both(source("app:Player"), decay("7"))},
        {"true peak by A, another value by B", true_peak(true), decay("7"),
         both(true_peak(true), decay("7"))},
        {"the loudness panel by A, true peak by B", panel(true), true_peak(true),
         both(panel(true), true_peak(true))},
        {"the lock and its hash", lock, none, lock},
        {"a lock set over an unchanged colour", both(lock, [](Settings& s) { s.m_colour = 1; }),
         [](Settings& s) { s.s_colour = 2; },
         both(lock,
              [](Settings& s) {
                  s.m_colour = 1;
                  s.s_colour = 2;
              })},
    };
    for (const bool stored_before : {true, false}) {
        for (const MergeCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (stored_before ? "" : ", on a new file"));
            std::filesystem::remove_all(folder());
            if (stored_before) {
                write_bytes(file(), kTop +
                                        "\"cal\"=\" -20\"\n\"decay\"=\"2\"\n"
                                        "\"password\"=\"\"\n\"Locked\"=dword:00000000\n"
                                        "\"MColor\"=dword:00000005\n");
            }
            HiveFileStore a_store(default_hive_path());
            HiveFileStore b_store(default_hive_path());
            Settings a, b;
            ASSERT_TRUE(load(a, a_store).ok);
            ASSERT_TRUE(load(b, b_store).ok);
            Settings expected = b;

            c.a(a);
            ASSERT_TRUE(save_dialog_set(a, a_store, a.password, a.locked).ok);
            c.b(b);
            const Settings b_before = b;
            ASSERT_TRUE(save_dialog_set(b, b_store, b.password, b.locked).ok);
            EXPECT_EQ(describe(b), describe(b_before)) << "a meter's own values stay as they are";
            ASSERT_TRUE(save_dialog_set(a, a_store, a.password, a.locked).ok);

            c.stored(expected);
            EXPECT_EQ(describe(loaded()), describe(expected));
        }
    }
}

TEST_F(SettingsFile, the_last_meter_to_close_places_the_next) {
    HiveFileStore a_store(default_hive_path());
    HiveFileStore b_store(default_hive_path());
    Settings a, b;
    load(a, a_store);
    load(b, b_store);
    ASSERT_TRUE(save_window_set(a_store, 10, 20, false).ok);
    ASSERT_TRUE(save_window_set(b_store, b.left, b.top, b.show_ms).ok);  // B never moved
    const Settings s = loaded();
    EXPECT_EQ(s.left, b.left);
    EXPECT_EQ(s.top, b.top);
    EXPECT_EQ(s.show_ms, b.show_ms);
}

TEST_F(SettingsFile, a_cr_alone_ends_a_line_and_an_ok_keeps_what_it_parted) {
    const std::string text = kTop +
                             "\"cal\"=\" -6\"\n"
                             "\"amber\"=dword:00000000\r\"AColor\"=dword:000000ff\n";
    write_bytes(file(), text);
    HiveFileStore store(default_hive_path());
    Settings s;
    ASSERT_TRUE(load(s, store).ok);
    EXPECT_FALSE(s.yellow_segment);
    EXPECT_EQ(s.l_colour, 0xffu);
    ASSERT_TRUE(save_dialog_set(s, store, s.password, s.locked).ok);
    const std::string saved = read_bytes(file());
    EXPECT_TRUE(saved.starts_with(text)) << "the values stay in their lines, the CR between them";
    EXPECT_EQ(saved.find("amber", text.size()), std::string::npos) << saved;
    EXPECT_EQ(describe(loaded()), describe(s));
}

TEST_F(SettingsFile, the_first_save_of_any_kind_hashes_a_password_kept_in_the_clear) {
    namespace fs = std::filesystem;
    constexpr auto kEveryoneReads = fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read | fs::perms::others_read;
    const std::string rest = "\"Locked\"=dword:00000001\n\"cal\"=\" -6\"\n";
    write_bytes(file(), kTop + "\"password\"=\"Sesame 42\"\n" + rest);
    fs::permissions(file(), kEveryoneReads);
    HiveFileStore store(default_hive_path());
    Settings s;
    ASSERT_TRUE(load(s, store).ok);
    EXPECT_EQ(s.password, "Sesame 42") << "as stored: the lock compares it as it stands";
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, kEveryoneReads)
        << "a start writes nothing";

    // The meter closes without its dialog's OK.
    ASSERT_TRUE(save_window_set(store, 1, 2, true).ok);
    const std::string hashed = loaded().password;
    EXPECT_TRUE(is_password_hash(hashed)) << hashed;
    EXPECT_TRUE(password_matches(hashed, "Sesame 42"));
    EXPECT_TRUE(loaded().locked);
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const std::string text = read_bytes(file());
    EXPECT_NE(text.find("\"password\"=\"" + hashed + "\"\n" + rest), std::string::npos) << text;
    ASSERT_TRUE(save_window_set(store, 1, 2, true).ok);
    EXPECT_EQ(read_bytes(file()), text) << "a hash is not hashed again";
}

TEST_F(SettingsFile, a_password_another_meter_saves_meanwhile_is_not_replaced) {
    write_bytes(file(), kTop + "\"password\"=\"Sesame 42\"\n");
    const std::string theirs = hash_password("their own");
    HiveFileStore store(default_hive_path());
    testing::LockHolder other(file().string() + ".lock");
    ASSERT_TRUE(other.held());
    // While this meter waits for the lock, the other saves its password and lets go.
    store.set_lock_wait(std::chrono::seconds(30), [&](std::chrono::milliseconds) {
        if (!other.held()) return;
        write_bytes(file(), kTop + "\"password\"=\"" + theirs + "\"\n");
        other.release();
    });
    ASSERT_TRUE(save_window_set(store, 1, 2, true).ok);
    EXPECT_FALSE(other.held()) << "the save waited for the other meter";
    EXPECT_EQ(loaded().password, theirs);
}

TEST(settings_calls, load_and_saves_open_work_and_close_in_their_order) {
    MemoryStore store;
    Settings s;
    load(s, store);
    EXPECT_EQ(store.calls(),
              (std::vector<std::string>{"open",          "read cal",      "read amber",
                                        "read password", "read decay",    "read OnTop",
                                        "read PeakHold", "read dbScale",  "read Msix",
                                        "read Locked",   "read ABLR",     "read Acolor",
                                        "read Bcolor",   "read Mcolor",   "read Scolor",
                                        "read showMS",   "read left",     "read top",
                                        "read Source",   "read TruePeak", "read LoudnessPanel",
                                        "close"}));

    MemoryStore dialog;
    ASSERT_TRUE(save_dialog_set(s, dialog, "pw", true).ok);
    EXPECT_EQ(dialog.calls(),
              (std::vector<std::string>{
                  "open", "write cal", "write decay", "write amber", "write ontop",
                  "write PeakHold", "write dbScale", "write ABLR", "write Msix", "write AColor",
                  "write BColor", "write MColor", "write SColor", "write Source", "write TruePeak",
                  "write LoudnessPanel", "write password", "write Locked", "close"}));
    EXPECT_EQ(dialog.string_value("password"), "pw");
    EXPECT_EQ(dialog.dword_value("locked"), 1u);

    MemoryStore window;
    ASSERT_TRUE(save_window_set(window, 5, 6, true).ok);
    // The window's set looks at the password too: one kept in the clear goes at any save.
    EXPECT_EQ(window.calls(), (std::vector<std::string>{"open", "write left", "write top",
                                                        "write showMS", "read password", "close"}));
}

// A save after which the key holds the password's hash keeps it for the owner alone.
TEST(settings_calls, a_save_that_leaves_a_password_hash_is_for_the_owner_alone) {
    const std::string hash = hash_password("pw");
    const std::string alone = "close for the owner alone";
    struct Case {
        const char* what;
        std::optional<std::string> stored;  // the password before the save
        bool dialog;                        // the dialog's save, of `typed`; else the window's
        std::string typed;
        std::string closed;
    };
    const Case cases[] = {
        {"the dialog's, of a hash", std::nullopt, true, hash, alone},
        {"the dialog's, of no password over a hash", hash, true, "", "close"},
        {"the dialog's, of a password in the clear", std::nullopt, true, "pw", "close"},
        {"the window's, over a hash", hash, false, "", alone},
        {"the window's, over one in the clear that it hashes", "pw", false, "", alone},
        {"the window's, over no password", "", false, "", "close"},
        {"the window's, with none stored", std::nullopt, false, "", "close"},
    };
    for (const Case& c : cases) {
        MemoryStore store;
        if (c.stored) store.set_string("password", *c.stored);
        const StoreStatus status = c.dialog ? save_dialog_set(Settings{}, store, c.typed, true)
                                            : save_window_set(store, 1, 2, true);
        ASSERT_TRUE(status.ok) << c.what;
        EXPECT_EQ(store.calls().back(), c.closed) << c.what;
    }
}

TEST(settings_calls, a_save_that_fails_reports_why_and_keeps_nothing) {
    MemoryStore store;
    store.fail_next_close("Disk full");
    const StoreStatus status = save_window_set(store, 5, 6, true);
    EXPECT_FALSE(status.ok);
    EXPECT_EQ(status.reason, "Disk full");
    EXPECT_EQ(store.dword_value("left"), std::nullopt);

    store.fail_next_open("No key");
    EXPECT_EQ(save_window_set(store, 5, 6, true).reason, "No key");
    EXPECT_EQ(store.calls().back(), "open") << "nothing is written when the key does not open";
}

}  // namespace
}  // namespace orvalis
