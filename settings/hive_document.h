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

    // Any bytes parse, and are indexed once: reads and writes after it look nothing up in the
    // text again. A UTF-16 file (little- or big-endian, with its byte order mark) is taken as
    // UTF-8 from then on. Lines end at LF or CR LF, or at CR in a file without any LF (the old
    // Macintosh convention).
    static HiveDocument parse(std::string_view bytes);
    // UTF-8. A document parsed from UTF-8 comes back byte for byte, apart from what was set.
    std::string serialise() const;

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

    // Documents indexed by this process so far: one per parse. For tests that count the work
    // a load or a save does on a big file.
    static std::size_t indexed_count();

  private:
    struct Line {
        std::string text;      // without its line break
        std::string eol;       // "\n", "\r\n", "\r", or "" for a last line without one
        bool removed = false;  // a continuation line of a value since rewritten on one line
    };
    struct Entry {
        bool appended = false;  // in appended_ rather than lines_
        std::size_t first = 0;  // line index
        std::size_t count = 1;  // lines, more than one for continued hex data
        std::string raw_name;   // as written, quotes and escapes included, or @
        Value value;
    };

    void index();
    const Entry* last_entry(std::string_view name) const;
    void set_data(std::string_view name, const std::string& data, Value value);
    std::string new_eol() const;

    std::vector<Line> lines_;
    // Lines added to the key's section, written after lines_[append_at_ - 1]; kept apart so
    // that no index into lines_ moves.
    std::vector<Line> appended_;
    bool utf8_bom_ = false;

    // The index: the key's entries in file order, the last entry of each name (lower case).
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> last_of_;
    bool has_key_ = false;
    std::size_t append_at_ = 0;  // after the last non-blank line of the key's last section
};

}  // namespace orvalis
