// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hive_document.h"

namespace orvalis {
namespace {

using Type = HiveDocument::Type;
using Value = HiveDocument::Value;

const std::string kTop =
    "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Halvern\\Varnesse]\n";

Value str(std::string name, std::string text) {
    return {std::move(name), Type::string, std::move(text), 0};
}
Value num(std::string name, std::uint32_t n) { return {std::move(name), Type::dword, "", n}; }
Value other(std::string name) { return {std::move(name), Type::other, "", 0}; }

struct LineCase {
    const char* line;
    std::vector<Value> parsed;  // empty: the line does not parse
};

TEST(hive_document, value_lines_parse_as_the_registry_editor_writes_them) {
    const std::vector<LineCase> cases = {
        {R"("cal"=" -12")", {str("cal", " -12")}},
        {R"("cal"="")", {str("cal", "")}},
        {R"("p"="a\\b\"c")", {str("p", "a\\b\"c")}},
        {R"("p"="C:\temp")", {str("p", "C:\\temp")}},  // a lone backslash stands for itself
        {R"("p"="two\nlines\r\0")", {str("p", std::string("two\nlines\r\0", 11))}},
        {R"("na\"me"="v")", {str("na\"me", "v")}},
        {"  \"cal\" = \"x\" \t", {str("cal", "x")}},
        {R"(@="default")", {str("", "default")}},
        {R"("amber"=dword:00000001)", {num("amber", 1)}},
        {R"("amber"=DWORD:FFFFFFFF)", {num("amber", 0xFFFFFFFF)}},
        {R"("amber"=dword:1)", {num("amber", 1)}},
        {R"("x"=hex:01,02,ff)", {other("x")}},
        {R"("x"=hex:)", {other("x")}},
        {R"("x"=hex(2):41,00,00,00)", {other("x")}},
        {R"("x"=hex(b):01,00,00,00,00,00,00,00)", {other("x")}},
        {R"("x"=hex(1):41,00,e9,00,00,00)", {str("x", "A\xC3\xA9")}},  // REG_SZ in raw form
        {R"("x"=hex(4):02,01,00,00)", {num("x", 0x102)}},              // REG_DWORD in raw form
        {R"("x"=-)", {other("x")}},                                    // deleted
        {R"("amber"=dword:100000000)", {}},
        {R"("amber"=dword:000000001)", {}},  // nine digits, though the number fits
        {R"("amber"=dword:)", {}},
        {R"("amber"=dword:0000000g)", {}},
        {R"("amber"=dword:-1)", {}},
        {R"("amber"=dword:+1)", {}},
        {R"("amber"=dword:0x1)", {}},
        {R"("x"=hex(-1):01)", {}},
        {R"("x"=hex:01,-2)", {}},
        {R"("x"=hex:01,)", {}},
        {R"("x"=hex:1234)", {}},
        {R"("x"=qword:01)", {}},
        {R"("x"="unterminated)", {}},
        {R"("x"="ab"cd)", {}},
        {R"("x"="ends in a backslash\")", {}},
        {R"("x" "y")", {}},
        {"x=1", {}},
        {"; a comment", {}},
        {"", {}},
    };
    for (const LineCase& c : cases) {
        const HiveDocument doc = HiveDocument::parse(kTop + c.line + "\n");
        EXPECT_EQ(doc.values(), c.parsed) << c.line;
    }
}

TEST(hive_document, hex_data_goes_on_over_backslashed_lines) {
    const HiveDocument doc =
        HiveDocument::parse(kTop +
                            "\"s\"=hex(1):4f,00,\\\n"
                            "  6b,00,\\\n"
                            "  00,00\n"
                            "\"cut\"=hex:01,\\\n"
                            "\"next\"=dword:00000001\n"
                            "\"cut\"=hex:01,\\\n"
                            "[HKEY_CURRENT_USER\\Software\\Halvern\\Varnesse]\n"
                            "\"after\"=dword:00000002\n");
    // A value or a section header after a cut-off value is not swallowed as its continuation.
    EXPECT_EQ(doc.values(), (std::vector<Value>{str("s", "Ok"), num("next", 1), num("after", 2)}));
}

