// SPDX-License-Identifier: GPL-3.0-or-later
// The sound-server input against the test session's PulseAudio daemon: its default source is the
// monitor of the null sink that the tones are played into.
#include "pulse_wave_input.h"

#include <gtest/gtest.h>
#include <pulse/context.h>
#include <pulse/stream.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "pulse_connection.h"
#include "pulse_test_support.h"
#include "qt_pulse_mainloop.h"
#include "wait.h"

namespace orvalis {
namespace {

using namespace orvalis::testing;

QString test_sink() {
    const QByteArray sink = qgetenv("ORVALIS_TEST_SINK");
    return sink.isEmpty() ? QString("meter") : QString::fromUtf8(sink);
}

class pulse_capture : public ::testing::Test {
  protected:
    void SetUp() override {
        test_app();
        if (qgetenv("PULSE_SERVER").isEmpty()) {
            GTEST_SKIP() << "needs the test session's sound server (tests/env/desktop-session.sh)";
        }
        ASSERT_TRUE(folder.isValid());
    }
    // Opens and starts the device with `buffers` queued.
    void start(std::vector<TestBuffer>& buffers) {
        ASSERT_EQ(input->open(0, WaveFormat{}, sink), InputResult::ok);
        for (TestBuffer& b : buffers) {
            ASSERT_EQ(input->prepare(&b.buffer), InputResult::ok);
            ASSERT_EQ(input->add(&b.buffer), InputResult::ok);
        }
        ASSERT_EQ(input->start(), InputResult::ok);
    }
    // Puts a returned buffer back at the end of the queue, as the capture stream would.
    void requeue(WaveBuffer* h) {
        ASSERT_EQ(input->unprepare(h), InputResult::ok);
        ASSERT_EQ(input->prepare(h), InputResult::ok);
        ASSERT_EQ(input->add(h), InputResult::ok);
    }
    // Resets a device with every one of `buffers` queued and waits until all have come back.
    void reset_and_take_back(std::vector<TestBuffer>& buffers) {
        ASSERT_EQ(input->reset(), InputResult::ok);
        ASSERT_TRUE(wait_until([&] { return returned.size() >= buffers.size(); }));
        ASSERT_EQ(returned.size(), buffers.size());
        for (TestBuffer& b : buffers) {
            EXPECT_NE(std::find(returned.begin(), returned.end(), &b.buffer), returned.end());
            EXPECT_EQ(b.buffer.state, BufferState::done);
        }
        returned.clear();
    }
    // Queues a fresh buffer on `device`, starts it and waits until the server's data has filled
    // the buffer and it came back: whatever the device wrongly handed back before that, from the
    // event loop or from capture, is in `returned` by then, ahead of it.
    void take_one_fresh_buffer(WaveInput& device) {
        ASSERT_EQ(device.prepare(&fresh.buffer), InputResult::ok);
        ASSERT_EQ(device.add(&fresh.buffer), InputResult::ok);
        ASSERT_EQ(device.start(), InputResult::ok);
        ASSERT_TRUE(wait_until([&] {
            return std::find(returned.begin(), returned.end(), &fresh.buffer) != returned.end();
        }));
        EXPECT_EQ(fresh.buffer.bytes_recorded, kBufferBytes);
    }

    QTemporaryDir folder;
    std::unique_ptr<WaveInput> input = make_pulse_wave_input();
    std::deque<WaveBuffer*> returned;
    BufferSink sink{[this](WaveBuffer* h) { returned.push_back(h); }};
    TestBuffer fresh;
};

// A record stream of the test's own on the same input as the device: the frames it receives
// tell how much the server has captured, whatever the device does meanwhile.
class InputCounter {
  public:
    InputCounter() {
        context_ = connect_ready_context(loop_.api(), "orvalis-test-input-counter");
        if (context_ == nullptr) return;
        stream_ = pa_stream_new(context_, "input counter", &kRecordSpec, nullptr);
        if (stream_ == nullptr) return;
        // The device's own fragments: the input's pace stays as it was.
        const pa_buffer_attr attr = record_attributes(1);
        pa_stream_set_read_callback(stream_, &InputCounter::on_readable, this);
        pa_stream_connect_record(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY);
    }
    ~InputCounter() {
        if (stream_ != nullptr) {
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        if (context_ != nullptr) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
    }
    InputCounter(const InputCounter&) = delete;
    InputCounter& operator=(const InputCounter&) = delete;

    // True once it has received data.
    bool wait_recording() {
        return stream_ != nullptr && wait_until([&] { return frames_ > 0; });
    }
    std::uint64_t frames() const { return frames_; }

  private:
    static void on_readable(pa_stream* s, std::size_t, void* self) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        while (pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) {
            static_cast<InputCounter*>(self)->frames_ += bytes / 4;  // a hole counts as well
            pa_stream_drop(s);
        }
    }

