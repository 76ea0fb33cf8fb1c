// SPDX-License-Identifier: GPL-3.0-or-later
// The meter model on its own, with no window: over an in-memory key and the scripted capture
// device, what it tells its views and its owner.
#include "meter_model.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <QWidget>
#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "buffer_cycle.h"
#include "memory_store.h"
#include "scripted_wave_input.h"

void PrintTo(const LiveTextFeedback& f, std::ostream* os) {
    *os << "{" << (f.calibration_ok ? "converts" : "fails") << ", \"" << f.headroom << "\", decay "
        << (f.decay_ok ? "converts" : "fails") << "}";
}

namespace model_test {
namespace {

using orvalis::testing::ScriptedWaveInput;
using orvalis::testing::WaveStep;

// The bytes of one buffer as the device fills it: 1100 frames of (left, right), little-endian.
std::array<std::uint8_t, orvalis::kBufferBytes> buffer_of(std::int16_t left, std::int16_t right) {
    std::array<std::uint8_t, orvalis::kBufferBytes> bytes{};
    const std::vector<std::int16_t> samples = ScriptedWaveInput::steady(left, right);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto word = static_cast<std::uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<std::uint8_t>(word & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(word >> 8);
    }
    return bytes;
}

// No window of the program is on screen, and no box waits for an answer.
bool no_window_shown() {
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible()) return false;
    }
    return QApplication::activeModalWidget() == nullptr;
}

class meter_model : public testing::Test {
  protected:
    meter_model() {
        QObject::connect(&model, &MeterModel::feedback_changed,
                         [this](const LiveTextFeedback& f) { told.push_back(f); });
        QObject::connect(&model, &MeterModel::cycle_done,
                         [this](const orvalis::MeterFrame& frame) { frames.push_back(frame); });
    }

    // The program's start as far as the model goes: settings, table, capture.
    void start() {
        ASSERT_TRUE(model.load_settings().ok);
        model.fill_scale_table();
        model.open_capture();
    }

    orvalis::MemoryStore store;
    ScriptedWaveInput input;
    MeterModel model{store, input, ","};
    std::vector<LiveTextFeedback> told;
    std::vector<orvalis::MeterFrame> frames;
};

