// SPDX-License-Identifier: GPL-3.0-or-later
// The meter model on its own, with no window: over an in-memory key and the scripted capture
// device, what it tells its views and its owner.
#include "meter_model.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QRegularExpression>
#include <QString>
#include <QWidget>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "buffer_cycle.h"
#include "memory_store.h"
#include "meter_tooltip.h"
#include "scripted_source_choice.h"
#include "scripted_wave_input.h"

namespace orvalis {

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

// A quarter of the sample rate sampled 45 degrees off its crest, L's samples at `left` and R's at
// `right`: each frame's sign in turn +, +, -, -; the crest between them 3 dB over the samples.
std::vector<std::int16_t> quarter_rate_sine(std::int16_t left, std::int16_t right) {
    std::vector<std::int16_t> samples;
    for (int f = 0; f < orvalis::kFramesPerBuffer; ++f) {
        const int sign = f % 4 < 2 ? 1 : -1;
        samples.push_back(static_cast<std::int16_t>(sign * left));
        samples.push_back(static_cast<std::int16_t>(sign * right));
    }
    return samples;
}
constexpr std::int16_t kMinus3_5Dbfs = 21904;  // its crest at about -0.5 dBTP
constexpr std::int16_t kMinus9_5Dbfs = 10978;  // its crest at about -6.5 dBTP

// Buffers of a 1 kHz sine on both channels at `dbfs`, without a break in its phase.
class KiloHertzSine {
  public:
    explicit KiloHertzSine(double dbfs) : amplitude_(32768 * std::pow(10.0, dbfs / 20)) {}
    std::vector<std::int16_t> next() {
        std::vector<std::int16_t> samples;
        for (int f = 0; f < orvalis::kFramesPerBuffer; ++f, ++frame_) {
            const double t = static_cast<double>(frame_) / orvalis::kFramesPerSecond;
            const auto v = static_cast<std::int16_t>(
                std::lround(amplitude_ * std::sin(2 * std::numbers::pi * 1000 * t)));
            samples.insert(samples.end(), {v, v});
        }
        return samples;
    }

  private:
    double amplitude_;
    long frame_ = 0;
};

// The numbers of one line of the tooltip ("−∞" as -inf), in the order they stand.
std::vector<double> numbers_in(const QString& line) {
    std::vector<double> values;
    static const QRegularExpression number(QStringLiteral("(\u2212?[0-9]+\\.[0-9]|\u2212\u221e)"));
    for (const auto& m : number.globalMatch(line)) {
        QString v = m.captured(1);
        v.replace(QChar(0x2212), '-');
        values.push_back(v == QStringLiteral("-\u221e") ? -INFINITY : v.toDouble());
    }
    return values;
}

// No window of the program is on screen, and no box waits for an answer.
bool no_window_shown() {
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible()) return false;
    }
    return QApplication::activeModalWidget() == nullptr;
}

class meter_model : public ::testing::Test {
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
            .lamp_true_peaks = std::nullopt,
        };
        const auto bytes = buffer_of(step.left, step.right);
        EXPECT_EQ(frames.front(), orvalis::process_buffer(orvalis::CaptureBuffer(bytes), options,
                                                          table, reference));
    }
}

// With "True peak" on, the lamp reads the true peaks: a sine whose samples stay 2 dB under the
// lamp's threshold and whose crests between them reach over it lights it; with it off it does
// not. The bars stay sample peaks either way.
TEST_F(meter_model, with_true_peak_on_the_lamp_lights_between_the_samples) {
    start();
    const std::vector<std::int16_t> sine = quarter_rate_sine(kMinus3_5Dbfs, kMinus3_5Dbfs);
    for (const bool true_peak : {false, true, false}) {
        SCOPED_TRACE(true_peak ? "true peak" : "sample peak");
        model.settings().true_peak = true_peak;
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(input.deliver(sine));  // the lamp's hold, twice
        frames.clear();
        ASSERT_TRUE(input.deliver(sine));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames.front().lamp,
                  true_peak ? orvalis::LampCommand::light : orvalis::LampCommand::darken);
        const auto held = model.held_peaks_dbfs();
        ASSERT_TRUE(held[orvalis::L]);
        EXPECT_NEAR(*held[orvalis::L], -3.5, 0.2) << "the markers stay sample peaks";
    }
}