TEST(hive_document, only_the_key_section_counts_and_the_last_entry_of_a_name_wins) {
    const HiveDocument doc = HiveDocument::parse(
        "[HKEY_CURRENT_USER\\Software\\Other]\n"
        "\"cal\"=\"other program\"\n"
        "[hkey_current_user\\software\\halvern\\varnesse\\]\n"
        "\"OnTop\"=dword:00000001\n"
        "\"ontop\"=\"a string now\"\n"
        "[-HKEY_CURRENT_USER\\Software\\Halvern\\Varnesse]\n"
        "\"cal\"=\"a deletion, not our key\"\n"
        "  [HKEY_CURRENT_USER\\Software\\Halvern\\Varnesse]\n"
        "\"Cal\"=\" -3\"\n");
    EXPECT_EQ(doc.string_value("CAL"), " -3");
    EXPECT_EQ(doc.dword_value("OnTop"), std::nullopt);  // the later string hides the number
    EXPECT_EQ(doc.string_value("onTOP"), "a string now");
    EXPECT_EQ(doc.string_value("absent"), std::nullopt);
}

TEST(hive_document, untouched_text_comes_back_byte_for_byte) {
    const std::string text =
        "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
        "\r\n"
        "; hand-made\r\n"
        "[HKEY_CURRENT_USER\\Software\\Halvern\\Varnesse]\r\n"
        "\"cal\"  =  \" -12\"\r\n"
        "garbage \"\xFF\xFE\" line\n"
        "\"blob\"=hex:01,\\\r\n"
        "  02\r\r\n"
        "\r\n"
        "[HKEY_CURRENT_USER\\Software\\Other]\r\n"
        "\"x\"=dword:00000001";
    HiveDocument doc = HiveDocument::parse(text);
    EXPECT_EQ(doc.serialise(), text);
    doc.set_string("CAL", " -6");
    doc.set_dword("amber", 0);
    // The written value keeps its line and spelling; the new one goes after the section's last
    // line that is not blank ("  02", ended by a CR alone), with the file's own line break.
    EXPECT_EQ(doc.serialise(),
              "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
              "\r\n"
              "; hand-made\r\n"
              "[HKEY_CURRENT_USER\\Software\\Halvern\\Varnesse]\r\n"
              "\"cal\"=\" -6\"\r\n"
              "garbage \"\xFF\xFE\" line\n"
              "\"blob\"=hex:01,\\\r\n"
              "  02\r"
              "\"amber\"=dword:00000000\r\n"
              "\r\n"
              "\r\n"
              "[HKEY_CURRENT_USER\\Software\\Other]\r\n"
              "\"x\"=dword:00000001");
}

TEST(hive_document, a_write_replaces_the_last_entry_of_its_name_whole) {
    HiveDocument doc = HiveDocument::parse(kTop +
                                           "\"ACOLOR\"=dword:00000001\n"
                                           "\"AColor\"=hex:01,\\\n"
                                           "  02\n"
                                           "\"amber\"=dword:zz\n"
                                           "@=\"d\"\n"
                                           "\"@\"=\"not the default\"\n");
    doc.set_dword("acolor", 0xff);
    doc.set_dword("amber", 1);  // the damaged line stays; the new one follows and wins
    doc.set_string("", "e");
    doc.set_string("@", "f");
    EXPECT_EQ(doc.serialise(), kTop +
                                   "\"ACOLOR\"=dword:00000001\n"
                                   "\"AColor\"=dword:000000ff\n"
                                   "\"amber\"=dword:zz\n"
                                   "@=\"e\"\n"
                                   "\"@\"=\"f\"\n"
                                   "\"amber\"=dword:00000001\n");
    EXPECT_EQ(doc.dword_value("Acolor"), 0xffu);
    EXPECT_EQ(doc.dword_value("amber"), 1u);
}

TEST(hive_document, the_key_is_added_where_it_is_missing) {
    HiveDocument empty = HiveDocument::parse("");
    EXPECT_FALSE(empty.has_key());
    empty.set_string("cal", " 0");
    EXPECT_EQ(empty.serialise(), kTop + "\"cal\"=\" 0\"\n");

    HiveDocument other = HiveDocument::parse("[HKEY_CURRENT_USER\\Software\\Other]\r\n\"x\"=\"y\"");
    other.add_key();
    EXPECT_TRUE(other.has_key());
    EXPECT_EQ(other.serialise(),
              "[HKEY_CURRENT_USER\\Software\\Other]\r\n\"x\"=\"y\"\r\n\r\n"
              "[HKEY_CURRENT_USER\\Software\\Halvern\\Varnesse]\r\n");
}

