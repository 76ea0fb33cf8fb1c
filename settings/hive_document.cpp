// SPDX-License-Identifier: GPL-3.0-or-later
#include "hive_document.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "ascii_text.h"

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

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && ascii_iequals(s.substr(0, prefix.size()), prefix);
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

// `s` starts after an opening quote; on success it is left after the closing one, and `raw`
// spans the quoted text as written. `text`, when given, takes it unescaped: sized once, as the
// file's longest value may be megabytes.
bool take_quoted(std::string_view& s, std::string* text, std::string_view& raw) {
    std::size_t close = 0;
    for (; close < s.size() && s[close] != '"'; ++close) {
        if (s[close] == '\\' && close + 1 < s.size()) ++close;
    }
    if (close == s.size()) return false;
    raw = s.substr(0, close);
    s.remove_prefix(close + 1);
    if (text == nullptr) return true;
    // A backslash is never the last of `raw`: there it would have escaped the closing quote.
    auto escape_at = [&](std::size_t i) {
        return std::find_if(std::begin(kEscapes), std::end(kEscapes),
                            [&](const Escape& x) { return x.code == raw[i + 1]; });
    };
    std::size_t size = raw.size();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') continue;
        if (escape_at(i) != std::end(kEscapes)) --size;
        ++i;
    }
    text->reserve(text->size() + size);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            *text += raw[i];
            continue;
        }
        const auto* e = escape_at(i);
        ++i;
        if (e == std::end(kEscapes)) *text += '\\';
        *text += e != std::end(kEscapes) ? e->stands_for : raw[i];
    }
    return true;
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
        const auto t = parse_hex(data.substr(1, close - 1), 8);
        if (!t) return std::nullopt;
        type = *t;
        data.remove_prefix(close + 1);
    }
    if (data.empty() || data.front() != ':') return std::nullopt;
    data = trim(data.substr(1));
    std::string bytes;
    bytes.reserve(data.size() / 3 + 1);  // "00," a byte
    while (!data.empty()) {
        const std::size_t comma = data.find(',');
        const auto b = parse_hex(trim(data.substr(0, comma)), 2);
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

bool is_key_header(std::string_view line) {
    line = trim(line);
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
    std::string_view key = line.substr(1, line.size() - 2);
    if (!key.empty() && key.back() == '\\') key.remove_suffix(1);
    return ascii_iequals(key, kHiveKey);
}

// FNV-1a over the lower-case name, folded to 32 bits: the index keeps this rather than the name,
// and a lookup compares the names of the entries that share it.
std::uint32_t name_hash(std::string_view name) {
    std::uint64_t h = 14695981039346656037ull;
    for (char c : name) {
        h ^= static_cast<unsigned char>(ascii_lower(c));
        h *= 1099511628211ull;
    }
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

constexpr std::size_t kMaxIndexed = std::numeric_limits<std::uint32_t>::max();

// One line of `text` from `begin`: its text is [begin, end), its line break [end, next). LF,
// CR LF and a CR alone each end a line, whatever the others in the file do.
struct LineSpan {
    std::size_t begin, end, next;
};

LineSpan line_at(std::string_view text, std::size_t begin) {
    std::size_t i = begin;
    while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
    if (i == text.size()) return {begin, i, i};
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') return {begin, i, i + 2};
    return {begin, i, i + 1};
}

std::string_view text_of(std::string_view text, const LineSpan& line) {
    return text.substr(line.begin, line.end - line.begin);
}

}  // namespace

HiveDocument HiveDocument::parse(std::string_view bytes) { return parse_owned(std::string(bytes)); }

HiveDocument HiveDocument::parse_owned(std::string bytes) {
    HiveDocument doc;
    const std::string_view view = bytes;
    if (view.starts_with("\xFF\xFE") || view.starts_with("\xFE\xFF")) {
        doc.from_utf16_ = true;
        doc.text_ = utf16_to_utf8(view.substr(2), view.front() == '\xFE');
        bytes = std::string();
        // Further marks, as careless conversions leave them, are no part of the first line.
        std::size_t marks = 0;
        while (std::string_view(doc.text_).substr(marks).starts_with("\xEF\xBB\xBF")) marks += 3;
        doc.text_.erase(0, marks);
    } else {
        if (view.starts_with("\xEF\xBB\xBF")) {
            doc.utf8_bom_ = true;
            bytes.erase(0, 3);
        }
        doc.text_ = std::move(bytes);
    }
    doc.index();
    return doc;
}

std::string HiveDocument::serialise() const { return body(utf8_bom_ ? "\xEF\xBB\xBF" : ""); }

bool HiveDocument::changed() const {
    if (from_utf16_ || reshaped_) return true;
    return std::any_of(edits_.begin(), edits_.end(), [&](const Edit& e) {
        return e.appended || std::string_view(text_).substr(e.begin, e.end - e.begin) != e.line;
    });
}

std::string HiveDocument::body(std::string_view prefix) const {
    std::vector<const Edit*> in_place;
    std::size_t size = prefix.size() + text_.size();
    for (const Edit& e : edits_) {
        if (e.appended) {
            size += e.line.size() + eol_.size();
        } else {
            in_place.push_back(&e);
            size += e.line.size();
        }
    }
    std::sort(in_place.begin(), in_place.end(),
              [](const Edit* a, const Edit* b) { return a->begin < b->begin; });
    std::string out;
    out.reserve(size + eol_.size());
    out.append(prefix);
    std::size_t at = 0;  // in text_, what is copied so far
    bool appended = false;
    auto put_appended = [&] {
        const std::size_t to = std::max(at, append_at_);
        out.append(text_, at, to - at);
        at = to;
        bool first = true;
        for (const Edit& e : edits_) {
            if (!e.appended) continue;
            if (first && append_needs_break_) out += eol_;
            first = false;
            out.append(e.line).append(eol_);
        }
        appended = true;
    };
    for (const Edit* e : in_place) {
        if (!appended && append_at_ <= e->begin) put_appended();
        out.append(text_, at, e->begin - at);
        out.append(e->line);
        at = e->end;
    }
    if (!appended) put_appended();
    out.append(text_, at);
    return out;
}

HiveDocument::Parsed HiveDocument::parse_entry(std::size_t begin, Want want) const {
    Parsed p;
    p.begin = begin;
    const LineSpan first = line_at(text_, begin);
    p.end = first.end;
    p.next = first.next;
    const std::string_view line = trim_left(text_of(text_, first));
    p.blank = line.empty();
    std::string_view rest = line;
    bool named = false;
    if (rest.starts_with('@')) {
        p.raw_name = rest.substr(0, 1);
        rest.remove_prefix(1);
        named = true;
    } else if (rest.starts_with('"')) {
        rest.remove_prefix(1);
        std::string_view raw;
        named = take_quoted(rest, &p.value.name, raw);
        if (named) p.raw_name = line.substr(0, raw.size() + 2);  // with its quotes
    }
    rest = trim_left(rest);
    if (!named || !rest.starts_with('=')) return p;
    const std::string_view data = trim_left(rest.substr(1));
    if (data.starts_with('"')) {
        std::string_view tail = data.substr(1);
        std::string_view raw;
        p.value.type = Type::string;
        p.parsed = take_quoted(tail, want == Want::value ? &p.value.text : nullptr, raw) &&
                   trim(tail).empty();
    } else if (starts_with_nocase(data, "dword:")) {
        const auto n = parse_hex(trim(data.substr(6)), 8);
        p.value.type = Type::dword;
        p.value.number = n.value_or(0);
        p.parsed = n.has_value();
    } else if (starts_with_nocase(data, "hex")) {
        // Long hex data goes on over the following lines, each break marked by a backslash; a
        // line that goes on starts with a hex digit, so that a value or a section after a
        // cut-off one is never taken for its continuation.
        // Gone through twice: for the size of the joined data, then to join it into a string
        // sized once (the data may be megabytes).
        auto each_part = [&](auto&& take) {
            std::string_view part = trim(data);
            std::size_t next = p.next;
            while (part.ends_with('\\') && next < text_.size()) {
                const LineSpan going_on = line_at(text_, next);
                const std::string_view more = trim_left(text_of(text_, going_on));
                if (!parse_hex(more.substr(0, 1), 1)) break;
                take(part.substr(0, part.size() - 1), going_on);
                part = trim(more);
                next = going_on.next;
            }
            take(part, std::nullopt);
        };
        std::size_t size = 0;
        each_part([&](std::string_view part, std::optional<LineSpan>) { size += part.size(); });
        std::string joined;
        joined.reserve(size);
        each_part([&](std::string_view part, std::optional<LineSpan> then) {
            joined += part;
            if (then) {
                p.end = then->end;
                p.next = then->next;
            }
        });
        if (auto v = parse_hex_data(joined)) {
            v->name = std::move(p.value.name);
            p.value = std::move(*v);
            p.parsed = true;
        }
    } else if (trim(data) == "-") {  // a deleted value
        p.parsed = true;
    }
    return p;
}

void HiveDocument::index() {
    entries_.clear();
    has_key_ = false;
    append_at_ = 0;
    append_needs_break_ = false;
    // Lines added end as the file's first LF does (with a CR before it or not): a CR alone in a
    // file with LF is a stray. A file without any LF has the old Macintosh CR.
    const std::size_t lf = text_.find('\n');
    if (lf != std::string::npos) {
        eol_ = lf > 0 && text_[lf - 1] == '\r' ? "\r\n" : "\n";
    } else {
        eol_ = text_.find('\r') != std::string::npos ? "\r" : "\n";
    }
    bool in_key = false;
    std::size_t at = 0;
    while (at < text_.size()) {
        const LineSpan line = line_at(text_, at);
        if (trim_left(text_of(text_, line)).starts_with('[')) {
            in_key = is_key_header(text_of(text_, line));
            if (in_key) {
                has_key_ = true;
                append_at_ = line.next;
                append_needs_break_ = line.next == line.end;
            }
            at = line.next;
            continue;
        }
        if (!in_key) {
            at = line.next;
            continue;
        }
        const Parsed p = parse_entry(at, Want::name);
        if (!p.blank) {
            append_at_ = p.next;
            append_needs_break_ = p.next == p.end;
        }
        if (p.parsed && at <= kMaxIndexed) {
            entries_.push_back({name_hash(p.value.name), static_cast<std::uint32_t>(at)});
        }
        at = p.next;
    }
    entries_.shrink_to_fit();
    // By hash, and in file order within one hash.
    std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
        return a.name_hash != b.name_hash ? a.name_hash < b.name_hash : a.begin < b.begin;
    });
}

