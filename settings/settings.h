// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings record and its load and two saves over a SettingsStore (the per-user key).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "settings_store.h"

namespace orvalis {

using Colour = std::uint32_t;  // 0x00BBGGRR, red in the low byte

// Default member values are the initial ones: they stay only when the key cannot be opened.
struct Settings {
    std::string calibration;     // as typed; dB re full scale of scale mark 4
    bool yellow_segment = true;  // the bars' yellow segment shown
    std::string password;        // lock password as stored (a hash, or an older clear text)
    std::string decay;           // as typed; Levels per buffer
    bool on_top = true;          // meter window kept above other windows
    bool peak_hold = false;      // markers and the overload lamp latch
    bool db_scale = true;        // scale captions in dB instead of marks 1-7
    bool ms_minus_6db = true;    // M-S mode -6 dB (true) or -3 dB (false)
    bool locked = false;         // settings locked by the password
    bool ab_captions = true;     // channel captions "A  B" instead of "L  R"
    Colour l_colour = 0x40FF00;  // bar colours: L (A), R (B), M and S
    Colour r_colour = 0x40FF00;
    Colour m_colour = 0x40FF00;
    Colour s_colour = 0x40FF00;
    bool show_ms = true;    // M and S columns shown
    std::int32_t left = 0;  // meter window's frame, screen pixels
    std::int32_t top = 0;
    // What is metered: empty for the server's default input (or where the user last moved the
    // stream), a source's name, "@DEFAULT_MONITOR@" (what the default output plays), or
    // "app:NAME" (what one application plays).
    std::string source;
    bool true_peak = false;       // the overload lamp reads true peaks instead of sample peaks
    bool loudness_panel = false;  // the meter window shows the loudness panel below its captions
};

// How the store keeps a value of the record: a string, or a 32-bit number that holds a flag (0
// or 1), a colour, or a position in screen pixels (as its 32-bit pattern).
enum class StoredKind { text, flag, colour, pixels };

struct StoredValue {
    std::string_view read_as;
    std::string_view written_as;  // the same value: names match without regard to case
    StoredKind kind;
};

// Every value the store keeps for the record, in the order load reads them: the one table that
// load and both saves follow.
std::span<const StoredValue> stored_values();

// The longest "Source" taken from the store, in bytes: the names of sources and applications
// are far shorter, and the text is shown in the dialog's list and the meter's tooltip.
inline constexpr std::size_t kLongestSource = 1024;

// Whether `text` can name what is metered: at most kLongestSource bytes of UTF-8 with no NUL (a
// sound server's names have neither), and not "app:" without an application's name.
bool is_source_name(std::string_view text);

// Fills `settings` from the store, each value falling back by itself; then an empty
// calibration becomes " 0", an empty decay "2", and a Source that is no source name (see
// is_source_name) the default input's empty one. The store is told what the dialog's set now
// holds, so that a later save brings only what this meter changed over other meters' saves.
// When the key cannot be opened the record keeps its initial values and the status says why.
StoreStatus load(Settings& settings, SettingsStore& store);

// The dialog's set; `password` and `locked` come from the settings lock, not from `settings`.
StoreStatus save_dialog_set(const Settings& settings, SettingsStore& store,
                            std::string_view password, bool locked);

// The meter window's set, written when it closes: the last meter to close places the next. Like
// any save, it replaces a password that an older version stored in the clear by its hash.
StoreStatus save_window_set(SettingsStore& store, std::int32_t left, std::int32_t top,
                            bool show_ms);

}  // namespace orvalis
