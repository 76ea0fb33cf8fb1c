// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The text of a hive file in the registry editor's export format. The values of our key can be
// read and written while every other line stays exactly as it was: other sections, comments,
// values of other types and lines that do not parse.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvalis {

inline constexpr std::string_view kHiveHeader = "Windows Registry Editor Version 5.00";
inline constexpr std::string_view kHiveKey = "HKEY_CURRENT_USER\\Software\\Halvern\\Varnesse";

class HiveDocument {
  public:
    enum class Type { string, dword, other };
    struct Value {
        std::string name;  // as the file spells it, unescaped; "" for the default value "@"
        Type type = Type::other;
        std::string text;          // Type::string
        std::uint32_t number = 0;  // Type::dword
        bool operator==(const Value&) const = default;
    };

    // Any bytes parse, and are indexed once: reads and writes after it find their entry without
    // going through the text again. A UTF-16 file (little- or big-endian, with its byte order
    // mark) is taken as UTF-8 from then on. A line ends at LF, at CR LF, or at a CR alone.
    static HiveDocument parse(std::string_view bytes);
    // The same, taking the bytes over rather than copying them.
    static HiveDocument parse_owned(std::string bytes);
    // UTF-8. A document parsed from UTF-8 comes back byte for byte, apart from what was set.
    std::string serialise() const;
    // Whether serialise() gives other bytes than those parsed.
    bool changed() const;

    bool has_key() const;
    // Appends the key's section (after the editor's header line when the file is empty).
    void add_key();

    // Names are matched without regard to case and the last entry of a name wins, as an import
    // would leave it. nullopt when the name is absent or holds a value of another type.
    std::optional<std::string> string_value(std::string_view name) const;
    std::optional<std::uint32_t> dword_value(std::string_view name) const;

    // Rewrites the name's last entry in place, keeping its spelling, or appends a line at the end
    // of the key's section (adding the section when there is none).
    void set_string(std::string_view name, std::string_view value);
    void set_dword(std::string_view name, std::uint32_t value);

    // The key's entries in file order, duplicates included.
    std::vector<Value> values() const;

  private:
    // Memory: the text itself, and 8 bytes for each entry of the key; a value is read out of the
    // text when it is asked for, so that a big file costs not much more than its size. Entries
    // that start past 4 GiB into the text are not indexed (a hive file is read up to 16 MiB).
    struct Entry {
        std::uint32_t name_hash = 0;  // of the lower-case name
        std::uint32_t begin = 0;      // the offset of its first line
    };
    // What a parse of an entry takes out of the text beside its place and name: its value too,
    // or only whether it is one.
    enum class Want { name, value };
    // An entry read out of the text, from the start of its first line.
    struct Parsed {
        bool parsed = false;  // a value line, rather than a comment or a damaged line
        bool blank = false;   // a line of nothing but blanks
        std::size_t begin = 0;
        std::size_t end = 0;        // the end of its last line, before the line break
        std::size_t next = 0;       // the start of the line after it
        std::string_view raw_name;  // in the text: as written, quotes and escapes included, or @
        Value value;                // its text only with Want::value
    };
    // A value written since the parse: the whole line that now stands for it, in place of its
    // last entry or added to the key's section.
    struct Edit {
        bool appended = false;
        std::size_t begin = 0;  // in place: replaces text_[begin, end), the line break kept
        std::size_t end = 0;
        std::string raw_name;  // as the file spells it, or quoted and escaped when added
        std::string line;      // raw_name=data, without a line break
        Value value;
    };

    void index();
    Parsed parse_entry(std::size_t begin, Want want) const;
    std::optional<Parsed> last_entry(std::string_view name, Want want) const;
    std::optional<Value> lookup(std::string_view name) const;
    void set_data(std::string_view name, const std::string& data, Value value);
    std::string body(std::string_view prefix) const;  // the text with the edits, after `prefix`

    std::string text_;  // UTF-8, without a byte order mark
    bool utf8_bom_ = false;
    bool from_utf16_ = false;
    bool reshaped_ = false;   // add_key changed the text itself
    std::string eol_ = "\n";  // for lines added: the file's own line break

    // The index: the key's entries by name hash, and in file order for one hash.
    std::vector<Entry> entries_;
    bool has_key_ = false;
    std::size_t append_at_ = 0;        // after the last non-blank line of the key's last section
    bool append_needs_break_ = false;  // that line is the last of the text and has no break

    std::vector<Edit> edits_;                               // in the order made
    std::unordered_map<std::string, std::size_t> edit_of_;  // by lower-case name
};

}  // namespace orvalis
