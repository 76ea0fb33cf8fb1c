#include "hive_document.h"

#include <algorithm>
#include <iterator>

namespace orvalis {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim_left(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    return s;
}

std::string_view trim(std::string_view s) {
    s = trim_left(s);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// 1 to `max_digits` hex digits and nothing else.
std::optional<std::uint32_t> parse_hex_number(std::string_view s, std::size_t max_digits) {
    if (s.empty() || s.size() > max_digits) return std::nullopt;
    std::uint32_t n = 0;
    for (char c : s) {
        const int d = hex_digit(c);
        if (d < 0) return std::nullopt;
        n = (n << 4) | static_cast<std::uint32_t>(d);
    }
    return n;
}

// "\\" and "\"" are the editor's escapes; "\n", "\r" and "\0" let a value hold what would
// otherwise break its line. Any other backslash stands for itself.
struct Escape {
    char code;  // after the backslash
    char stands_for;
};
constexpr Escape kEscapes[] = {{'\\', '\\'}, {'"', '"'}, {'n', '\n'}, {'r', '\r'}, {'0', '\0'}};

std::string escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        const auto* e = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                     [c](const Escape& x) { return x.stands_for == c; });
        if (e != std::end(kEscapes)) out += '\\';
        out += e != std::end(kEscapes) ? e->code : c;
    }
    return out;
}

// `s` starts after an opening quote; on success it is left after the closing one.
bool take_quoted(std::string_view& s, std::string& text, std::string& raw) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            raw.assign(s.substr(0, i));
            s.remove_prefix(i + 1);
            return true;
        }
        if (c != '\\' || i + 1 == s.size()) {
            text += c;
            continue;
        }
        const char code = s[++i];
        const auto* e = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                     [code](const Escape& x) { return x.code == code; });
        if (e == std::end(kEscapes)) text += '\\';
        text += e != std::end(kEscapes) ? e->stands_for : code;
    }
    return false;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Broken surrogates and a stray last byte become U+FFFD.
std::string utf16le_to_utf8(std::string_view bytes) {
    constexpr std::uint32_t kReplacement = 0xFFFD;
    auto unit = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8));
    };
    std::string out;
    out.reserve(bytes.size() / 2);
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const std::uint32_t u = unit(i);
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
            const std::uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        append_utf8(out, (u >= 0xD800 && u < 0xE000) ? kReplacement : u);
    }
    if (i < bytes.size()) append_utf8(out, kReplacement);
    return out;
}

// "hex(type):00,01,..." with its continuation already joined; the type is 3 when not given.
std::optional<HiveDocument::Value> parse_hex_data(std::string_view data) {
    data.remove_prefix(3);  // "hex"
    std::uint32_t type = 3;
    if (!data.empty() && data.front() == '(') {
        const std::size_t close = data.find(')');
        if (close == std::string_view::npos) return std::nullopt;
        const auto t = parse_hex_number(data.substr(1, close - 1), 8);
        if (!t) return std::nullopt;
        type = *t;
        data.remove_prefix(close + 1);
    }
    if (data.empty() || data.front() != ':') return std::nullopt;
    data = trim(data.substr(1));
    std::string bytes;
    while (!data.empty()) {
        const std::size_t comma = data.find(',');
        const auto b = parse_hex_number(trim(data.substr(0, comma)), 2);
        if (!b) return std::nullopt;
        bytes += static_cast<char>(*b);
        if (comma == std::string_view::npos) break;
        data.remove_prefix(comma + 1);
        if (trim(data).empty()) return std::nullopt;  // a trailing comma
    }
    HiveDocument::Value v;
    constexpr std::uint32_t kRegSz = 1, kRegDword = 4;
    if (type == kRegSz && bytes.size() % 2 == 0) {
        v.type = HiveDocument::Type::string;
        v.text = utf16le_to_utf8(bytes);
        if (!v.text.empty() && v.text.back() == '\0') v.text.pop_back();
    } else if (type == kRegDword && bytes.size() == 4) {
        v.type = HiveDocument::Type::dword;
        for (std::size_t i = 4; i-- > 0;) {
            v.number = (v.number << 8) | static_cast<unsigned char>(bytes[i]);
        }
    }
    return v;
}

bool is_key_header(std::string_view line) {
    line = trim(line);
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
    std::string_view key = line.substr(1, line.size() - 2);
    if (!key.empty() && key.back() == '\\') key.remove_suffix(1);
    return iequals(key, kHiveKey);
}

}  // namespace

HiveDocument HiveDocument::parse(std::string_view bytes) {
    HiveDocument doc;
    std::string decoded;
    if (bytes.starts_with("\xFF\xFE")) {
        decoded = utf16le_to_utf8(bytes.substr(2));
        bytes = decoded;
    } else if (bytes.starts_with("\xEF\xBB\xBF")) {
        doc.utf8_bom_ = true;
        bytes.remove_prefix(3);
    }
    while (!bytes.empty()) {
        const std::size_t nl = bytes.find('\n');
        Line line;
        if (nl == std::string_view::npos) {
            line.text = bytes;
            bytes = {};
        } else {
            line.text = bytes.substr(0, nl);
            line.eol = "\n";
            if (!line.text.empty() && line.text.back() == '\r') {
                line.text.pop_back();
                line.eol = "\r\n";
            }
            bytes.remove_prefix(nl + 1);
        }
        doc.lines_.push_back(std::move(line));
    }
    return doc;
}

std::string HiveDocument::serialise() const {
    std::string out = utf8_bom_ ? "\xEF\xBB\xBF" : "";
    for (const Line& line : lines_) out += line.text + line.eol;
    return out;
}