    QtPulseMainloop loop_;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::uint64_t frames_ = 0;
};

// How regularly the buffers come is measured by bench/pulse_buffer_pace.
TEST_F(pulse_capture, a_tone_gives_its_peaks_in_full_buffers) {
    const QString tone = make_tone(folder.path(), -6, -12, 30);
    ASSERT_FALSE(tone.isEmpty());
    // The player's default latency: the meter's own fragment size must set the pace.
    Player player(tone, test_sink(), false, {}, 0);
    ASSERT_TRUE(player.wait_playing());

    EXPECT_EQ(input->query_format(0, WaveFormat{}), InputResult::ok);
    std::vector<TestBuffer> buffers(3);
    start(buffers);

    // The stream is named after the program, with its icon, and in no media role: the server
    // would keep a move of it under the role, for every recorder in that role.
    const QString outputs = pactl({"list", "source-outputs"});
    EXPECT_TRUE(outputs.contains("application.name = \"Orvalis\"")) << outputs.toStdString();
    EXPECT_TRUE(outputs.contains("application.icon_name = \"orvalis\"")) << outputs.toStdString();
    EXPECT_FALSE(outputs.contains("media.role")) << outputs.toStdString();

    constexpr int kSkip = 20;  // the tone reaching the monitor, the sink leaving its long blocks
    constexpr int kMeasured = 120;
    int seen = 0;
    std::vector<std::pair<int, int>> peaks;
    ASSERT_TRUE(wait_until(
        [&] {
            while (!returned.empty()) {
                WaveBuffer* h = returned.front();
                returned.pop_front();
                EXPECT_EQ(h->bytes_recorded, kBufferBytes);
                EXPECT_EQ(h->state, BufferState::done);
                if (seen++ >= kSkip) {
                    int l = 0, r = 0;
                    const auto s = samples_of(*h, h->buffer_length);
                    for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
                        l = std::max(l, std::abs(int{s[i]}));
                        r = std::max(r, std::abs(int{s[i + 1]}));
                    }
                    peaks.emplace_back(l, r);
                }
                requeue(h);
            }
            return seen >= kSkip + kMeasured;
        },
        60000));

    for (const auto& [l, r] : peaks) {
        EXPECT_NEAR(l, 16384, 164);
        EXPECT_NEAR(r, 8192, 82);
    }
    reset_and_take_back(buffers);
    EXPECT_EQ(input->close(), InputResult::ok);
}

// Frames of the counter signal, checked as one unbroken run once it has begun.
class CounterCheck {
  public:
    void add(const std::vector<std::int16_t>& s) {
        for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
            const int l = s[i];
            if (!last_) {
                if (l == 0) {
                    continue;  // silence before the player's data reaches the monitor
                }
                last_ = l;
                ++frames_;
                continue;
            }
            if (l != *last_ % 30000 + 1 || s[i + 1] != -l) {
                ++breaks_;
            }
            last_ = l;
            ++frames_;
        }
    }
    long frames() const { return frames_; }
    int breaks() const { return breaks_; }

  private:
    std::optional<int> last_;
    long frames_ = 0;
    int breaks_ = 0;
};

TEST_F(pulse_capture, data_waits_for_the_next_buffer_while_none_is_queued) {
    const QString counter = make_counter(folder.path(), 30);
    ASSERT_FALSE(counter.isEmpty());
    Player player(counter, test_sink(), true);
    ASSERT_TRUE(player.wait_playing());

    InputCounter server_side;
    ASSERT_TRUE(server_side.wait_recording());

    std::vector<TestBuffer> buffers(3);
    start(buffers);
    CounterCheck check;
    const auto take = [&](bool queue_again) {
        while (!returned.empty()) {
            WaveBuffer* h = returned.front();
            returned.pop_front();
            check.add(samples_of(*h, h->bytes_recorded));
            if (queue_again) {
                requeue(h);
            }
        }
    };

    // Running until the counter has started.
    ASSERT_TRUE(wait_until([&] {
        take(true);
        return check.frames() > kFramesPerSecond / 4;
    }));
    // A stalled UI thread: every buffer comes back, and none is queued again until the server has
    // captured 1.5 s more (as the test's own stream on the input counts it), all of which has to
    // wait for a buffer meanwhile.
    std::vector<WaveBuffer*> parked;
    const auto park = [&] {
        while (!returned.empty()) {
            parked.push_back(returned.front());
            check.add(samples_of(*returned.front(), returned.front()->bytes_recorded));
            returned.pop_front();
        }
    };
    ASSERT_TRUE(wait_until([&] {
        park();
        return parked.size() == 3;
    }));
    constexpr std::uint64_t kStalled = kFramesPerSecond * 3 / 2;
    const std::uint64_t stall_start = server_side.frames();
    ASSERT_TRUE(wait_until(
        [&] {
            park();
            return server_side.frames() >= stall_start + kStalled;
        },
        60000));
    ASSERT_EQ(parked.size(), 3u);
    const long before = check.frames();
    for (WaveBuffer* h : parked) {
        requeue(h);
    }
    // What the server captured meanwhile comes first, then capture goes on unbroken.
    ASSERT_TRUE(wait_until(
        [&] {
            take(true);
            return check.frames() > before + static_cast<long>(kStalled) + kFramesPerSecond / 2;
        },
        60000));
    EXPECT_EQ(check.breaks(), 0);

    reset_and_take_back(buffers);
    EXPECT_EQ(input->close(), InputResult::ok);
}