TEST(hive_document, a_second_section_added_after_writes_takes_the_next_new_values) {
    HiveDocument doc = HiveDocument::parse(kTop + "\"blob\"=hex:01,\\\n  02\n\"x\"=dword:00000001");
    doc.set_dword("blob", 2);  // its continuation line goes
    doc.set_string("new", "a");
    doc.add_key();
    doc.set_string("later", "b");
    doc.set_string("NEW", "c");
    const std::string text = kTop +
                             "\"blob\"=dword:00000002\n"
                             "\"x\"=dword:00000001\n"
                             "\"new\"=\"c\"\n"
                             "\n"
                             "[HKEY_CURRENT_USER\\Software\\Halvern\\Varnesse]\n"
                             "\"later\"=\"b\"\n";
    EXPECT_EQ(doc.serialise(), text);
    EXPECT_EQ(doc.values(), HiveDocument::parse(text).values());
}

TEST(hive_document, utf16_export_reads_and_is_written_back_as_utf8) {
    const std::string utf8 = kTop + "\"cal\"=\"-\xE2\x82\xAC\xF0\x9F\x8E\xB5\"\r\n";
    std::string utf16 = "\xFF\xFE";
    for (char32_t cp : std::u32string(U"Windows Registry Editor Version 5.00\n\n"
                                      U"[HKEY_CURRENT_USER\\Software\\Halvern\\Varnesse]\n"
                                      U"\"cal\"=\"-\u20AC\U0001F3B5\"\r\n")) {
        auto unit = [&](char32_t u) {
            utf16 += static_cast<char>(u & 0xFF);
            utf16 += static_cast<char>(u >> 8);
        };
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    const HiveDocument doc = HiveDocument::parse(utf16);
    EXPECT_EQ(doc.string_value("cal"), "-\xE2\x82\xAC\xF0\x9F\x8E\xB5");
    EXPECT_EQ(doc.serialise(), utf8);
    // A broken surrogate and a stray last byte are replaced, not dropped.
    EXPECT_EQ(HiveDocument::parse(std::string("\xFF\xFE"
                                              "A\0\x00\xD8"
                                              "B\0C",
                                              9))
                  .serialise(),
              "A\xEF\xBF\xBD"
              "B\xEF\xBF\xBD");
}

TEST(hive_document, a_big_endian_utf16_export_reads_and_is_written_back_as_utf8) {
    const std::u16string text =
        u"Windows Registry Editor Version 5.00\r\n\r\n"
        u"[HKEY_CURRENT_USER\\Software\\Halvern\\Varnesse]\r\n"
        u"\"cal\"=\"-\u20AC\"\r\n";
    std::string utf16 = "\xFE\xFF";
    for (char16_t u : text) {
        utf16 += static_cast<char>(u >> 8);
        utf16 += static_cast<char>(u & 0xFF);
    }
    HiveDocument doc = HiveDocument::parse(utf16);
    EXPECT_TRUE(doc.has_key());
    EXPECT_EQ(doc.string_value("cal"), "-\xE2\x82\xAC");
    doc.set_dword("amber", 1);
    EXPECT_EQ(doc.serialise(),
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_CURRENT_USER\\Software\\Halvern\\Varnesse]\r\n"
              "\"cal\"=\"-\xE2\x82\xAC\"\r\n"
              "\"amber\"=dword:00000001\r\n");
    // Further byte order marks, as careless conversions leave them, are no part of the header.
    const std::string twice = "\xFE\xFF\xFE\xFF\xFE\xFF" + utf16.substr(2);
    EXPECT_EQ(HiveDocument::parse(twice).values(), HiveDocument::parse(utf16).values());
    EXPECT_EQ(HiveDocument::parse(twice).serialise(), HiveDocument::parse(utf16).serialise());
}

