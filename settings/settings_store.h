// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A per-user key of named values: strings and 32-bit numbers, names matched without regard
// to case. Each load or save opens the key, works, and closes it; writes take effect at close,
// all of them or none.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvalis {

struct StoreStatus {
    bool ok = true;
    std::string reason;  // why it failed, for the user; empty when ok
    static StoreStatus success() { return {}; }
    static StoreStatus failure(std::string why) { return {false, std::move(why)}; }
};

// Who may read the key once a save has written it. A key that holds a secret (the password's
// hash) is for its owner alone, whatever the store allowed before; any other save leaves that
// as it was.
enum class Readers { as_before, owner_alone };

class SettingsStore {
  public:
    virtual ~SettingsStore() = default;
    virtual StoreStatus open_key() = 0;  // create or open
    // Absent, or a value of the other type: nullopt.
    virtual std::optional<std::string> read_string(std::string_view name) = 0;
    virtual std::optional<std::uint32_t> read_dword(std::string_view name) = 0;
    // A write keeps an existing value's spelling of the name, or adds `name` as given.
    virtual void write_string(std::string_view name, std::string_view value) = 0;
    virtual void write_dword(std::string_view name, std::uint32_t value) = 0;
    // Writes `value` in place of the string `expected`: only if the value is still `expected`
    // when the writes are committed, so that a newer one saved meanwhile by another program
    // stays. A store that nobody else writes to needs no more than this check at once.
    virtual void replace_string(std::string_view name, std::string_view expected,
                                std::string_view value) {
        if (read_string(name) == expected) write_string(name, value);
    }
    // Commits the writes since open_key, for `readers`; the reason says why when they could not
    // be kept. With nothing written, nothing changes.
    virtual StoreStatus close_key(Readers readers) = 0;

    // At a load, with the key open: the value this meter now holds for `name` and keeps in
    // memory (what was read, or its own where that was absent or of the other type). A store
    // that other meters save into as well uses it to leave their newer value alone when this
    // meter saves that value unchanged (see HiveFileStore); others may ignore it.
    virtual void track_string(std::string_view name, std::string_view value) {
        static_cast<void>(name);
        static_cast<void>(value);
    }
    virtual void track_dword(std::string_view name, std::uint32_t value) {
        static_cast<void>(name);
        static_cast<void>(value);
    }
};

}  // namespace orvalis