TEST_F(pulse_capture, reset_hands_back_every_queued_buffer_the_partly_filled_one_first) {
    const QString counter = make_counter(folder.path(), 30);
    ASSERT_FALSE(counter.isEmpty());
    Player player(counter, test_sink(), true);
    ASSERT_TRUE(player.wait_playing());

    // A long first buffer that the device is bound to be part way through at the reset.
    std::vector<TestBuffer> buffers;
    buffers.emplace_back(kBytesPerSecond * 10);
    buffers.emplace_back();
    buffers.emplace_back();
    for (TestBuffer& b : buffers) {
        std::fill(b.bytes.begin(), b.bytes.end(), std::uint8_t{0x7F});
    }
    start(buffers);
    const auto first = [&] { return buffers[0].bytes[0] != 0x7F || buffers[0].bytes[1] != 0x7F; };
    ASSERT_TRUE(wait_until(first));
    ASSERT_TRUE(returned.empty());

    ASSERT_EQ(input->reset(), InputResult::ok);
    EXPECT_TRUE(returned.empty()) << "handed back from inside reset, not from the event loop";
    ASSERT_TRUE(wait_until([&] { return returned.size() >= 3; }));
    ASSERT_EQ(returned.size(), 3u);
    EXPECT_EQ(returned[0], &buffers[0].buffer);
    EXPECT_EQ(returned[1], &buffers[1].buffer);
    EXPECT_EQ(returned[2], &buffers[2].buffer);
    EXPECT_GT(buffers[0].buffer.bytes_recorded, 0u);
    EXPECT_LT(buffers[0].buffer.bytes_recorded, buffers[0].buffer.buffer_length);
    EXPECT_EQ(buffers[0].buffer.bytes_recorded % 4, 0u) << "whole frames only";
    EXPECT_EQ(buffers[1].buffer.bytes_recorded, 0u);
    EXPECT_EQ(buffers[2].buffer.bytes_recorded, 0u);
    for (const TestBuffer& b : buffers) {
        EXPECT_EQ(b.buffer.state, BufferState::done);
    }
    // Nothing more after the reset: started again, a fresh buffer is the first to come back.
    returned.clear();
    take_one_fresh_buffer(*input);
    EXPECT_EQ(returned.size(), 1u);
    EXPECT_EQ(returned.front(), &fresh.buffer);
    returned.clear();
    EXPECT_EQ(input->close(), InputResult::ok);
}

TEST_F(pulse_capture, checks_its_steps_like_the_platform_device) {
    TestBuffer b;
    EXPECT_EQ(input->prepare(&b.buffer), InputResult::not_open) << "not open";
    EXPECT_EQ(input->open(1, WaveFormat{}, sink), InputResult::bad_device);
    WaveFormat mono;
    mono.channels = 1;
    EXPECT_EQ(input->query_format(0, mono), InputResult::bad_format);
    EXPECT_EQ(input->open(0, mono, sink), InputResult::bad_format);

    ASSERT_EQ(input->open(0, WaveFormat{}, sink), InputResult::ok);
    EXPECT_EQ(input->open(0, WaveFormat{}, sink), InputResult::in_use);
    EXPECT_EQ(input->add(&b.buffer), InputResult::unprepared);
    ASSERT_EQ(input->prepare(&b.buffer), InputResult::ok);
    ASSERT_EQ(input->add(&b.buffer), InputResult::ok);
    EXPECT_EQ(input->unprepare(&b.buffer), InputResult::still_queued);
    EXPECT_EQ(input->close(), InputResult::still_queued);
    ASSERT_EQ(input->reset(), InputResult::ok);
    EXPECT_EQ(input->unprepare(&b.buffer), InputResult::ok);
    EXPECT_EQ(input->close(), InputResult::ok);
    // What the reset had not handed back yet goes with the closed device: another device's
    // buffer, filled by the server, is the only one that comes.
    const std::unique_ptr<WaveInput> other = make_pulse_wave_input();
    ASSERT_EQ(other->open(0, WaveFormat{}, sink), InputResult::ok);
    take_one_fresh_buffer(*other);
    EXPECT_EQ(returned.size(), 1u);
    EXPECT_EQ(returned.front(), &fresh.buffer);
    EXPECT_EQ(other->close(), InputResult::ok);
    // Opens again after a close.
    EXPECT_EQ(input->open(0, WaveFormat{}, sink), InputResult::ok);
    EXPECT_EQ(input->close(), InputResult::ok);
}

}  // namespace
}  // namespace orvalis
