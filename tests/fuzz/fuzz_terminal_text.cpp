// SPDX-License-Identifier: GPL-3.0-or-later
// The escaping of text from elsewhere for a terminal line: any bytes go through, and what comes
// out is UTF-8 with no control character in it (so no escape sequence either), every backslash
// in it starts one of the documented escapes, and undoing those gives back the input byte for
// byte. Text with nothing to escape comes out as it went in; escaping the output again only
// doubles its backslashes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ascii_text.h"
#include "fuzz_check.h"
#include "terminal_text.h"
#include "utf8_text.h"

using orvalis::fuzz::require;

namespace {

// What a terminal acts on or reorders by: C0 and DEL, C1, the line and paragraph separators,
// and the bidirectional embeddings, overrides and isolates.
bool is_control(char32_t code) {
    return code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F) || code == 0x2028 ||
           code == 0x2029 || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

bool has_control(std::string_view text) {
    char32_t code = 0;
    while (!text.empty()) {
        const std::size_t length = orvalis::decode_utf8(text, code);
        if (length == 0 || is_control(code)) return true;
        text.remove_prefix(length);
    }
    return false;
}

void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The escapes undone, as the header describes them; nothing when a backslash starts none.
std::optional<std::string> unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) return std::nullopt;
        const char code = text[i];
        if (code == '\\') {
            out += '\\';
        } else if (code == 'n') {
            out += '\n';
        } else if (code == 'r') {
            out += '\r';
        } else if (code == 't') {
            out += '\t';
        } else if (code == 'x' || code == 'u') {
            const std::size_t digits = code == 'x' ? 2 : 4;
            const auto value = orvalis::parse_hex(text.substr(i + 1, digits), digits);
            if (!value || text.substr(i + 1, digits).size() != digits) return std::nullopt;
            if (code == 'x') {
                out += static_cast<char>(*value);
            } else {
                append_utf8(out, *value);
            }
            i += digits;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::string doubled_backslashes(std::string_view text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\\') out += '\\';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string out = orvalis::terminal_text(input);
    require(orvalis::is_utf8(out), "the output is UTF-8");
    require(!has_control(out), "the output has no control character");
    require(out.size() <= 4 * input.size(), "an escape takes at most four bytes a byte");
    require(unescape(out) == std::string(input), "undoing the escapes gives the input back");
    if (orvalis::is_utf8(input) && !has_control(input) && input.find('\\') == input.npos) {
        require(out == input, "text with nothing to escape comes out unchanged");
    }
    require(orvalis::terminal_text(out) == doubled_backslashes(out),
            "escaping again only doubles the backslashes");
    return 0;
}
