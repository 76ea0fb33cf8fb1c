// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The text conversions of the meter: the calibration number, its headroom figure and the decay
// integer. Each accepts exactly its grammar; anything else does not convert. No locale is read:
// the caller passes the decimal separator.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvalis {

// The separator actually used: the first UTF-8 character of `decimal_separator`, or "." when it
// is empty.
std::string_view effective_separator(std::string_view decimal_separator);

// Spaces, an optional sign, digits with an optional separator and fraction, an optional
// exponent ("E" or "e", optional sign, digits that may be absent), spaces. The number part needs
// a digit or the separator. Empty when the text does not match or the value is too large for a
// double; a value too small for one converts to zero.
std::optional<double> convert_decimal(std::string_view text, std::string_view decimal_separator);

// General number format: up to 15 significant digits, no trailing zeros, fixed notation unless
// the number needs more than 15 integer digits or is below 0.0001 in magnitude, then "1.5E20"
// or "1E-5". Finite values only.
std::string format_general(double value, std::string_view decimal_separator);

// The decay text as a 32-bit integer: leading spaces, optional sign, decimal digits to the end;
// or "$", "x", "X", "0x", "0X" and 1 to 8 hex digits as a 32-bit pattern. False when it does
// not convert.
bool convert_decay(std::string_view text, std::int32_t& out);

}  // namespace orvalis
