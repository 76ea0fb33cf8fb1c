#pragma once
// The per-user key kept in a hive file of our own (see hive_document.h). open_key reads the
// file, creating the folder and the file with the key's section when they are missing. close_key
// commits the writes under an advisory lock beside the file ("<file>.lock"): it reads the file
// again, applies the writes to what it finds, so that a save by another meter in between is
// kept, and replaces the file atomically. On failure the old file is left as it was.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hive_document.h"
#include "settings_store.h"

namespace orvalis {

class HiveFileStore : public SettingsStore {
  public:
    explicit HiveFileStore(std::filesystem::path file);

    StoreStatus open_key() override;
    std::optional<std::string> read_string(std::string_view name) override;
    std::optional<std::uint32_t> read_dword(std::string_view name) override;
    void write_string(std::string_view name, std::string_view value) override;
    void write_dword(std::string_view name, std::uint32_t value) override;
    StoreStatus close_key() override;

  private:
    struct Write {
        std::string name;
        std::optional<std::string> text;  // a string, or else `number`
        std::uint32_t number = 0;
    };

    StoreStatus commit(HiveDocument& result);

    std::filesystem::path file_;
    bool open_ = false;
    HiveDocument document_;       // as read at open_key, with the writes since
    std::vector<Write> pending_;  // the writes since open_key, in order
};

// $XDG_CONFIG_HOME/Halvern/Varnesse.reg, or ~/.config/... when the variable is unset or not an
// absolute path. Empty when there is no home folder either.
std::filesystem::path default_hive_path();

}  // namespace orvalis