std::optional<HiveDocument::Parsed> HiveDocument::last_entry(std::string_view name,
                                                             Want want) const {
    const std::uint32_t h = name_hash(name);
    const auto range =
        std::equal_range(entries_.begin(), entries_.end(), Entry{h, 0},
                         [](const Entry& a, const Entry& b) { return a.name_hash < b.name_hash; });
    for (auto it = range.second; it != range.first;) {
        --it;
        Parsed p = parse_entry(it->begin, want);
        if (ascii_iequals(p.value.name, name)) return p;
    }
    return std::nullopt;
}

std::optional<HiveDocument::Value> HiveDocument::lookup(std::string_view name) const {
    if (const auto it = edit_of_.find(ascii_lower(name)); it != edit_of_.end()) {
        return edits_[it->second].value;
    }
    if (auto p = last_entry(name, Want::value)) return std::move(p->value);
    return std::nullopt;
}

bool HiveDocument::has_key() const { return has_key_; }

void HiveDocument::add_key() {
    if (!edits_.empty()) {
        // The new section moves the place where values are added: the lines written so far
        // join the text where they stand, once.
        text_ = body("");
        edits_.clear();
        edit_of_.clear();
        index();
    }
    reshaped_ = true;
    const std::string header = "[" + std::string(kHiveKey) + "]";
    if (text_.empty()) {
        text_ = std::string(kHiveHeader) + "\n\n" + header + "\n";
    } else {
        const std::string eol = eol_;
        std::size_t last = 0;
        for (std::size_t at = 0; at < text_.size(); at = line_at(text_, at).next) last = at;
        const LineSpan line = line_at(text_, last);
        const bool blank = trim(text_of(text_, line)).empty();
        // The last line gets a break when it has none. After a CR alone the LF of a blank line
        // would join it as one CR LF: a LF here makes that CR LF, and the blank line one more.
        if (line.next == line.end || (text_.ends_with('\r') && eol == "\n")) text_ += eol;
        if (!blank) text_ += eol;
        text_ += header + eol;
    }
    has_key_ = true;
    append_at_ = text_.size();
    append_needs_break_ = false;
}

