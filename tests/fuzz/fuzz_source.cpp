// SPDX-License-Identifier: GPL-3.0-or-later
// A stored "Source" read through the hive file's parser and the settings' load: any text between
// its quotes, and any file, load without a crash. What comes out is a source name (at most
// kLongestSource bytes of UTF-8, no NUL, not "app:" alone) or empty: the stored one when it is
// such a name, empty otherwise. A source saved by OK is read back the same by the next load.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "hive_document.h"
#include "settings.h"
#include "settings_store.h"
#include "utf8_text.h"

using orvalis::HiveDocument;
using orvalis::fuzz::require;

namespace {

// The key as a parsed document holds it; writes go straight into the document.
class DocumentStore final : public orvalis::SettingsStore {
  public:
    explicit DocumentStore(HiveDocument document) : document_(std::move(document)) {}
    orvalis::StoreStatus open_key() override { return orvalis::StoreStatus::success(); }
    std::optional<std::string> read_string(std::string_view name) override {
        return document_.string_value(name);
    }
    std::optional<std::uint32_t> read_dword(std::string_view name) override {
        return document_.dword_value(name);
    }
    void write_string(std::string_view name, std::string_view value) override {
        document_.set_string(name, value);
    }
    void write_dword(std::string_view name, std::uint32_t value) override {
        document_.set_dword(name, value);
    }
    orvalis::StoreStatus close_key(orvalis::Readers) override {
        return orvalis::StoreStatus::success();
    }
    const HiveDocument& document() const { return document_; }

  private:
    HiveDocument document_;
};

void check_source_of(const std::string& file) {
    const HiveDocument document = HiveDocument::parse(file);
    const std::optional<std::string> stored = document.string_value("Source");
    DocumentStore store(document);
    orvalis::Settings settings;
    require(orvalis::load(settings, store).ok, "the load opens the key");
    const std::string& source = settings.source;
    require(source.size() <= orvalis::kLongestSource, "the source is bounded");
    require(orvalis::is_utf8(source), "the source is UTF-8");
    require(source.find('\0') == std::string::npos, "the source has no NUL");
    require(source != "app:", "an application's source names one");
    require(orvalis::is_source_name(source), "the source is a source name");
    if (stored && orvalis::is_source_name(*stored)) {
        require(source == *stored, "a stored source name is taken as it is");
    } else {
        require(source.empty(), "anything else is the default input");
    }

    // OK saves it (with the rest of the dialog's set) into the file, and the next start reads it.
    require(orvalis::save_dialog_set(settings, store, "", false).ok, "the save goes through");
    DocumentStore next(HiveDocument::parse(store.document().serialise()));
    orvalis::Settings again;
    require(orvalis::load(again, next).ok, "the next load opens the key");
    require(again.source == source, "a saved source is read back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The bytes as the text between the quotes of a stored Source, escapes and all.
    check_source_of(std::string(orvalis::kHiveHeader) + "\n\n[" + std::string(orvalis::kHiveKey) +
                    "]\n\"Source\"=\"" + std::string(bytes) + "\"\n");
    // And as a whole file.
    check_source_of(std::string(bytes));
    return 0;
}
