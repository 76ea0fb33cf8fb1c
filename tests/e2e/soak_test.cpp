// SPDX-License-Identifier: GPL-3.0-or-later
// A long run of buffers through the meter window as fast as they can go, with the settings
// dialog opening and closing, then the close handshake. Run in the sanitizer tree it is the leak
// and growth check of the buffer cycle: after the warm-up, the live heap must not grow with the
// count of buffers handled.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <QWindow>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer's run-time (its header comes with clang, not with gcc).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "memory_store.h"
#include "meter_program.h"
#include "scripted_wave_input.h"
#include "wait.h"

namespace {

using namespace orvalis;
using orvalis::testing::ScriptedWaveInput;
using orvalis::testing::wait_until;

// Bytes the program holds on the heap right now (freed blocks in the sanitizer's quarantine do
// not count).
std::size_t live_heap() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

constexpr int kLongRun = 24100;        // buffers: a device gives as many in ten minutes
constexpr int kDialogEvery = 2000;     // buffers between two openings of the dialog
constexpr int kBuffersWhileOpen = 50;  // handled inside the dialog's own loop
constexpr std::size_t kAllowedGrowth = 256 * 1024;

class e2e_soak : public ::testing::Test {
  protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            GTEST_SKIP() << "needs the test session (tests/env/desktop-session.sh)";
        }
    }

    // One buffer whose levels move from one buffer to the next, handled by the meter at once.
    void feed() {
        const double phase = 2 * 3.14159265358979 * ++count / 53.0;
        const auto left = static_cast<std::int16_t>(16000 + 15000 * std::sin(phase));
        const auto right = static_cast<std::int16_t>(-(9000 + 8000 * std::cos(phase)));
        ASSERT_TRUE(input.deliver(ScriptedWaveInput::steady(left, right)));
        if (count % 8 == 0) QCoreApplication::processEvents();  // the repaints of what was drawn
    }

    // The right-click action, with buffers going on inside the dialog until it is cancelled.
    void open_and_close_dialog() {
        SettingsDialog& dialog = program->dialog();
        QTimer::singleShot(0, &dialog, [this, &dialog] {
            for (int i = 0; i < kBuffersWhileOpen; ++i) feed();
            dialog.reject();
        });
        dialog.open_settings();
        EXPECT_FALSE(dialog.isVisible());
    }

    orvalis::MemoryStore store;
    ScriptedWaveInput input;
    std::unique_ptr<MeterProgram> program;
    int count = 0;
};

TEST_F(e2e_soak, a_long_run_of_buffers_with_the_dialog_leaves_the_heap_as_it_was) {
    input.keep_log(false);
    // The program's start.
    program = std::make_unique<MeterProgram>(store, input, ".");
    MeterWindow& meter = program->window();
    meter.show();
    ASSERT_TRUE(wait_until(
        [&] { return meter.windowHandle() != nullptr && meter.windowHandle()->isExposed(); },
        20000));
    ASSERT_TRUE(input.started());

    // Warm-up: every path once (the dialog too), so caches of the toolkit are filled.
    for (int i = 0; i < kDialogEvery; ++i) feed();
    open_and_close_dialog();
    const std::size_t warm = live_heap();

    while (count < kLongRun) {
        for (int i = 0; i < kDialogEvery && count < kLongRun; ++i) feed();
        open_and_close_dialog();
    }
    QCoreApplication::processEvents();
    const std::size_t after = live_heap();
    EXPECT_LT(after, warm + kAllowedGrowth)
        << "heap grew from " << warm << " to " << after << " bytes over " << count << " buffers";
    EXPECT_EQ(input.queued(), 3);

    // The close handshake at the end of it all: refused, three drained, then closed and saved.
    meter.close();
    ASSERT_TRUE(wait_until([&] { return !meter.isVisible(); }, 10000));
    EXPECT_FALSE(input.is_open());
    EXPECT_TRUE(store.dword_value("showMS").has_value());
    RecordProperty("buffers", count);
}

}  // namespace