HiveDocument::Scan HiveDocument::scan() const {
    Scan s;
    bool in_key = false;
    std::size_t i = 0;
    while (i < lines_.size()) {
        const std::string_view line = trim_left(lines_[i].text);
        if (line.starts_with('[')) {
            in_key = is_key_header(line);
            if (in_key) {
                s.has_key = true;
                s.append_at = i + 1;
            }
            ++i;
            continue;
        }
        if (!in_key) {
            ++i;
            continue;
        }
        Entry e;
        e.first = i;
        std::string_view rest = line;
        bool named = false;
        if (rest.starts_with('@')) {
            e.raw_name = "@";
            rest.remove_prefix(1);
            named = true;
        } else if (rest.starts_with('"')) {
            rest.remove_prefix(1);
            named = take_quoted(rest, e.value.name, e.raw_name);
            e.raw_name = "\"" + e.raw_name + "\"";
        }
        rest = trim_left(rest);
        bool parsed = false;
        if (named && rest.starts_with('=')) {
            const std::string_view data = trim_left(rest.substr(1));
            if (data.starts_with('"')) {
                std::string_view tail = data.substr(1);
                std::string raw;
                e.value.type = Type::string;
                parsed = take_quoted(tail, e.value.text, raw) && trim(tail).empty();
            } else if (starts_with_nocase(data, "dword:")) {
                const auto n = parse_hex_number(trim(data.substr(6)), 8);
                e.value.type = Type::dword;
                e.value.number = n.value_or(0);
                parsed = n.has_value();
            } else if (starts_with_nocase(data, "hex")) {
                // Long hex data goes on over the following lines, each break marked by a
                // backslash; a line that goes on starts with a hex digit, so that a value or a
                // section after a cut-off one is never taken for its continuation.
                std::string joined(trim(data));
                auto goes_on = [&](std::size_t k) {
                    const std::string_view next = trim_left(lines_[k].text);
                    return !next.empty() && hex_digit(next.front()) >= 0;
                };
                while (joined.ends_with('\\') && e.first + e.count < lines_.size() &&
                       goes_on(e.first + e.count)) {
                    joined.pop_back();
                    joined += trim(lines_[e.first + e.count].text);
                    ++e.count;
                }
                if (auto v = parse_hex_data(joined)) {
                    v->name = std::move(e.value.name);
                    e.value = std::move(*v);
                    parsed = true;
                }
            } else if (trim(data) == "-") {  // a deleted value
                parsed = true;
            }
        }
        for (std::size_t k = i; k < i + e.count; ++k) {
            if (!trim(lines_[k].text).empty()) s.append_at = k + 1;
        }
        i += e.count;
        if (parsed) s.entries.push_back(std::move(e));
    }
    return s;
}

const HiveDocument::Entry* HiveDocument::last_entry(const Scan& s, std::string_view name) const {
    for (auto it = s.entries.rbegin(); it != s.entries.rend(); ++it) {
        if (iequals(it->value.name, name)) return &*it;
    }
    return nullptr;
}

bool HiveDocument::has_key() const { return scan().has_key; }

std::string HiveDocument::new_eol() const {
    for (const Line& line : lines_) {
        if (!line.eol.empty()) return line.eol;
    }
    return "\n";
}

void HiveDocument::add_key() {
    const std::string header = "[" + std::string(kHiveKey) + "]";
    if (lines_.empty()) {
        lines_ = {{std::string(kHiveHeader), "\n"}, {"", "\n"}, {header, "\n"}};
        return;
    }
    const std::string eol = new_eol();
    if (lines_.back().eol.empty()) lines_.back().eol = eol;
    if (!trim(lines_.back().text).empty()) lines_.push_back({"", eol});
    lines_.push_back({header, eol});
}

std::optional<std::string> HiveDocument::string_value(std::string_view name) const {
    const Scan s = scan();
    const Entry* e = last_entry(s, name);
    if (e == nullptr || e->value.type != Type::string) return std::nullopt;
    return e->value.text;
}

std::optional<std::uint32_t> HiveDocument::dword_value(std::string_view name) const {
    const Scan s = scan();
    const Entry* e = last_entry(s, name);
    if (e == nullptr || e->value.type != Type::dword) return std::nullopt;
    return e->value.number;
}

void HiveDocument::set_data(std::string_view name, const std::string& data) {
    if (!has_key()) add_key();
    const Scan s = scan();
    if (const Entry* e = last_entry(s, name)) {
        const auto first = lines_.begin() + static_cast<std::ptrdiff_t>(e->first);
        std::string eol = lines_[e->first + e->count - 1].eol;
        first->text = e->raw_name + "=" + data;
        first->eol = std::move(eol);
        lines_.erase(first + 1, first + static_cast<std::ptrdiff_t>(e->count));
        return;
    }
    const std::string eol = new_eol();
    if (s.append_at > 0 && lines_[s.append_at - 1].eol.empty()) lines_[s.append_at - 1].eol = eol;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(s.append_at),
                  Line{"\"" + escape(name) + "\"=" + data, eol});
}

void HiveDocument::set_string(std::string_view name, std::string_view value) {
    set_data(name, "\"" + escape(value) + "\"");
}

void HiveDocument::set_dword(std::string_view name, std::uint32_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string data = "dword:";
    for (int shift = 28; shift >= 0; shift -= 4) data += kDigits[(value >> shift) & 0xF];
    set_data(name, data);
}

std::vector<HiveDocument::Value> HiveDocument::values() const {
    std::vector<Value> out;
    for (Entry& e : scan().entries) out.push_back(std::move(e.value));
    return out;
}

}  // namespace orvalis