std::optional<std::string> HiveDocument::string_value(std::string_view name) const {
    auto v = lookup(name);
    if (!v || v->type != Type::string) return std::nullopt;
    return std::move(v->text);
}

std::optional<std::uint32_t> HiveDocument::dword_value(std::string_view name) const {
    const auto v = lookup(name);
    if (!v || v->type != Type::dword) return std::nullopt;
    return v->number;
}

void HiveDocument::set_data(std::string_view name, const std::string& data, Value value) {
    if (!has_key_) add_key();
    const std::string key = ascii_lower(name);
    if (const auto it = edit_of_.find(key); it != edit_of_.end()) {
        Edit& e = edits_[it->second];
        e.line = e.raw_name + "=" + data;
        value.name = std::move(e.value.name);
        e.value = std::move(value);
        return;
    }
    Edit e;
    if (auto found = last_entry(name, Want::name)) {
        e.begin = found->begin;
        e.end = found->end;
        e.raw_name = std::string(found->raw_name);
        value.name = std::move(found->value.name);
    } else {
        e.appended = true;
        e.raw_name = "\"" + escape(name) + "\"";
        value.name = std::string(name);
    }
    e.line = e.raw_name + "=" + data;
    e.value = std::move(value);
    edit_of_.emplace(key, edits_.size());
    edits_.push_back(std::move(e));
}

void HiveDocument::set_string(std::string_view name, std::string_view value) {
    set_data(name, "\"" + escape(value) + "\"", {{}, Type::string, std::string(value), 0});
}

void HiveDocument::set_dword(std::string_view name, std::uint32_t value) {
    set_data(name, "dword:" + format_hex(value, 8), {{}, Type::dword, {}, value});
}

std::vector<HiveDocument::Value> HiveDocument::values() const {
    std::vector<std::size_t> begins;
    begins.reserve(entries_.size());
    for (const Entry& e : entries_) begins.push_back(e.begin);
    std::sort(begins.begin(), begins.end());
    std::unordered_map<std::size_t, const Edit*> rewritten;
    for (const Edit& e : edits_) {
        if (!e.appended) rewritten.emplace(e.begin, &e);
    }
    std::vector<Value> out;
    out.reserve(begins.size());
    for (std::size_t begin : begins) {
        const auto it = rewritten.find(begin);
        out.push_back(it != rewritten.end() ? it->second->value
                                            : parse_entry(begin, Want::value).value);
    }
    for (const Edit& e : edits_) {
        if (e.appended) out.push_back(e.value);
    }
    return out;
}

}  // namespace orvalis
