// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A key held in memory, for the tests of the modules that load and save settings. Writes are
// kept at close_key, all or none, as in the hive file; a test can look at what is stored, see
// every call in order, and make the next open or close fail.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "settings_store.h"

namespace orvalis {

class MemoryStore : public SettingsStore {
  public:
    StoreStatus open_key() override;
    std::optional<std::string> read_string(std::string_view name) override;
    std::optional<std::uint32_t> read_dword(std::string_view name) override;
    void write_string(std::string_view name, std::string_view value) override;
    void write_dword(std::string_view name, std::uint32_t value) override;
    StoreStatus close_key(Readers readers) override;

    // The stored values, names without regard to case; set_* stores at once.
    bool has_key() const { return has_key_; }
    void set_string(std::string_view name, std::string_view value);
    void set_dword(std::string_view name, std::uint32_t value);
    std::optional<std::string> string_value(std::string_view name) const;
    std::optional<std::uint32_t> dword_value(std::string_view name) const;
    std::optional<std::string> spelling(std::string_view name) const;  // the name as stored

    // The next open_key (or close_key) fails with `reason`; a failed close keeps no write.
    void fail_next_open(std::string reason) { open_failure_ = std::move(reason); }
    void fail_next_close(std::string reason) { close_failure_ = std::move(reason); }

    // Every call since construction: "open", "read cal", "write ontop", "close", or "close for
    // the owner alone" for Readers::owner_alone.
    const std::vector<std::string>& calls() const { return calls_; }

  private:
    struct Value {
        std::string name;
        std::variant<std::string, std::uint32_t> data;
    };
    using Values = std::vector<Value>;
    static void put(Values& values, std::string_view name,
                    std::variant<std::string, std::uint32_t> data);

    bool has_key_ = false;
    bool open_ = false;
    Values stored_;
    Values working_;  // stored_ with the writes since open_key
    std::optional<std::string> open_failure_;
    std::optional<std::string> close_failure_;
    std::vector<std::string> calls_;
};

}  // namespace orvalis
