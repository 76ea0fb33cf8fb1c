#include "settings.h"

namespace orvalis {
namespace {

// The values stored when the key opens but a value is absent or of the other type.
constexpr bool kMissingAmber = true;
constexpr bool kMissingOnTop = false;
constexpr bool kMissingPeakHold = false;
constexpr bool kMissingDbScale = false;
constexpr bool kMissingMsix = true;
constexpr bool kMissingLocked = false;
constexpr bool kMissingABLR = false;
constexpr Colour kMissingColour = 0x00FF00;
constexpr bool kMissingShowMS = true;
constexpr std::int32_t kMissingPosition = 200;  // screen pixels

bool read_bool(SettingsStore& store, std::string_view name, bool missing) {
    const auto n = store.read_dword(name);
    return n ? *n != 0 : missing;
}

// Window positions left of or above the first screen are stored as their 32-bit pattern.
std::int32_t read_int(SettingsStore& store, std::string_view name, std::int32_t missing) {
    const auto n = store.read_dword(name);
    return n ? static_cast<std::int32_t>(*n) : missing;
}

void write_bool(SettingsStore& store, std::string_view name, bool value) {
    store.write_dword(name, value ? 1 : 0);
}

void write_int(SettingsStore& store, std::string_view name, std::int32_t value) {
    store.write_dword(name, static_cast<std::uint32_t>(value));
}

}  // namespace

void load(Settings& s, SettingsStore& store) {
    if (store.open_key().ok) {
        s.cal = store.read_string("cal").value_or("");
        s.amber = read_bool(store, "amber", kMissingAmber);
        s.password = store.read_string("password").value_or("");
        s.decay = store.read_string("decay").value_or("2");
        s.OnTop = read_bool(store, "OnTop", kMissingOnTop);
        s.PeakHold = read_bool(store, "PeakHold", kMissingPeakHold);
        s.dbScale = read_bool(store, "dbScale", kMissingDbScale);
        s.Msix = read_bool(store, "Msix", kMissingMsix);
        s.Locked = read_bool(store, "Locked", kMissingLocked);
        s.ABLR = read_bool(store, "ABLR", kMissingABLR);
        s.Acolor = store.read_dword("Acolor").value_or(kMissingColour);
        s.Bcolor = store.read_dword("Bcolor").value_or(kMissingColour);
        s.Mcolor = store.read_dword("Mcolor").value_or(kMissingColour);
        s.Scolor = store.read_dword("Scolor").value_or(kMissingColour);
        s.showMS = read_bool(store, "showMS", kMissingShowMS);
        s.left = read_int(store, "left", kMissingPosition);
        s.top = read_int(store, "top", kMissingPosition);
        store.close_key();  // nothing was written: there is nothing to fail
    }
    if (s.cal.empty()) s.cal = " 0";
    if (s.decay.empty()) s.decay = "2";
}

StoreStatus save_dialog_set(const Settings& s, SettingsStore& store, std::string_view password,
                            bool locked) {
    if (auto status = store.open_key(); !status.ok) return status;
    store.write_string("cal", s.cal);
    store.write_string("decay", s.decay);
    write_bool(store, "amber", s.amber);
    write_bool(store, "ontop", s.OnTop);
    write_bool(store, "PeakHold", s.PeakHold);
    write_bool(store, "dbScale", s.dbScale);
    write_bool(store, "ABLR", s.ABLR);
    write_bool(store, "Msix", s.Msix);
    store.write_dword("AColor", s.Acolor);
    store.write_dword("BColor", s.Bcolor);
    store.write_dword("MColor", s.Mcolor);
    store.write_dword("SColor", s.Scolor);
    store.write_string("password", password);
    write_bool(store, "Locked", locked);
    return store.close_key();
}

StoreStatus save_window_set(SettingsStore& store, std::int32_t left, std::int32_t top,
                            bool showMS) {
    if (auto status = store.open_key(); !status.ok) return status;
    write_int(store, "left", left);
    write_int(store, "top", top);
    write_bool(store, "showMS", showMS);
    return store.close_key();
}

}  // namespace orvalis
