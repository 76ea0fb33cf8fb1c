// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A fresh, empty $XDG_CONFIG_HOME for each test, removed afterwards, with small file helpers.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "hive_file_store.h"

namespace orvalis::testing {

namespace fs = std::filesystem;

// Gives a test its own configuration folder: the fixture makes a temporary one and points the
// environment at it, then restores the old setting and deletes the tree. The helpers move whole
// files as raw bytes, and a file that cannot be opened reads as empty.
inline std::string read_bytes(const fs::path& path) {
    std::string bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
        std::fclose(f);
    }
    return bytes;
}

inline void write_bytes(const fs::path& path, const std::string& bytes) {
    // An output stream creates the file but not its folders.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class ConfigHome : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "orvalis-settings-XXXXXX").string();
        // mkdtemp writes the final name over the X's, so it needs a modifiable string.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // Copied because setenv may invalidate the pointer; an empty optional means the variable
        // was unset.
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
        ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    }
    void TearDown() override {
        if (old_) {
            ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
        // A test may have taken the write permission away from a folder.
        std::error_code ec;
        // A folder is entered on the step after its chmod, so its contents can be reached.
        for (const auto& entry : fs::recursive_directory_iterator(root_, ec)) {
            if (entry.is_directory(ec)) ::chmod(entry.path().c_str(), 0700);
        }
        fs::remove_all(root_, ec);
    }

    fs::path root() const { return root_; }
    fs::path folder() const { return root_ / "Halvern"; }
    fs::path file() const { return folder() / "Varnesse.reg"; }

  private:
    fs::path root_;
    std::optional<std::string> old_;
};

}  // namespace orvalis::testing
