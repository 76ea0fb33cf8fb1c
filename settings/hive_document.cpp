#include "hive_document.h"

#include <algorithm>
#include <atomic>
#include <iterator>

namespace orvalis {
namespace {

std::atomic<std::size_t> indexed{0};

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
std::string utf16_to_utf8(std::string_view bytes, bool big_endian) {
    constexpr std::uint32_t kReplacement = 0xFFFD;
    auto unit = [&](std::size_t i) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        return big_endian ? static_cast<std::uint32_t>((first << 8) | second)
                          : static_cast<std::uint32_t>(first | (second << 8));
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
        v.text = utf16_to_utf8(bytes, false);
        if (!v.text.empty() && v.text.back() == '\0') v.text.pop_back();
    } else if (type == kRegDword && bytes.size() == 4) {
        v.type = HiveDocument::Type::dword;
        for (std::size_t i = 4; i-- > 0;) {
            v.number = (v.number << 8) | static_cast<unsigned char>(bytes[i]);
        }
    }
    return v;
}

std::string lower_name(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = lower(c);
    return out;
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
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        decoded = utf16_to_utf8(bytes.substr(2), bytes.front() == '\xFE');
        bytes = decoded;
        // Further marks, as careless conversions leave them, are no part of the first line.
        while (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    } else if (bytes.starts_with("\xEF\xBB\xBF")) {
        doc.utf8_bom_ = true;
        bytes.remove_prefix(3);
    }
    const bool cr_only = bytes.find('\n') == std::string_view::npos;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find(cr_only ? '\r' : '\n');
        Line line;
        if (end == std::string_view::npos) {
            line.text = bytes;
            bytes = {};
        } else {
            line.text = bytes.substr(0, end);
            line.eol = bytes[end];
            if (!cr_only && !line.text.empty() && line.text.back() == '\r') {
                line.text.pop_back();
                line.eol = "\r\n";
            }
            bytes.remove_prefix(end + 1);
        }
        doc.lines_.push_back(std::move(line));
    }
    doc.index();
    return doc;
}

std::string HiveDocument::serialise() const {
    std::string out = utf8_bom_ ? "\xEF\xBB\xBF" : "";
    std::size_t size = out.size();
    for (const Line& line : lines_) size += line.text.size() + line.eol.size();
    for (const Line& line : appended_) size += line.text.size() + line.eol.size();
    out.reserve(size);
    auto put_appended = [&] {
        for (const Line& line : appended_) out.append(line.text).append(line.eol);
    };
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i == append_at_) put_appended();
        if (!lines_[i].removed) out.append(lines_[i].text).append(lines_[i].eol);
    }
    if (append_at_ >= lines_.size()) put_appended();
    return out;
}

std::size_t HiveDocument::indexed_count() { return indexed.load(); }

void HiveDocument::index() {
    ++indexed;
    entries_.clear();
    last_of_.clear();
    has_key_ = false;
    append_at_ = 0;
    bool in_key = false;
    std::size_t i = 0;
    while (i < lines_.size()) {
        const std::string_view line = trim_left(lines_[i].text);
        if (line.starts_with('[')) {
            in_key = is_key_header(line);
            if (in_key) {
                has_key_ = true;
                append_at_ = i + 1;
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
            if (!trim(lines_[k].text).empty()) append_at_ = k + 1;
        }
        i += e.count;
        if (parsed) {
            last_of_[lower_name(e.value.name)] = entries_.size();
            entries_.push_back(std::move(e));
        }
    }
}

const HiveDocument::Entry* HiveDocument::last_entry(std::string_view name) const {
    const auto it = last_of_.find(lower_name(name));
    return it == last_of_.end() ? nullptr : &entries_[it->second];
}

bool HiveDocument::has_key() const { return has_key_; }

std::string HiveDocument::new_eol() const {
    for (const auto* lines : {&lines_, &appended_}) {
        for (const Line& line : *lines) {
            if (!line.removed && !line.eol.empty()) return line.eol;
        }
    }
    return "\n";
}

void HiveDocument::add_key() {
    if (!appended_.empty()) {
        // The new section moves the place where values are added: the lines added so far
        // join the others where they stand, once.
        const auto at = lines_.begin() + static_cast<std::ptrdiff_t>(append_at_);
        lines_.insert(at, std::make_move_iterator(appended_.begin()),
                      std::make_move_iterator(appended_.end()));
        appended_.clear();
        std::erase_if(lines_, [](const Line& line) { return line.removed; });
        index();
    }
    const std::string header = "[" + std::string(kHiveKey) + "]";
    if (lines_.empty()) {
        lines_ = {{std::string(kHiveHeader), "\n"}, {"", "\n"}, {header, "\n"}};
    } else {
        const std::string eol = new_eol();
        auto last = std::find_if(lines_.rbegin(), lines_.rend(),
                                 [](const Line& line) { return !line.removed; });
        if (last->eol.empty()) last->eol = eol;
        if (!trim(last->text).empty()) lines_.push_back({"", eol});
        lines_.push_back({header, eol});
    }
    has_key_ = true;
    append_at_ = lines_.size();
}

std::optional<std::string> HiveDocument::string_value(std::string_view name) const {
    const Entry* e = last_entry(name);
    if (e == nullptr || e->value.type != Type::string) return std::nullopt;
    return e->value.text;
}

std::optional<std::uint32_t> HiveDocument::dword_value(std::string_view name) const {
    const Entry* e = last_entry(name);
    if (e == nullptr || e->value.type != Type::dword) return std::nullopt;
    return e->value.number;
}

void HiveDocument::set_data(std::string_view name, const std::string& data, Value value) {
    if (!has_key_) add_key();
    if (const Entry* found = last_entry(name)) {
        Entry& e = entries_[static_cast<std::size_t>(found - entries_.data())];
        std::vector<Line>& lines = e.appended ? appended_ : lines_;
        Line& first = lines[e.first];
        first.eol = lines[e.first + e.count - 1].eol;
        first.text = e.raw_name + "=" + data;
        for (std::size_t k = 1; k < e.count; ++k) lines[e.first + k].removed = true;
        e.count = 1;
        value.name = std::move(e.value.name);
        e.value = std::move(value);
        return;
    }
    const std::string eol = new_eol();
    Line* before = nullptr;
    if (!appended_.empty()) {
        before = &appended_.back();
    } else {
        for (std::size_t k = append_at_; k-- > 0;) {
            if (!lines_[k].removed) {
                before = &lines_[k];
                break;
            }
        }
    }
    if (before != nullptr && before->eol.empty()) before->eol = eol;
    Entry e;
    e.appended = true;
    e.first = appended_.size();
    e.raw_name = "\"" + escape(name) + "\"";
    appended_.push_back({e.raw_name + "=" + data, eol});
    value.name = std::string(name);
    e.value = std::move(value);
    last_of_[lower_name(name)] = entries_.size();
    entries_.push_back(std::move(e));
}

void HiveDocument::set_string(std::string_view name, std::string_view value) {
    set_data(name, "\"" + escape(value) + "\"", {{}, Type::string, std::string(value), 0});
}

void HiveDocument::set_dword(std::string_view name, std::uint32_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string data = "dword:";
    for (int shift = 28; shift >= 0; shift -= 4) data += kDigits[(value >> shift) & 0xF];
    set_data(name, data, {{}, Type::dword, {}, value});
}

std::vector<HiveDocument::Value> HiveDocument::values() const {
    std::vector<Value> out;
    out.reserve(entries_.size());
    for (const Entry& e : entries_) out.push_back(e.value);
    return out;
}

}  // namespace orvalis
