// SPDX-License-Identifier: GPL-3.0-or-later
#include "number_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <system_error>

#include "ascii_text.h"

namespace orvalis {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_spaces(std::string_view text, std::size_t i) {
    while (i < text.size() && text[i] == ' ') ++i;
    return i;
}

std::size_t skip_digits(std::string_view text, std::size_t i) {
    while (i < text.size() && is_digit(text[i])) ++i;
    return i;
}

// An optional '+' or '-' at `i`, stepped over: true for '-'.
bool take_sign(std::string_view text, std::size_t& i) {
    if (i >= text.size() || (text[i] != '+' && text[i] != '-')) return false;
    return text[i++] == '-';
}

// Length of the UTF-8 sequence that starts with `lead`; a stray byte counts as one.
std::size_t utf8_length(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Past any power of ten that a double can reach, however many digits stand before it.
constexpr std::int64_t kExponentCap = 1'000'000'000;
constexpr std::int64_t kBeyondRange = 400;

constexpr std::array<double, 23> kExactPowers = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The value of the digits (integer part, then fraction) times 10^exponent; empty when it is too
// large for a double, zero when too small for one.
std::optional<double> decimal_magnitude(std::string_view int_digits, std::string_view frac_digits,
                                        std::int64_t exponent) {
    const std::int64_t scale = exponent - static_cast<std::int64_t>(frac_digits.size());
    const std::size_t int_zeros = std::min(int_digits.find_first_not_of('0'), int_digits.size());
    const std::string_view int_sig = int_digits.substr(int_zeros);
    const std::string_view frac_sig =
        int_sig.empty()
            ? frac_digits.substr(std::min(frac_digits.find_first_not_of('0'), frac_digits.size()))
            : frac_digits;
    const std::size_t significant = int_sig.size() + frac_sig.size();
    if (significant == 0) return 0.0;

    // Few digits and a small power of ten: both are exact doubles, so one multiplication or
    // division rounds correctly, as the full conversion would.
    if (significant <= 15 && scale >= -22 && scale <= 22) {
        std::uint64_t mantissa = 0;
        for (const char c : int_sig) mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
        for (const char c : frac_sig)
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
        const double m = static_cast<double>(mantissa);
        const double power = kExactPowers[static_cast<std::size_t>(scale < 0 ? -scale : scale)];
        return scale < 0 ? m / power : m * power;
    }

    // Decimal order of magnitude: the value lies in [10^(order-1), 10^order).
    const std::int64_t order = static_cast<std::int64_t>(significant) + scale;
    if (order > kBeyondRange) return std::nullopt;
    if (order < -kBeyondRange) return 0.0;
    std::string digits;
    digits.reserve(significant + 24);
    digits.append(int_sig);
    digits.append(frac_sig);
    digits.push_back('e');
    char exp_text[24];
    const auto [end, ec] = std::to_chars(exp_text, exp_text + sizeof exp_text, scale);
    if (ec != std::errc{}) return std::nullopt;
    digits.append(exp_text, end);

    double value = 0.0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                        std::chars_format::scientific);
    if (result.ec == std::errc::result_out_of_range) {
        if (order > 0) return std::nullopt;
        return 0.0;
    }
    if (result.ec != std::errc{} || result.ptr != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string_view effective_separator(std::string_view decimal_separator) {
    if (decimal_separator.empty()) return ".";
    const std::size_t n = utf8_length(static_cast<unsigned char>(decimal_separator.front()));
    return decimal_separator.substr(0, n);
}

std::optional<double> convert_decimal(std::string_view text, std::string_view decimal_separator) {
    const std::string_view sep = effective_separator(decimal_separator);
    std::size_t i = skip_spaces(text, 0);
    const bool negative = take_sign(text, i);
    const std::size_t int_begin = i;
    i = skip_digits(text, i);
    const std::string_view int_digits = text.substr(int_begin, i - int_begin);
    bool has_separator = false;
    std::string_view frac_digits;
    if (text.substr(i).starts_with(sep)) {
        has_separator = true;
        i += sep.size();
        const std::size_t frac_begin = i;
        i = skip_digits(text, i);
        frac_digits = text.substr(frac_begin, i - frac_begin);
    }
    if (int_digits.empty() && !has_separator) return std::nullopt;

    std::int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        const bool exp_negative = take_sign(text, i);
        for (; i < text.size() && is_digit(text[i]); ++i) {
            if (exponent < kExponentCap) exponent = exponent * 10 + (text[i] - '0');
        }
        if (exp_negative) exponent = -exponent;
    }
    i = skip_spaces(text, i);
    if (i != text.size()) return std::nullopt;

    const std::optional<double> magnitude = decimal_magnitude(int_digits, frac_digits, exponent);
    if (!magnitude) return std::nullopt;
    return negative ? -*magnitude : *magnitude;
}

std::string format_general(double value, std::string_view decimal_separator) {
    const std::string_view sep = effective_separator(decimal_separator);
    if (value == 0.0) return "0";  // no "-0"
    const bool negative = value < 0;
    if (negative) value = -value;

    // The significant digits and the power of ten of the first. The shortest text that reads
    // back as the value is the 15-digit rounding whenever it has 15 digits or fewer (a double's
    // spacing is far finer than 15 digits'), and is much cheaper to find.
    char sci[40];
    std::to_chars_result written =
        std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    if (written.ec != std::errc{}) return "0";
    char* end = written.ptr;
    std::size_t e_pos = static_cast<std::size_t>(std::find(sci, end, 'e') - sci);
    const std::size_t shortest_digits = e_pos > 1 ? e_pos - 1 : 1;
    if (shortest_digits > 15) {
        written = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific, 14);
        if (written.ec != std::errc{}) return "0";
        end = written.ptr;
        e_pos = static_cast<std::size_t>(std::find(sci, end, 'e') - sci);
    }
    char digits[16];
    std::size_t n = 0;
    for (std::size_t k = 0; k < e_pos; ++k) {
        if (sci[k] != '.') digits[n++] = sci[k];
    }
    while (n > 1 && digits[n - 1] == '0') --n;
    int exponent = 0;
    const bool exp_negative = sci[e_pos + 1] == '-';
    for (const char* c = sci + e_pos + 2; c < end; ++c) exponent = exponent * 10 + (*c - '0');
    if (exp_negative) exponent = -exponent;

    char out[64];
    std::size_t len = 0;
    const auto put = [&](std::string_view piece) {
        piece.copy(out + len, piece.size());
        len += piece.size();
    };
    const std::string_view all(digits, n);
    if (negative) put("-");
    if (exponent >= 15 || exponent < -4) {
        put(all.substr(0, 1));
        if (n > 1) {
            put(sep);
            put(all.substr(1));
        }
        put(exponent < 0 ? "E-" : "E");
        const int power = exponent < 0 ? -exponent : exponent;
        len = static_cast<std::size_t>(std::to_chars(out + len, out + sizeof out, power).ptr - out);
    } else if (exponent < 0) {
        put("0");
        put(sep);
        put(std::string_view("0000").substr(0, static_cast<std::size_t>(-exponent - 1)));
        put(all);
    } else {
        const std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
        if (n <= int_len) {
            put(all);
            put(std::string_view("00000000000000").substr(0, int_len - n));
        } else {
            put(all.substr(0, int_len));
            put(sep);
            put(all.substr(int_len));
        }
    }
    return std::string(out, len);
}

bool convert_decay(std::string_view text, std::int32_t& out) {
    std::size_t i = skip_spaces(text, 0);
    const bool negative = take_sign(text, i);
    const std::string_view rest = text.substr(i);
    std::size_t hex_prefix = 0;
    if (rest.starts_with("0x") || rest.starts_with("0X")) {
        hex_prefix = 2;
    } else if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
        hex_prefix = 1;
    }
    if (hex_prefix != 0) {
        std::optional<std::uint32_t> pattern = parse_hex(rest.substr(hex_prefix), 8);
        if (!pattern) return false;
        // A sign negates the 32-bit pattern modulo 2^32, as the pattern itself wraps.
        if (negative) *pattern = 0u - *pattern;
        out = static_cast<std::int32_t>(*pattern);
        return true;
    }
    if (rest.empty()) return false;
    std::int64_t value = 0;
    for (const char c : rest) {
        if (!is_digit(c)) return false;
        value = value * 10 + (c - '0');
        if (value > std::int64_t{1} << 31) return false;  // beyond either end already
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return false;
    out = static_cast<std::int32_t>(value);
    return true;
}

}  // namespace orvalis