// The tooltip's third and fourth lines, "True peak" on or off: the held true peaks in dBTP,
// held as the markers and reset by the same reset, and the momentary and short-term loudness in
// LUFS.
TEST_F(meter_model, the_tooltip_tells_the_held_true_peaks_and_the_loudness) {
    start();
    ASSERT_FALSE(model.settings().true_peak);
    const auto line = [&](int n) { return meter_tooltip(model).section('\n', n, n); };
    const auto near = [](const std::vector<double>& got, const std::vector<double>& want) {
        if (got.size() != want.size()) return false;
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (!(std::abs(got[i] - want[i]) <= 0.1) && got[i] != want[i]) return false;
        }
        return true;
    };
    EXPECT_EQ(line(2), QStringLiteral("True peak L \u2212\u221e  R \u2212\u221e dBTP"));
    EXPECT_EQ(line(3), QStringLiteral("Loudness M \u2212\u221e  S \u2212\u221e LUFS"));

    const std::vector<std::int16_t> sine = quarter_rate_sine(kMinus3_5Dbfs, kMinus9_5Dbfs);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(input.deliver(sine));
    EXPECT_TRUE(line(2).startsWith(QStringLiteral("True peak L "))) << line(2).toStdString();
    EXPECT_TRUE(line(2).endsWith(QStringLiteral(" dBTP")));
    EXPECT_TRUE(near(numbers_in(line(2)), {-0.5, -6.5})) << line(2).toStdString();
    // Held over quieter buffers, as the markers are, until the reset.
    const std::vector<std::int16_t> quiet = quarter_rate_sine(1000, 1000);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(input.deliver(quiet));
    EXPECT_TRUE(near(numbers_in(line(2)), {-0.5, -6.5})) << line(2).toStdString();
    model.settings().true_peak = true;
    EXPECT_TRUE(near(numbers_in(line(2)), {-0.5, -6.5})) << "the same with the setting on";
    model.reset_peaks();
    EXPECT_EQ(line(2), QStringLiteral("True peak L \u2212\u221e  R \u2212\u221e dBTP"));
    ASSERT_TRUE(input.deliver(quiet));
    const double quiet_dbtp = 20 * std::log10(1000 / std::sin(std::numbers::pi / 4) / 32768);
    EXPECT_TRUE(near(numbers_in(line(2)), {quiet_dbtp, quiet_dbtp})) << line(2).toStdString();
    model.settings().ab_captions = true;
    EXPECT_TRUE(line(2).startsWith(QStringLiteral("True peak A "))) << line(2).toStdString();
    EXPECT_TRUE(line(2).contains(QStringLiteral("  B "))) << line(2).toStdString();

    KiloHertzSine tone(-23);
    for (int i = 0; i < 130; ++i) ASSERT_TRUE(input.deliver(tone.next()));  // 3.24 s
    EXPECT_TRUE(line(3).startsWith(QStringLiteral("Loudness M "))) << line(3).toStdString();
    EXPECT_TRUE(line(3).contains(QStringLiteral("  S "))) << line(3).toStdString();
    EXPECT_TRUE(line(3).endsWith(QStringLiteral(" LUFS")));
    EXPECT_TRUE(near(numbers_in(line(3)), {-23.0, -23.0})) << line(3).toStdString();

    // Worked out again every 100 ms of buffers: 6 dB louder, the momentary figure has risen
    // within 4 buffers, and keeps rising at every 4th while its window fills.
    KiloHertzSine louder(-17);
    std::vector<double> momentary;
    for (int i = 0; i < 16; ++i) {
        ASSERT_TRUE(input.deliver(louder.next()));
        momentary.push_back(numbers_in(line(3)).at(0));
    }
    EXPECT_GT(momentary[3], -22.9) << line(3).toStdString();
    for (std::size_t i = 7; i < momentary.size(); i += 4) {
        EXPECT_GT(momentary[i], momentary[i - 4]) << "after buffer " << i;
    }
}

