// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <exception>
#include <optional>
#include <span>
#include <variant>

#include "password.h"
#include "source_name.h"
#include "utf8_text.h"

namespace orvalis {
namespace {

// A field of the record with the value it takes when the key opens but the stored value is
// absent or of the other type. The alternative says how it is stored.
struct Text {  // a string
    std::string Settings::*field;
    std::string_view missing;
};
struct Flag {  // a dword, 0 or 1
    bool Settings::*field;
    bool missing;
};
struct Rgb {  // a dword
    Colour Settings::*field;
    Colour missing;
};
struct Pixels {  // a dword: positions left of or above the first screen as their 32-bit pattern
    std::int32_t Settings::*field;
    std::int32_t missing;
};

struct Row {
    std::string_view read_as;
    std::string_view written_as;  // the same value: names match without regard to case
    std::variant<Text, Flag, Rgb, Pixels> value;
};

constexpr Colour kMissingColour = 0x00FF00;
constexpr std::int32_t kMissingPosition = 200;  // screen pixels

// Every stored value, in the order load reads them.
constexpr std::array kRows = {
    Row{"cal", "cal", Text{&Settings::calibration, ""}},
    Row{"amber", "amber", Flag{&Settings::yellow_segment, true}},
    Row{"password", "password", Text{&Settings::password, ""}},
    Row{"decay", "decay", Text{&Settings::decay, "2"}},
    Row{"OnTop", "ontop", Flag{&Settings::on_top, false}},
    Row{"PeakHold", "PeakHold", Flag{&Settings::peak_hold, false}},
    Row{"dbScale", "dbScale", Flag{&Settings::db_scale, false}},
    Row{"Msix", "Msix", Flag{&Settings::ms_minus_6db, true}},
    Row{"Locked", "Locked", Flag{&Settings::locked, false}},
    Row{"ABLR", "ABLR", Flag{&Settings::ab_captions, false}},
    Row{"Acolor", "AColor", Rgb{&Settings::l_colour, kMissingColour}},
    Row{"Bcolor", "BColor", Rgb{&Settings::r_colour, kMissingColour}},
    Row{"Mcolor", "MColor", Rgb{&Settings::m_colour, kMissingColour}},
    Row{"Scolor", "SColor", Rgb{&Settings::s_colour, kMissingColour}},
    Row{"showMS", "showMS", Flag{&Settings::show_ms, true}},
    Row{"left", "left", Pixels{&Settings::left, kMissingPosition}},
    Row{"top", "top", Pixels{&Settings::top, kMissingPosition}},
    Row{"Source", "Source", Text{&Settings::source, ""}},
    Row{"TruePeak", "TruePeak", Flag{&Settings::true_peak, false}},
    Row{"LoudnessPanel", "LoudnessPanel", Flag{&Settings::loudness_panel, false}},
};

constexpr StoredKind kind_of(Text) { return StoredKind::text; }
constexpr StoredKind kind_of(Flag) { return StoredKind::flag; }
constexpr StoredKind kind_of(Rgb) { return StoredKind::colour; }
constexpr StoredKind kind_of(Pixels) { return StoredKind::pixels; }

constexpr auto kStoredValues = [] {
    std::array<StoredValue, kRows.size()> values{};
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        const StoredKind kind =
            std::visit([](auto value) { return kind_of(value); }, kRows[i].value);
        values[i] = {kRows[i].read_as, kRows[i].written_as, kind};
    }
    return values;
}();

// The row written under `name`; a name that is not in the table does not compile.
consteval const Row* written(std::string_view name) {
    for (const Row& row : kRows) {
        if (row.written_as == name) return &row;
    }
    throw "no row is written under this name";
}

// The two saves, each in its order of writes.
constexpr std::array kDialogSet = {
    written("cal"),      written("decay"),    written("amber"),         written("ontop"),
    written("PeakHold"), written("dbScale"),  written("ABLR"),          written("Msix"),
    written("AColor"),   written("BColor"),   written("MColor"),        written("SColor"),
    written("Source"),   written("TruePeak"), written("LoudnessPanel"), written("password"),
    written("Locked"),  // the lock pair: the caller's values
};
constexpr std::array kWindowSet = {written("left"), written("top"), written("showMS")};

void read(SettingsStore& store, std::string_view name, Settings& s, Text t) {
    s.*t.field = store.read_string(name).value_or(std::string(t.missing));
}
void read(SettingsStore& store, std::string_view name, Settings& s, Flag f) {
    const auto n = store.read_dword(name);
    s.*f.field = n ? *n != 0 : f.missing;
}
void read(SettingsStore& store, std::string_view name, Settings& s, Rgb c) {
    s.*c.field = store.read_dword(name).value_or(c.missing);
}
void read(SettingsStore& store, std::string_view name, Settings& s, Pixels p) {
    const auto n = store.read_dword(name);
    s.*p.field = n ? static_cast<std::int32_t>(*n) : p.missing;
}

// A field as the store keeps it: a string, or a 32-bit number.
const std::string& stored(const Settings& s, Text t) { return s.*t.field; }
std::uint32_t stored(const Settings& s, Flag f) { return s.*f.field ? 1 : 0; }
std::uint32_t stored(const Settings& s, Rgb c) { return s.*c.field; }
std::uint32_t stored(const Settings& s, Pixels p) { return static_cast<std::uint32_t>(s.*p.field); }

void write(SettingsStore& store, std::string_view name, const std::string& value) {
    store.write_string(name, value);
}
void write(SettingsStore& store, std::string_view name, std::uint32_t value) {
    store.write_dword(name, value);
}
void track(SettingsStore& store, std::string_view name, const std::string& value) {
    store.track_string(name, value);
}
void track(SettingsStore& store, std::string_view name, std::uint32_t value) {
    store.track_dword(name, value);
}

// A password that an older version stored in the clear goes at the first save of any kind, not
// only at the dialog's, which hashes it itself: the stored text is replaced by its hash, unless
// another meter has saved a password of its own meanwhile. True when the key then holds a hash.
bool hash_a_clear_password(SettingsStore& store) {
    const std::string_view name = written("password")->written_as;
    const auto stored = store.read_string(name);
    if (!stored || stored->empty()) return false;
    if (is_password_hash(*stored)) return true;
    try {
        store.replace_string(name, *stored, hash_password(*stored));
        return true;
    } catch (const std::exception&) {
        // No memory for the hash: the password stays as it was, and the next save tries again.
        return false;
    }
}

// The lock's pair as the dialog's save writes it, in place of the record's.
struct Lock {
    std::string_view password;
    bool locked = false;
};

StoreStatus save(SettingsStore& store, const Settings& s, std::span<const Row* const> set,
                 const std::optional<Lock>& lock = std::nullopt) {
    if (auto status = store.open_key(); !status.ok) return status;
    for (const Row* row : set) {
        if (lock && row == written("password")) {
            store.write_string(row->written_as, lock->password);
        } else if (lock && row == written("Locked")) {
            store.write_dword(row->written_as, lock->locked ? 1 : 0);
        } else {
            std::visit([&](auto field) { write(store, row->written_as, stored(s, field)); },
                       row->value);
        }
    }
    const bool holds_hash = std::find(set.begin(), set.end(), written("password")) != set.end()
                                ? is_password_hash(lock ? lock->password : s.password)
                                : hash_a_clear_password(store);
    // The password's hash is for its owner's eyes, whatever the file allowed before.
    return store.close_key(holds_hash ? Readers::owner_alone : Readers::as_before);
}

}  // namespace

