// SPDX-License-Identifier: GPL-3.0-or-later
// The hive file parser: any bytes parse, without a crash or a hang. What it parsed comes back
// from its text unchanged (byte for byte unless it was UTF-16, either byte order); writing a
// value back as it was read changes no value; a value written is read back, and no other value
// moves. After writes, what the document's index says is what a fresh parse of its text says.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ascii_text.h"
#include "fuzz_check.h"
#include "hive_document.h"

using orvalis::HiveDocument;
using orvalis::fuzz::require;

namespace {

std::vector<HiveDocument::Value> without(std::vector<HiveDocument::Value> values,
                                         std::string_view name) {
    std::erase_if(
        values, [&](const HiveDocument::Value& v) { return orvalis::ascii_iequals(v.name, name); });
    return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    HiveDocument doc = HiveDocument::parse(bytes);
    const std::vector<HiveDocument::Value> values = doc.values();
    const std::string text = doc.serialise();
    if (!bytes.starts_with("\xFF\xFE") && !bytes.starts_with("\xFE\xFF"))
        require(text == bytes, "UTF-8 text comes back byte for byte");
    const HiveDocument again = HiveDocument::parse(text);
    require(again.values() == values, "the text holds the same values");
    require(again.serialise() == text, "the text is stable");

    for (const HiveDocument::Value& v : values) {
        if (v.type == HiveDocument::Type::string && doc.string_value(v.name) == v.text) {
            doc.set_string(v.name, v.text);
        } else if (v.type == HiveDocument::Type::dword && doc.dword_value(v.name) == v.number) {
            doc.set_dword(v.name, v.number);
        }
    }
    require(doc.values() == values, "writing back what was read changes no value");
    require(HiveDocument::parse(doc.serialise()).values() == values,
            "the text written back holds the same values");

    // A name and a value taken from the input itself, so they hold whatever it holds.
    const std::string name = "n" + std::string(bytes.substr(0, size / 4));
    const std::string value(bytes.substr(size / 4, 64));
    const bool had_key = doc.has_key();
    doc.set_string(name, value);
    doc.set_dword("count", static_cast<std::uint32_t>(size));
    const HiveDocument written = HiveDocument::parse(doc.serialise());
    require(written.values() == doc.values(), "the index is the text's");
    require(written.serialise() == doc.serialise(), "the text after writes is stable");
    require(written.string_value(name) == value, "a string written is read back");
    require(written.dword_value("count") == size, "a number written is read back");
    const std::vector<HiveDocument::Value> others = without(without(values, name), "count");
    const std::vector<HiveDocument::Value> after =
        without(without(written.values(), name), "count");
    require(after == others, "no other value changes");
    require(had_key || written.has_key(), "a write adds the key");
    return 0;
}