// The programme's figures as the panel reads them: measured from the first buffer, held while
// paused as M and S go on, and started again by the reset, which says so.
TEST_F(meter_model, the_programme_is_measured_paused_and_reset) {
    start();
    int resets = 0;
    QObject::connect(&model, &MeterModel::programme_reset, [&] { ++resets; });
    EXPECT_EQ(model.programme().integrated_lufs, std::nullopt);
    KiloHertzSine tone(-23);
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(input.deliver(tone.next()));  // 5 s
    const orvalis::ProgrammeFigures measured = model.programme();
    ASSERT_TRUE(measured.integrated_lufs);
    EXPECT_NEAR(*measured.integrated_lufs, -23, 0.1);
    ASSERT_TRUE(measured.max_true_peak_dbtp);
    EXPECT_NEAR(*measured.max_true_peak_dbtp, -23, 0.1);
    EXPECT_EQ(measured.frames_measured, 200 * orvalis::kFramesPerBuffer);

    model.set_programme_paused(true);
    KiloHertzSine louder(-13);
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(input.deliver(louder.next()));
    EXPECT_TRUE(model.programme().paused);
    EXPECT_EQ(model.programme().integrated_lufs, measured.integrated_lufs);
    EXPECT_EQ(model.programme().frames_measured, measured.frames_measured);
    ASSERT_TRUE(model.loudness().short_term);
    EXPECT_NEAR(*model.loudness().short_term, -13, 0.1) << "S goes on";
    model.set_programme_paused(false);
    ASSERT_TRUE(input.deliver(louder.next()));
    EXPECT_EQ(model.programme().frames_measured, 201 * orvalis::kFramesPerBuffer);

    EXPECT_EQ(resets, 0);
    model.reset_programme();
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(model.programme().integrated_lufs, std::nullopt);
    EXPECT_EQ(model.programme().max_true_peak_dbtp, std::nullopt);
    EXPECT_EQ(model.programme().frames_measured, 0);
    EXPECT_TRUE(model.loudness().short_term) << "the loudness windows go on";
    EXPECT_TRUE(model.held_true_peaks_dbtp()[0]) << "and so do the held peaks";
}

// Another source is another sound: a pick in the dialog, or the default the device follows
// moving to another source, starts the programme, the loudness windows and the held peaks
// again. What the server offers changing otherwise, or its first answer, does not.
TEST_F(meter_model, another_source_starts_every_measure_again) {
    orvalis::testing::ScriptedSourceChoice sources;
    orvalis::ServerSources offered;
    offered.sources = {{"card.input", "Card", true, "", "", ""},
                       {"usb.input", "USB", false, "", "", ""}};
    offered.default_source = "card.input";
    model.set_source_choice(&sources);
    start();
    int resets = 0;
    QObject::connect(&model, &MeterModel::programme_reset, [&] { ++resets; });
    KiloHertzSine tone(-20);
    const auto measure_a_while = [&] {
        for (int i = 0; i < 40; ++i) ASSERT_TRUE(input.deliver(tone.next()));
        ASSERT_TRUE(model.programme().integrated_lufs);
        ASSERT_TRUE(model.loudness().momentary);
        ASSERT_TRUE(model.held_true_peaks_dbtp()[0]);
        ASSERT_TRUE(model.held_peaks_dbfs()[orvalis::L]);
    };
    const auto all_started_again = [&] {
        return !model.programme().integrated_lufs && model.programme().frames_measured == 0 &&
               !model.loudness().momentary && !model.loudness().short_term &&
               !model.held_true_peaks_dbtp()[0] && !model.held_peaks_dbfs()[orvalis::L];
    };
    sources.offer(offered);  // the first answer
    measure_a_while();
    offered.sources.push_back({"app:Player", "a song", false, "", "card.output", "Card"});
    sources.offer(offered);  // more offered, the same default
    EXPECT_EQ(resets, 0);
    EXPECT_FALSE(all_started_again());

    offered.default_source = "usb.input";
    sources.offer(offered);
    EXPECT_EQ(resets, 1) << "the default moved";
    EXPECT_TRUE(all_started_again());
    measure_a_while();

    model.pick_source("card.input");
    EXPECT_EQ(resets, 2) << "a pick";
    EXPECT_TRUE(all_started_again());
    measure_a_while();
    model.pick_source("card.input");
    offered.default_source = "card.input";
    sources.offer(offered);
    EXPECT_EQ(resets, 2) << "the same source again, and a default no longer followed";
}

}  // namespace
}  // namespace model_test

}  // namespace orvalis
