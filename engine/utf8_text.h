// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// UTF-8 as the Unicode standard has it: no overlong forms, no surrogates, nothing past U+10FFFF.
#include <cstddef>
#include <string_view>

namespace orvalis {

// The length of the valid UTF-8 sequence at the start of `text`, with its code point in `code`;
// 0 when the bytes there are not one (a stray continuation byte, a sequence cut short, an
// overlong form, a surrogate or a value past U+10FFFF), and for empty text.
std::size_t decode_utf8(std::string_view text, char32_t& code);

// Every byte of `text` belongs to a valid sequence.
bool is_utf8(std::string_view text);

}  // namespace orvalis
