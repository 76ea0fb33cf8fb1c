#include "number_text.h"

#include <charconv>
#include <cstddef>
#include <system_error>

#include "meter_state.h"

namespace orvalis {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::size_t skip_spaces(std::string_view text, std::size_t i) {
    while (i < text.size() && text[i] == ' ') ++i;
    return i;
}

std::size_t skip_digits(std::string_view text, std::size_t i) {
    while (i < text.size() && is_digit(text[i])) ++i;
    return i;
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

}  // namespace

std::string_view effective_separator(std::string_view decimal_separator) {
    if (decimal_separator.empty()) return ".";
    const std::size_t n = utf8_length(static_cast<unsigned char>(decimal_separator.front()));
    return decimal_separator.substr(0, n);
}

std::optional<double> convert_decimal(std::string_view text, std::string_view decimal_separator) {
    const std::string_view sep = effective_separator(decimal_separator);
    std::size_t i = skip_spaces(text, 0);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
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
        bool exp_negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            exp_negative = text[i] == '-';
            ++i;
        }
        for (; i < text.size() && is_digit(text[i]); ++i) {
            if (exponent < kExponentCap) exponent = exponent * 10 + (text[i] - '0');
        }
        if (exp_negative) exponent = -exponent;
    }
    i = skip_spaces(text, i);
    if (i != text.size()) return std::nullopt;

    // The value is the integer of all the digits times 10^(exponent - fraction length).
    std::string digits;
    digits.reserve(int_digits.size() + frac_digits.size() + 24);
    digits.append(int_digits);
    digits.append(frac_digits);
    const std::size_t first = digits.find_first_not_of('0');
    const double zero = negative ? -0.0 : 0.0;
    if (first == std::string::npos) return zero;
    digits.erase(0, first);
    const std::int64_t scale = exponent - static_cast<std::int64_t>(frac_digits.size());
    // Decimal order of magnitude: the value lies in [10^(order-1), 10^order).
    const std::int64_t order = static_cast<std::int64_t>(digits.size()) + scale;
    if (order > kBeyondRange) return std::nullopt;
    if (order < -kBeyondRange) return zero;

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
        return zero;
    }
    if (result.ec != std::errc{} || result.ptr != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::string format_general(double value, std::string_view decimal_separator) {
    const std::string_view sep = effective_separator(decimal_separator);
    if (value == 0.0) return "0";  // no "-0"
    std::string out;
    if (value < 0) {
        out.push_back('-');
        value = -value;
    }
    // Fifteen significant digits, rounded once: "d.dddddddddddddde+XX".
    char buf[40];
    const auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    if (ec != std::errc{}) return out + "0";
    const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    digits.push_back(sci[0]);
    digits.append(sci.substr(2, e_pos - 2));
    int exponent = 0;
    std::size_t p = e_pos + 1;
    const bool exp_negative = sci[p] == '-';
    for (++p; p < sci.size(); ++p) exponent = exponent * 10 + (sci[p] - '0');
    if (exp_negative) exponent = -exponent;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    if (exponent >= 15 || exponent < -4) {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.append(sep);
            out.append(digits, 1);
        }
        out.push_back('E');
        if (exponent < 0) out.push_back('-');
        out.append(std::to_string(exponent < 0 ? -exponent : exponent));
        return out;
    }
    if (exponent < 0) {
        out.push_back('0');
        out.append(sep);
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out.append(digits);
        return out;
    }
    const std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= int_len) {
        out.append(digits);
        out.append(int_len - digits.size(), '0');
        return out;
    }
    out.append(digits, 0, int_len);
    out.append(sep);
    out.append(digits, int_len);
    return out;
}

bool convert_decay(std::string_view text, std::int32_t& out) {
    std::size_t i = skip_spaces(text, 0);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::string_view rest = text.substr(i);
    std::size_t hex_prefix = 0;
    if (rest.starts_with("0x") || rest.starts_with("0X")) {
        hex_prefix = 2;
    } else if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
        hex_prefix = 1;
    }
    if (hex_prefix != 0) {
        const std::string_view hex = rest.substr(hex_prefix);
        if (hex.empty() || hex.size() > 8) return false;
        std::uint32_t pattern = 0;
        for (const char c : hex) {
            const int v = hex_value(c);
            if (v < 0) return false;
            pattern = (pattern << 4) | static_cast<std::uint32_t>(v);
        }
        // A sign negates the 32-bit pattern modulo 2^32, as the pattern itself wraps.
        if (negative) pattern = 0u - pattern;
        out = static_cast<std::int32_t>(pattern);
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
