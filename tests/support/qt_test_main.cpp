// SPDX-License-Identifier: GPL-3.0-or-later
// The entry of the tests that need windows: one QApplication for the whole run, made only when
// tests run (listing them at build time needs no display).
#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <cstdio>
#include <memory>

#include "fonts.h"

namespace {

class QtApplication : public testing::Environment {
  public:
    QtApplication(int& argc, char** argv) : argc_(argc), argv_(argv) {}
    void SetUp() override {
        orvalis::install_font_substitutes();
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

  private:
    int& argc_;
    char** argv_;
    std::unique_ptr<QApplication> app_;
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // Off the test desktop the tests that need none still run; the others skip.
        std::fprintf(stderr,
                     "No X display: the tests that need the desktop are skipped (run them inside "
                     "tests/env/desktop-session.sh).\n");
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    }
    testing::AddGlobalTestEnvironment(new QtApplication(argc, argv));
    return RUN_ALL_TESTS();
}
