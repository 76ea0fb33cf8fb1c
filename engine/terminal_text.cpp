// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal_text.h"

#include <cstddef>

#include "ascii_text.h"
#include "utf8_text.h"

namespace orvalis {

namespace {

void append_byte_escape(std::string& out, unsigned char byte) {
    out += "\\x";
    out += format_hex(byte, 2);
}

// Only the controls of the Basic Multilingual Plane are escaped: four digits hold them.
void append_code_escape(std::string& out, char32_t code) {
    out += "\\u";
    out += format_hex(code, 4);
}

// Characters beyond C0 and DEL that move or reorder what a terminal shows: the C1 controls, the
// line and paragraph separators, and the bidirectional embeddings, overrides and isolates.
bool is_control(char32_t code) {
    return (code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029 ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

std::string terminal_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto first = static_cast<unsigned char>(text.front());
        if (first < 0x80) {
            switch (first) {
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (first < 0x20 || first == 0x7F) {
                        append_byte_escape(out, first);
                    } else {
                        out += static_cast<char>(first);
                    }
            }
            text.remove_prefix(1);
            continue;
        }
        char32_t code = 0;
        const std::size_t length = decode_utf8(text, code);
        if (length == 0) {
            append_byte_escape(out, first);
            text.remove_prefix(1);
        } else {
            if (is_control(code)) {
                append_code_escape(out, code);
            } else {
                out.append(text.substr(0, length));
            }
            text.remove_prefix(length);
        }
    }
    return out;
}

}  // namespace orvalis
