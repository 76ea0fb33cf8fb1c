#pragma once
// The settings record and its load and two saves over a SettingsStore (the per-user key).
#include <cstdint>
#include <string>
#include <string_view>

#include "settings_store.h"

namespace orvalis {

using Colour = std::uint32_t;  // 0x00BBGGRR, red in the low byte

// Default member values are the initial ones: they stay only when the key cannot be opened.
struct Settings {
    std::string cal;       // calibration text as typed; dB re full scale of mark 4
    bool amber = true;     // yellow segment
    std::string password;  // lock password as stored (a hash, or an older clear text)
    std::string decay;     // decay text as typed; Levels per buffer
    bool OnTop = true;
    bool PeakHold = false;
    bool dbScale = true;
    bool Msix = true;  // M-S mode -6 dB (true) or -3 dB (false)
    bool Locked = false;
    bool ABLR = true;  // captions "A  B" instead of "L  R"
    Colour Acolor = 0x40FF00;
    Colour Bcolor = 0x40FF00;
    Colour Mcolor = 0x40FF00;
    Colour Scolor = 0x40FF00;
    bool showMS = true;
    std::int32_t left = 0;  // meter window's frame, screen pixels
    std::int32_t top = 0;
};

// Fills `settings` from the store, each value falling back by itself; then an empty cal
// becomes " 0" and an empty decay "2".
void load(Settings& settings, SettingsStore& store);

// The dialog's set; `password` and `locked` come from the settings lock.
StoreStatus save_dialog_set(const Settings& settings, SettingsStore& store,
                            std::string_view password, bool locked);

// The meter window's set, written when it closes.
StoreStatus save_window_set(SettingsStore& store, std::int32_t left, std::int32_t top, bool showMS);

}  // namespace orvalis
