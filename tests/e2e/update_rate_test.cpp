// SPDX-License-Identifier: GPL-3.0-or-later
// The slower update rates against a sound server of the test's own: the meter window drawing once
// a wake-up over the real input (two or three buffers a wake-up) shows, after every wake-up, what
// a window drawing every buffer shows after the same buffers: the same levels, markers and lamp.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "memory_store.h"
#include "meter_model.h"
#include "meter_window.h"
#include "pulse_test_support.h"
#include "pulse_wave_input.h"
#include "scripted_wave_input.h"
#include "wait.h"

namespace {

using namespace orvalis;
using namespace orvalis::testing;

// Passes every call through to the real input and keeps a copy of each filled buffer it hands
// back, in order.
class RecordingInput final : public WaveInput, private WaveInputClient {
  public:
    explicit RecordingInput(WaveInput& inner) : inner_(inner) {}

    std::vector<std::vector<std::int16_t>> recorded;

    InputResult query_format(unsigned device, const WaveFormat& format) override {
        return inner_.query_format(device, format);
    }
    InputResult open(unsigned device, const WaveFormat& format, WaveInputClient& client) override {
        client_ = &client;
        return inner_.open(device, format, *this);
    }
    InputResult prepare(WaveBuffer* buffer) override { return inner_.prepare(buffer); }
    InputResult add(WaveBuffer* buffer) override { return inner_.add(buffer); }
    InputResult start() override { return inner_.start(); }
    InputResult unprepare(WaveBuffer* buffer) override { return inner_.unprepare(buffer); }
    InputResult reset() override { return inner_.reset(); }
    InputResult close() override { return inner_.close(); }

  private:
    void buffer_done(WaveBuffer* buffer) override {
        if (buffer->bytes_recorded == buffer->buffer_length) {
            std::vector<std::int16_t> samples(buffer->buffer_length / 2);
            std::memcpy(samples.data(), buffer->data, buffer->buffer_length);
            recorded.push_back(std::move(samples));
        }
        client_->buffer_done(buffer);
    }

    WaveInput& inner_;
    WaveInputClient* client_ = nullptr;
};

struct Meter {
    explicit Meter(WaveInput& input)
        : model(store, input, "."), window((model.load_settings(), model)) {}
    MemoryStore store;
    MeterModel model;
    MeterWindow window;
};

void expect_same(const Meter& slow, const Meter& every, std::size_t buffers) {
    const MeterState& a = slow.model.meter_state();
    const MeterState& b = every.model.meter_state();
    EXPECT_EQ(a.level, b.level) << "after " << buffers << " buffers";
    EXPECT_EQ(a.peak, b.peak) << "after " << buffers << " buffers";
    EXPECT_EQ(a.hold, b.hold) << "after " << buffers << " buffers";
    EXPECT_EQ(a.over_count, b.over_count) << "after " << buffers << " buffers";
    const QLineEdit& lamp_a = *slow.window.controls().over_lamp;
    const QLineEdit& lamp_b = *every.window.controls().over_lamp;
    EXPECT_EQ(lamp_a.isEnabled(), lamp_b.isEnabled()) << "after " << buffers << " buffers";
    EXPECT_EQ(lamp_a.palette().color(QPalette::Base), lamp_b.palette().color(QPalette::Base));
    EXPECT_TRUE(slow.window.renderer().canvas() == every.window.renderer().canvas())
        << "the bars differ after " << buffers << " buffers";
}

class update_rate : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(update_rate, one_draw_a_wake_up_shows_what_drawing_every_buffer_shows) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        GTEST_SKIP() << "needs the test session (tests/env/desktop-session.sh)";
    }
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.started()) << "pulseaudio did not start";
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + "/tone");
    QDir().mkpath(dir.path() + "/burst");
    const QString tone = make_tone(dir.path() + "/tone", -6, -12, 60);
    const QString burst = make_tone(dir.path() + "/burst", -0.1, -0.1, 2, 1700);
    ASSERT_FALSE(tone.isEmpty());
    ASSERT_FALSE(burst.isEmpty());
    qputenv("PULSE_SERVER", pulse.server().toUtf8());

    PulseInputOptions options;
    options.buffers_per_fragment = GetParam();
    const std::unique_ptr<WaveInput> pulse_input = make_pulse_wave_input(options);
    RecordingInput recording(*pulse_input);
    Meter slow(recording);
    slow.window.set_draw_once_per_wakeup(true);
    ScriptedWaveInput scripted;
    Meter every(scripted);

    // Connected after the slow window's own draw: this runs once it has drawn.
    std::size_t compared = 0, most_a_wake_up = 0;
    std::int32_t highest = 0;
    const auto check = QObject::connect(
        QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, [&] {
            const std::size_t fresh = recording.recorded.size() - compared;
            if (fresh == 0) return;
            most_a_wake_up = std::max(most_a_wake_up, fresh);
            for (; compared < recording.recorded.size(); ++compared) {
                ASSERT_TRUE(scripted.deliver(recording.recorded[compared]));
            }
            expect_same(slow, every, compared);
            highest = std::max(highest, slow.model.meter_state().level[L]);
        });

    Player player(tone, "meter", false, pulse.server(), 0);
    ASSERT_TRUE(player.wait_playing());
    // As at the first showing: the scale table filled, the ground drawn.
    slow.window.repaint_meter();
    every.window.repaint_meter();
    every.model.open_capture();
    slow.model.open_capture();
    // The tone rises, holds and the lamp lights for a loud moment and goes dark again.
    ASSERT_TRUE(wait_until([&] { return recording.recorded.size() >= 40; }, 20000));
    {
        Player loud(burst, "meter", false, pulse.server(), 0);
        ASSERT_TRUE(loud.wait_playing());
        ASSERT_TRUE(
            wait_until([&] { return slow.window.controls().over_lamp->isEnabled(); }, 20000))
            << "the lamp never lit";
    }
    const std::size_t lit_at = recording.recorded.size();
    // Ends at a wake-up's check, so every buffer recorded has been compared.
    ASSERT_TRUE(wait_until(
        [&] { return compared >= lit_at + 40 && compared == recording.recorded.size(); }, 20000));
    QObject::disconnect(check);
    qunsetenv("PULSE_SERVER");

    EXPECT_GE(most_a_wake_up, 2u) << "the server never sent several buffers at once";
    EXPECT_EQ(compared, recording.recorded.size());
    EXPECT_GT(highest, 100) << "the tone never showed";
}

INSTANTIATE_TEST_SUITE_P(buffers_a_wake_up, update_rate, ::testing::Values(2u, 3u),
                         [](const ::testing::TestParamInfo<std::uint32_t>& param) {
                             return param.param == 2 ? std::string("rate_20")
                                                     : std::string("rate_13");
                         });

}  // namespace
