// SPDX-License-Identifier: GPL-3.0-or-later
// What a load of a big settings file costs in memory: every allocation of this program is
// counted, and the most bytes held at once during the load, over what was held before it, is
// held to a small multiple of the file's size. A file holds up to 16 MiB, all of it one value if
// it likes, and each copy of that value on the way in is as big again.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "hive_document.h"
#include "hive_file_store.h"
#include "settings.h"

namespace {

// The bytes the program holds now and the most it held since the last reset, as the allocator
// gives them (malloc_usable_size: what a block really takes, also under the sanitizers).
std::atomic<std::size_t> held{0};
std::atomic<std::size_t> most_held{0};

void note_allocated(void* p) {
    const std::size_t now = held += malloc_usable_size(p);
    std::size_t most = most_held.load();
    while (now > most && !most_held.compare_exchange_weak(most, now)) {
    }
}

// Out of line: inlined beside the operator new it pairs with, free() looks mismatched to the
// compiler.
[[gnu::noinline]] void release(void* p) {
    if (p != nullptr) held -= malloc_usable_size(p);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    note_allocated(p);
    return p;
}
void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }

namespace orvalis {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMiB = std::size_t{1} << 20;

class load_memory : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "orvalis-memory-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path file() const { return root_ / "Varnesse.reg"; }
    void write(const std::string& bytes) const { std::ofstream(file(), std::ios::binary) << bytes; }

    // The most bytes held at once during a load of the file, over those held before it; the
    // loaded settings are still held at the end, and count.
    std::size_t load_peak(Settings& settings) const {
        HiveFileStore store(file());
        const std::size_t before = held;
        most_held = before;
        const StoreStatus status = load(settings, store);
        EXPECT_TRUE(status.ok) << status.reason;
        return most_held - before;
    }

  private:
    fs::path root_;
};

std::string utf8_file(const std::string& lines) {
    return std::string(kHiveHeader) + "\r\n\r\n[" + std::string(kHiveKey) + "]\r\n" + lines;
}

// The same text in UTF-16 little-endian with its byte order mark, as a Windows export is.
std::string utf16_file(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    out.reserve(2 + 2 * ascii.size());
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// A string of `characters` sevens as an export gives it in hex (UTF-16, a byte a pair of
// digits), its lines broken after every 24 bytes as the registry editor breaks them.
std::string hex_lines(std::size_t characters) {
    std::string text;
    for (std::size_t i = 0; i < characters; ++i) {
        text += i + 1 < characters ? "37,00," : "37,00";
        if (i % 12 == 11 && i + 1 < characters) text += "\\\r\n  ";
    }
    return text;
}

TEST_F(load_memory, one_long_value_costs_at_most_three_times_the_file) {
    const std::size_t length = 15 * kMiB;
    const std::string calibration(length, '7');
    // Each of the value's escapes stands for one character of two in the file.
    const std::string escaped = [] {
        std::string text;
        for (std::size_t i = 0; i < 7 * kMiB; ++i) text += "\\\\";
        return text;
    }();
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t value_length;
    };
    const std::vector<Case> cases = {
        {"plain", utf8_file("\"cal\"=\"" + calibration + "\"\r\n\"decay\"=\"3\"\r\n"), length},
        {"escaped", utf8_file("\"cal\"=\"" + escaped + "\"\r\n"), escaped.size() / 2},
        {"utf16", utf16_file(utf8_file("\"cal\"=\"" + std::string(7 * kMiB, '7') + "\"\r\n")),
         7 * kMiB},
        {"hex", utf8_file("\"cal\"=hex(1):" + hex_lines(2 * kMiB) + "\r\n"), 2 * kMiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.bytes);
        Settings settings;
        const std::size_t peak = load_peak(settings);
        EXPECT_EQ(settings.calibration.size(), c.value_length);
        EXPECT_LE(peak, 3 * c.bytes.size())
            << peak / kMiB << " MiB held at once for a file of " << c.bytes.size() / kMiB << " MiB";
    }
}

}  // namespace
}  // namespace orvalis
