// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The per-user key kept in a hive file of our own (see hive_document.h). open_key reads the
// file, creating the folder and the file with the key's section when they are missing. close_key
// commits the writes under an advisory lock beside the file ("<file>.lock"): it reads the file
// again, applies the writes to what it finds, so that a save by another meter in between is
// kept, and replaces the file atomically. On failure the old file is left as it was.
//
// Several meters may run on one file. Each keeps its values in memory; a save merges them into
// the file value by value: a tracked value (see SettingsStore::track_string) that this meter
// has not changed since it last read or wrote it gives way to a newer one another meter saved.
// Untracked values are always written, so the last writer wins.
//
// Only a regular file of up to kMaxFileSize bytes is read; anything else cannot be opened and
// is never replaced, a link that leads to no file included. A file without write permission is
// not replaced either. A save for Readers::owner_alone writes the file for its owner alone,
// even when that is all it changes; any other keeps the file's mode, and a new file is made for
// its owner alone.
//
// Nothing of the file stays in memory between a load or a save and the next: each reads it
// again, and while it works it holds the text and a small index of the key's entries.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hive_document.h"
#include "settings_store.h"

namespace orvalis {

class HiveFileStore : public SettingsStore {
  public:
    static constexpr std::size_t kMaxFileSize = std::size_t{16} << 20;
    // A save gives up when another program holds the lock this long, trying again every step.
    static constexpr std::chrono::milliseconds kLockWait{2000};
    static constexpr std::chrono::milliseconds kLockStep{20};
    // A temporary file of ours this much older than its last write is left over from a save that
    // was killed, and is removed at the next save. No save takes nearly as long.
    static constexpr std::chrono::hours kTemporaryLifetime{1};
    // Runs between two tries for the lock: by default a sleep. The program passes one that
    // keeps its windows and the meter going meanwhile.
    using Pause = std::function<void(std::chrono::milliseconds)>;

    explicit HiveFileStore(std::filesystem::path file);

    void set_lock_wait(std::chrono::milliseconds limit, Pause pause);

    StoreStatus open_key() override;
    std::optional<std::string> read_string(std::string_view name) override;
    std::optional<std::uint32_t> read_dword(std::string_view name) override;
    void write_string(std::string_view name, std::string_view value) override;
    void write_dword(std::string_view name, std::uint32_t value) override;
    void replace_string(std::string_view name, std::string_view expected,
                        std::string_view value) override;
    StoreStatus close_key(Readers readers) override;
    void track_string(std::string_view name, std::string_view value) override;
    void track_dword(std::string_view name, std::uint32_t value) override;

  private:
    // A stored value as far as a merge cares: none (absent, or of another type), a string or a
    // number.
    using Data = std::variant<std::monostate, std::string, std::uint32_t>;
    struct Write {
        std::string name;
        Data data;
        std::optional<Data> expected;  // written only over this (replace_string)
    };
    // A value as a merge compares it: a string by its digest, for a value may be megabytes and
    // the settings hold it already.
    using Digest = std::array<unsigned char, 32>;
    using Fingerprint = std::variant<std::monostate, Digest, std::uint32_t>;
    static Fingerprint fingerprint(const Data& data);
    static Fingerprint fingerprint_of_text(std::string_view text);
    struct Tracked {
        Fingerprint mine;  // what this meter held when it last read or wrote the value
        Fingerprint seen;  // what the file held then
    };

    static Data stored(const HiveDocument& document, std::string_view name);
    // `result`, when given, takes the document as committed.
    StoreStatus commit(Readers readers, std::optional<HiveDocument>* result);
    StoreStatus commit_locked(Readers readers, std::optional<HiveDocument>* result,
                              const std::filesystem::path& target);
    void track(std::string_view name, Fingerprint mine);

    std::filesystem::path file_;
    bool open_ = false;
    bool committing_ = false;  // a save started from within the lock wait's pause is refused
    // While the key is open: the file as read at open_key, with the writes since.
    std::optional<HiveDocument> document_;
    std::vector<Write> pending_;              // the writes since open_key, in order
    std::map<std::string, Tracked> tracked_;  // by lower-case name
    // The strings read since open_key, by lower-case name: what a track of them saw, without a
    // second copy of the value out of the text.
    std::map<std::string, Fingerprint> read_;
    std::chrono::milliseconds lock_wait_ = kLockWait;
    Pause pause_;
};

// The settings file under a folder of per-user configuration: <config_home>/Halvern/Varnesse.reg.
std::filesystem::path hive_path_in(const std::filesystem::path& config_home);

// hive_path_in($XDG_CONFIG_HOME), or in ~/.config when the variable is unset or not an absolute
// path. Empty when there is no home folder either.
std::filesystem::path default_hive_path();

}  // namespace orvalis
