// SPDX-License-Identifier: GPL-3.0-or-later
#include "terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace orvalis {
namespace {

TEST(terminal_text, control_characters_and_bad_bytes_become_visible_escapes) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"", ""},
        {"alsa_input.usb-0d8c_C-Media.analog-stereo", "alsa_input.usb-0d8c_C-Media.analog-stereo"},
        // Letters of any script, emoji and joiners are printable: kept byte for byte.
        {"Café Ünïcødé ÆØÅ", "Café Ünïcødé ÆØÅ"},
        {"Микрофон 麦克风 マイク ميكروفون", "Микрофон 麦克风 マイク ميكروفون"},
        {"\xF0\x9F\x8E\xB5 \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB",
         "\xF0\x9F\x8E\xB5 \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"},
        // A forged line, a forged tab split, a forged marker.
        {"Player\napp:Forged\t[default input]", "Player\\napp:Forged\\t[default input]"},
        {"a\r\nb", "a\\r\\nb"},
        // Escape sequences: clear screen, a window title ended by BEL, a bare ESC.
        {"\x1b[2J\x1b]0;owned\x07", "\\x1b[2J\\x1b]0;owned\\x07"},
        {std::string("nul\0here", 8), "nul\\x00here"},
        {"\x01\x08\x0b\x0c\x1f\x7f", "\\x01\\x08\\x0b\\x0c\\x1f\\x7f"},
        // The backslash itself, so that "\n" in the output is never a name's own two letters.
        {"C:\\n", "C:\\\\n"},
        {"\\x1b", "\\\\x1b"},
        // C1 controls (CSI and NEL encoded in UTF-8), line and paragraph separators, a
        // right-to-left override and an isolate.
        {"\xC2\x9B"
         "2J \xC2\x85",
         "\\u009b2J \\u0085"},
        {"a\xE2\x80\xA8"
         "b\xE2\x80\xA9",
         "a\\u2028b\\u2029"},
        {"\xE2\x80\xAE"
         "txt.exe \xE2\x81\xA6",
         "\\u202etxt.exe \\u2066"},
        // Not UTF-8: each byte on its own.
        {"\xFF\xFE", "\\xff\\xfe"},
        {"caf\xE9", "caf\\xe9"},                                  // Latin-1
        {"\x80 stray", "\\x80 stray"},                            // a continuation byte alone
        {"cut \xE2\x82", "cut \\xe2\\x82"},                       // a sequence cut short at the end
        {"\xE2\x82x", "\\xe2\\x82x"},                             // and in the middle
        {"\xC0\xAF \xE0\x80\xAF", "\\xc0\\xaf \\xe0\\x80\\xaf"},  // overlong forms of '/'
        {"\xED\xA0\x80", "\\xed\\xa0\\x80"},                      // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},             // past U+10FFFF
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},                 // U+10FFFF itself is valid
    };
    for (const Case& c : cases) {
        const std::string shown = terminal_text(c.text);
        EXPECT_EQ(shown, c.shown) << c.shown;
        for (const char ch : shown) {
            const auto byte = static_cast<unsigned char>(ch);
            EXPECT_FALSE(byte < 0x20 || byte == 0x7F) << c.shown << " keeps a control byte";
        }
    }
}

}  // namespace
}  // namespace orvalis