std::span<const StoredValue> stored_values() { return kStoredValues; }

bool is_source_name(std::string_view text) {
    return text.size() <= kLongestSource && text.find('\0') == std::string_view::npos &&
           text != kApplicationSourcePrefix && is_utf8(text);
}

StoreStatus load(Settings& s, SettingsStore& store) {
    const StoreStatus status = store.open_key();
    if (status.ok) {
        for (const Row& row : kRows) {
            std::visit([&](auto value) { read(store, row.read_as, s, value); }, row.value);
        }
    }
    if (s.calibration.empty()) s.calibration = " 0";
    if (s.decay.empty()) s.decay = "2";
    // A damaged one, or megabytes put there by hand: the capture would record from another
    // source than the one named (a NUL ends its name there), or from none.
    if (!is_source_name(s.source)) s.source = std::string();
    if (status.ok) {
        // The window's set is left out: its place is the last closing meter's.
        for (const Row* row : kDialogSet) {
            std::visit([&](auto field) { track(store, row->written_as, stored(s, field)); },
                       row->value);
        }
        store.close_key(Readers::as_before);  // nothing was written: there is nothing to fail
    }
    return status;
}

StoreStatus save_dialog_set(const Settings& settings, SettingsStore& store,
                            std::string_view password, bool locked) {
    // Not a copy of the record with the pair set in it: a text of the record may be megabytes.
    return save(store, settings, kDialogSet, Lock{password, locked});
}

StoreStatus save_window_set(SettingsStore& store, std::int32_t left, std::int32_t top,
                            bool show_ms) {
    Settings s;
    s.left = left;
    s.top = top;
    s.show_ms = show_ms;
    return save(store, s, kWindowSet);
}

}  // namespace orvalis