// A failing step of the capture device reaches the model's owner as a signal with the text for
// the user: the model shows nothing and the program goes on (this test runs to its end).
TEST_F(meter_model, a_capture_failure_is_told_to_the_owner_and_nothing_more) {
    struct Case {
        WaveStep step;
        int nth;  // the call of the step that fails
        int buffers;
        const char* message;
    };
    const Case cases[] = {
        {WaveStep::open, 1, 0,
         "WaveInOpen Error. Soundcard input channel may be in use by another program."},
        {WaveStep::start, 1, 0, "Start error"},
        // three prepares at the opening, the fourth for the first buffer handed back
        {WaveStep::prepare, 4, 1, "In Prepare error 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        orvalis::MemoryStore own_store;
        ScriptedWaveInput own_input;
        own_input.fail(c.step, orvalis::InputResult::in_use, c.nth);
        MeterModel own(own_store, own_input, ".");
        std::vector<QString> said;
        QObject::connect(&own, &MeterModel::capture_error,
                         [&](const QString& message) { said.push_back(message); });
        own.load_settings();
        own.open_capture();
        for (int n = 0; n < c.buffers; ++n) {
            ASSERT_TRUE(own_input.deliver(ScriptedWaveInput::steady(1000, 1000)));
        }
        EXPECT_EQ(said, std::vector<QString>{QString::fromUtf8(c.message)});
        EXPECT_TRUE(no_window_shown());
    }
}

TEST_F(meter_model, a_store_that_cannot_be_read_leaves_the_initial_settings_and_says_why) {
    store.set_string("decay", "7");
    store.fail_next_open("the disk is gone");
    const orvalis::StoreStatus status = model.load_settings();
    EXPECT_FALSE(status.ok);
    EXPECT_EQ(status.reason, "the disk is gone");
    EXPECT_EQ(model.live_decay(), "2") << "the initial decay, not the stored one";
    EXPECT_TRUE(no_window_shown());
}

// The dialog hears of the live texts' conversion when its result changes, whatever the texts
// and buffers in between.
TEST_F(meter_model, the_feedback_is_told_when_it_changes_and_only_then) {
    start();
    ASSERT_EQ(model.live_calibration(), " 0");
    const LiveTextFeedback at_start{true, "-8 dB", true};
    EXPECT_EQ(model.feedback(), at_start);
    told.clear();

    model.set_live_calibration("0");  // another text, the same result
    model.set_live_decay(" 2");
    for (int n = 0; n < 5; ++n) ASSERT_TRUE(input.deliver(ScriptedWaveInput::steady(900, 900)));
    EXPECT_TRUE(told.empty());

    model.set_live_calibration("-20");
    model.set_live_decay("abc");
    model.set_live_decay("xyz");
    model.set_live_calibration("-12,5");
    model.set_live_calibration("-12.5");  // the separator here is ","
    model.set_live_calibration("nope");
    model.restore_live_texts();
    const std::vector<LiveTextFeedback> want = {
        {true, "12 dB", true}, {true, "12 dB", false}, {true, "4,5 dB", false},
        {false, "", false},    {true, "-8 dB", false}, at_start,
    };
    EXPECT_EQ(told, want);
    EXPECT_EQ(model.feedback(), told.back());
}

// The live texts are converted when they change, not at every buffer: each buffer still meters
// with what its texts name, as if both were converted for it.
TEST_F(meter_model, texts_converted_when_they_change_meter_as_if_converted_at_every_buffer) {
    struct Step {
        const char* cal;
        const char* decay;
        std::int16_t left, right;
        bool ms_minus_6db, peak_hold, boost;
    };
    const Step steps[] = {
        {" -12", "2", 30000, -30000, true, false, true},
        {" -12", "2", 0, 0, true, false, true},
        {"-12", " 2", 0, 0, true, false, false},
        {"abc", "$A", 8190, 100, false, false, false},
        {"abc", "$A", 0, 0, false, true, false},
        {"-20", "", 400, 8190, false, true, true},
        {"-8,5", "x", 0, 0, true, true, true},
        {"1e400", "-3", 32767, 32767, true, false, false},
        {".", "0", 0, 0, false, false, true},
        {"+5E-1 ", "2 ", 12000, -12000, true, false, false},
        {" -12", "2", 0, 0, true, false, false},
    };
    start();
    orvalis::ScaleTable table;
    orvalis::fill_scale_table(table);
    orvalis::MeterState reference = model.meter_state();
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.cal) + " / " + step.decay);
        model.set_live_calibration(step.cal);
        model.set_live_decay(step.decay);
        model.settings().ms_minus_6db = step.ms_minus_6db;
        model.settings().peak_hold = step.peak_hold;
        model.set_boost(step.boost);
        frames.clear();
        ASSERT_TRUE(input.deliver(ScriptedWaveInput::steady(step.left, step.right)));
        ASSERT_EQ(frames.size(), 1u);

        const orvalis::Calibration calibration = orvalis::calibrate(step.cal, ",");
        const orvalis::CycleOptions options{
            .mid_side = step.ms_minus_6db ? orvalis::MidSideScale::minus_6db
                                          : orvalis::MidSideScale::minus_3db,
            .meter = {.divisor = calibration.divisor,
                      .decay = orvalis::convert_decay(step.decay).per_buffer,
                      .side_boost = step.boost,
                      .peak_hold = step.peak_hold},
        };
        const auto bytes = buffer_of(step.left, step.right);
        EXPECT_EQ(frames.front(), orvalis::process_buffer(orvalis::CaptureBuffer(bytes), options,
                                                          table, reference));
    }
}

}  // namespace
}  // namespace model_test