TEST(hive_document, cr_only_line_ends_read_and_stay) {
    const std::string text =
        "Windows Registry Editor Version 5.00\r\r"
        "[HKEY_CURRENT_USER\\Software\\Halvern\\Varnesse]\r"
        "\"cal\"=\" -6\"\r"
        "\"blob\"=hex:01,\\\r  02\r"
        "\r[HKEY_CURRENT_USER\\Software\\Other]\r"
        "\"x\"=dword:00000001";
    HiveDocument doc = HiveDocument::parse(text);
    EXPECT_EQ(doc.values(), (std::vector<Value>{str("cal", " -6"), other("blob")}));
    EXPECT_EQ(doc.serialise(), text);
    doc.set_dword("blob", 2);
    doc.set_dword("amber", 1);
    EXPECT_EQ(doc.serialise(),
              "Windows Registry Editor Version 5.00\r\r"
              "[HKEY_CURRENT_USER\\Software\\Halvern\\Varnesse]\r"
              "\"cal\"=\" -6\"\r"
              "\"blob\"=dword:00000002\r"
              "\"amber\"=dword:00000001\r"
              "\r[HKEY_CURRENT_USER\\Software\\Other]\r"
              "\"x\"=dword:00000001");
}

TEST(hive_document, a_cr_alone_ends_a_line_in_any_file_and_stays_where_it_is) {
    struct Case {
        const char* what;
        std::string text;
        std::string written;  // after amber, AColor and cal are set
    };
    const std::vector<Case> cases = {
        {"LF", kTop + "\"amber\"=dword:00000000\r\"AColor\"=dword:000000ff\n\"cal\"=\"a\rb\"\n",
         kTop + "\"amber\"=dword:00000001\r\"AColor\"=dword:00000002\n\"cal\"=\"a\rb\"\n"
                "\"cal\"=\" -6\"\n"},
        {"CR LF",
         "[HKEY_CURRENT_USER\\Software\\Halvern\\Varnesse]\r\n\"amber\"=dword:00000000\r\r\n"
         "\"AColor\"=dword:000000ff\r\"cal\"=\"a\rb\"\r\n",
         "[HKEY_CURRENT_USER\\Software\\Halvern\\Varnesse]\r\n\"amber\"=dword:00000001\r\r\n"
         "\"AColor\"=dword:00000002\r\"cal\"=\"a\rb\"\r\n\"cal\"=\" -6\"\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HiveDocument doc = HiveDocument::parse(c.text);
        // "cal" is cut in two by its CR, and neither half parses.
        EXPECT_EQ(doc.values(), (std::vector<Value>{num("amber", 0), num("AColor", 0xff)}));
        EXPECT_EQ(doc.serialise(), c.text);
        doc.set_dword("amber", 1);
        doc.set_dword("acolor", 2);
        doc.set_string("cal", " -6");
        EXPECT_EQ(doc.serialise(), c.written);
        EXPECT_EQ(HiveDocument::parse(c.written).values(), doc.values());
    }
}

TEST(hive_document, reads_and_writes_in_turn_find_what_was_written_last) {
    std::string text = kTop;
    for (int i = 0; i < 1000; ++i) text += "\"v" + std::to_string(i) + "\"=dword:00000001\n";
    HiveDocument doc = HiveDocument::parse(text);
    for (int i = 0; i < 1000; i += 7) {
        EXPECT_EQ(doc.dword_value("V" + std::to_string(i)), 1u);
        doc.set_dword("v" + std::to_string(i), 2);
        doc.set_string("new" + std::to_string(i), "x");
        EXPECT_EQ(doc.dword_value("v" + std::to_string(i)), 2u);
        EXPECT_EQ(doc.string_value("NEW" + std::to_string(i)), "x");
    }
    EXPECT_TRUE(doc.has_key());
    EXPECT_EQ(HiveDocument::parse(doc.serialise()).values(), doc.values())
        << "what the index says is what the text says";
}

TEST(hive_document, any_value_written_reads_back_on_one_line) {
    HiveDocument doc = HiveDocument::parse(kTop);
    const std::string value = std::string("a\\\"b\n\r\0 \xC3\xA9\\", 11);
    const std::string name = "odd \"name\"\n";
    doc.set_string(name, value);
    doc.set_dword("n", 0xDEADBEEF);
    const HiveDocument again = HiveDocument::parse(doc.serialise());
    EXPECT_EQ(again.string_value(name), value);
    EXPECT_EQ(again.dword_value("N"), 0xDEADBEEFu);
    EXPECT_EQ(again.dword_value(name), std::nullopt);  // of the other type
    EXPECT_EQ(again.string_value("n"), std::nullopt);
    EXPECT_EQ(again.serialise(),
              kTop +
                  "\"odd \\\"name\\\"\\n\"=\"a\\\\\\\"b\\n\\r\\0 \xC3\xA9\\\\\"\n"
                  "\"n\"=dword:deadbeef\n");
}

}  // namespace
}  // namespace orvalis
