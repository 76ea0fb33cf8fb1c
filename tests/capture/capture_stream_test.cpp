// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture_stream.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "scripted_wave_input.h"

namespace orvalis {
namespace {

using testing::ScriptedWaveInput;
using testing::WaveStep;

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "capture_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

struct Peaks {
    int left = 0;
    int right = 0;
};

// Stands in for the meter: records each buffer it is given and what had been asked of the device
// at that moment; when the drain is over it runs the close query again, as the window does.
class RecordingConsumer final : public BufferConsumer {
  public:
    explicit RecordingConsumer(ScriptedWaveInput& input) : input_(input) {}

    void consume(CaptureBuffer buffer) override {
        Peaks p;
        for (std::size_t i = 0; i + 3 < buffer.size(); i += 4) {
            p.left = std::max(p.left, std::abs(sample(buffer, i)));
            p.right = std::max(p.right, std::abs(sample(buffer, i + 2)));
        }
        peaks.push_back(p);
        buffers.push_back(buffer.data());
        unprepares_at_consume.push_back(input_.calls(WaveStep::unprepare));
        prepares_at_consume.push_back(input_.calls(WaveStep::prepare));
        if (during_consume) during_consume();
    }
    void capture_closed() override {
        close_answers.push_back(stream != nullptr && stream->close_query());
    }
    void capture_failed(std::string_view message) override { failures.emplace_back(message); }

    CaptureStream* stream = nullptr;
    std::function<void()> during_consume;  // a test's own step, run at the end of consume
    std::vector<Peaks> peaks;
    std::vector<const std::uint8_t*> buffers;  // which pool buffer each one was
    std::vector<int> unprepares_at_consume;
    std::vector<int> prepares_at_consume;
    std::vector<bool> close_answers;
    std::vector<std::string> failures;

  private:
    static int sample(CaptureBuffer b, std::size_t at) {
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)));
    }
    ScriptedWaveInput& input_;
};

class capture_stream : public ::testing::Test {
  protected:
    capture_stream() {
        app();
        consumer.stream = &stream;
    }

    // Lets the event loop's queued hand-backs (what a reset gave back) reach the stream; the
    // number of buffers the consumer was given meanwhile.
    int hand_back_queued() {
        const std::size_t before = consumer.peaks.size();
        std::size_t seen = before;
        do {
            seen = consumer.peaks.size();
            QCoreApplication::sendPostedEvents();
        } while (consumer.peaks.size() != seen);
        return static_cast<int>(consumer.peaks.size() - before);
    }
    void run_buffers(int n, std::int16_t left = 1000, std::int16_t right = -500) {
        for (int i = 0; i < n; ++i) {
            const std::size_t before = consumer.peaks.size();
            ASSERT_TRUE(input.deliver(ScriptedWaveInput::steady(left, right)));
            ASSERT_EQ(consumer.peaks.size(), before + 1);
        }
    }

    ScriptedWaveInput input;
    RecordingConsumer consumer{input};
    CaptureStream stream{input, consumer};
};

TEST_F(capture_stream, opens_the_default_device_and_queues_three_buffers) {
    stream.open_capture();

    const std::vector<WaveStep> expected = {
        WaveStep::query_format, WaveStep::open,    WaveStep::prepare,
        WaveStep::add,          WaveStep::prepare, WaveStep::add,
        WaveStep::prepare,      WaveStep::add,     WaveStep::start};
    EXPECT_EQ(input.log(), expected);
    EXPECT_EQ(input.opened_device(), 0u);
    EXPECT_NE(input.client(), nullptr);
    ASSERT_EQ(input.queued(), 3);
    std::set<const std::uint8_t*> distinct;
    for (const WaveBuffer* h : input.queue()) {
        EXPECT_EQ(h->buffer_length, 4400u);
        EXPECT_EQ(h->bytes_recorded, 0u);
        distinct.insert(h->data);
    }
    EXPECT_EQ(distinct.size(), 3u) << "three buffers of their own";
    EXPECT_TRUE(stream.device_open());
    EXPECT_EQ(stream.outstanding(), 3);
    EXPECT_FALSE(stream.stopping());
    EXPECT_TRUE(consumer.failures.empty());
}

TEST_F(capture_stream, a_format_query_failure_other_than_bad_format_is_passed_over) {
    for (InputResult code : {InputResult::bad_device, InputResult::no_server, InputResult::error}) {
        ScriptedWaveInput in;
        RecordingConsumer c{in};
        CaptureStream s{in, c};
        in.fail(WaveStep::query_format, code);
        s.open_capture();
        const auto shown = static_cast<unsigned>(code);
        EXPECT_TRUE(c.failures.empty()) << shown;
        EXPECT_EQ(in.queued(), 3) << shown;
        EXPECT_TRUE(in.started()) << shown;
    }
}

// Each checked step, failed once: its message, shown once, and nothing more asked of the device
// (the real program ends behind the message box).
struct FailingStep {
    const char* name;
    WaveStep step;
    InputResult code;
    int nth;                // which call of the step fails
    int buffers_before;     // buffers returned before the failing step
    int consumed_expected;  // buffers that reached the consumer
    const char* message;
};

void PrintTo(const FailingStep& c, std::ostream* os) { *os << c.name; }

class capture_stream_failure : public capture_stream,
                               public ::testing::WithParamInterface<FailingStep> {};

TEST_P(capture_stream_failure, shows_its_message_and_stops_there) {
    const FailingStep& c = GetParam();
    input.fail(c.step, c.code, c.nth);

    stream.open_capture();
    for (int i = 0; i < c.buffers_before && consumer.failures.empty(); ++i) {
        ASSERT_TRUE(input.deliver(ScriptedWaveInput::steady(100, 100)));
    }

    ASSERT_EQ(consumer.failures.size(), 1u);
    EXPECT_EQ(consumer.failures[0], c.message);
    EXPECT_EQ(input.log().back(), c.step) << "the device was used after the failure";
    EXPECT_EQ(input.calls(c.step), c.nth);
    EXPECT_EQ(consumer.peaks.size(), static_cast<std::size_t>(c.consumed_expected));
    EXPECT_TRUE(consumer.close_answers.empty());

    // The box's own loop keeps handing buffers back: they are kept and nothing else happens.
    const auto calls_before = input.log().size();
    input.reset();
    EXPECT_EQ(hand_back_queued(), 0);
    EXPECT_EQ(input.log().size(), calls_before + 1);
    EXPECT_EQ(consumer.failures.size(), 1u);
    EXPECT_TRUE(consumer.close_answers.empty());
}

INSTANTIATE_TEST_SUITE_P(
    steps, capture_stream_failure,
    ::testing::Values(
        FailingStep{"bad_format", WaveStep::query_format, InputResult::bad_format, 1, 0, 0,
                    "WaveInOpen Error. Your soundcard may not be suitable for this program or "
                    "there may be a hardware problem."},
        FailingStep{"open", WaveStep::open, InputResult::in_use, 1, 0, 0,
                    "WaveInOpen Error. Soundcard input channel may be in use by another "
                    "program."},
        FailingStep{"first_prepare", WaveStep::prepare, InputResult::error, 1, 0, 0,
                    "InPrepare error"},
        FailingStep{"third_prepare", WaveStep::prepare, InputResult::error, 3, 0, 0,
                    "InPrepare error"},
        FailingStep{"second_add", WaveStep::add, InputResult::error, 2, 0, 0, "Add buffer error"},
        FailingStep{"start", WaveStep::start, InputResult::error, 1, 0, 0, "Start error"},
        FailingStep{"unprepare", WaveStep::unprepare, InputResult::not_open, 2, 2, 1,
                    "In-UnPrepare error"},
        FailingStep{"replacement_prepare", WaveStep::prepare, InputResult::not_open, 5, 2, 2,
                    "In Prepare error 2"},
        FailingStep{"replacement_add", WaveStep::add, InputResult::not_open, 4, 1, 1,
                    "Add buffer error 2"}),
    [](const ::testing::TestParamInfo<FailingStep>& p) { return std::string(p.param.name); });

TEST_F(capture_stream, each_filled_buffer_is_unprepared_consumed_then_replaced) {
    stream.open_capture();
    ASSERT_TRUE(input.deliver(ScriptedWaveInput::steady(16384, -8192)));
    // Handed over as it was filled: consumed and already queued again.
    ASSERT_EQ(consumer.peaks.size(), 1u);
    EXPECT_EQ(input.queued(), 3);
    ASSERT_TRUE(input.deliver(ScriptedWaveInput::steady(-32768, 32767)));

    ASSERT_EQ(consumer.peaks.size(), 2u);
    EXPECT_EQ(consumer.peaks[0].left, 16384);
    EXPECT_EQ(consumer.peaks[0].right, 8192);
    EXPECT_EQ(consumer.peaks[1].left, 32768);
    EXPECT_EQ(consumer.peaks[1].right, 32767);
    // Unprepared before it is consumed; its replacement prepared only after.
    EXPECT_EQ(consumer.unprepares_at_consume, (std::vector<int>{1, 2}));
    EXPECT_EQ(consumer.prepares_at_consume, (std::vector<int>{3, 4}));
    // The one that came back is the one that goes out again, at the end of the queue.
    EXPECT_EQ(input.queue().back()->data, consumer.buffers[1]);

    EXPECT_EQ(input.queued(), 3);
    EXPECT_EQ(input.calls(WaveStep::prepare), 5);
    EXPECT_EQ(input.calls(WaveStep::add), 5);
    EXPECT_EQ(stream.outstanding(), 3);
    EXPECT_EQ(hand_back_queued(), 0) << "nothing waits in the event loop";
    EXPECT_TRUE(consumer.failures.empty());
}

TEST_F(capture_stream, the_whole_buffer_is_analysed_whatever_the_recorded_count_says) {
    stream.open_capture();
    std::vector<std::int16_t> samples = ScriptedWaveInput::steady(0, 0);
    samples[2 * 1099] = 20000;  // only the last frame is loud
    samples[2 * 1099 + 1] = -12000;
    ASSERT_TRUE(input.deliver(samples, 0));
    ASSERT_EQ(consumer.peaks.size(), 1u);
    EXPECT_EQ(consumer.peaks[0].left, 20000);
    EXPECT_EQ(consumer.peaks[0].right, 12000);
}

TEST_F(capture_stream, closing_drains_three_buffers_without_replacing_them) {
    stream.open_capture();
    run_buffers(5, 30000, -30000);  // every buffer of the pool has held loud samples
    const std::set<const std::uint8_t*> loud(consumer.buffers.begin(), consumer.buffers.end());
    ASSERT_EQ(loud.size(), 3u);
    const int adds = input.calls(WaveStep::add);

    EXPECT_FALSE(stream.close_query());
    EXPECT_TRUE(stream.stopping());
    EXPECT_EQ(input.calls(WaveStep::reset), 1);
    EXPECT_EQ(input.queued(), 0);
    EXPECT_EQ(consumer.peaks.size(), 5u) << "nothing handed back from inside the close query";
    EXPECT_TRUE(consumer.close_answers.empty());

    EXPECT_EQ(hand_back_queued(), 3);
    ASSERT_EQ(consumer.peaks.size(), 8u);
    // Handed back before any data reached them, they read as silence, not as what they held.
    for (std::size_t i = 5; i < 8; ++i) {
        EXPECT_EQ(consumer.peaks[i].left, 0) << i;
        EXPECT_EQ(consumer.peaks[i].right, 0) << i;
        EXPECT_EQ(loud.count(consumer.buffers[i]), 1u) << i;
    }
    EXPECT_EQ(input.calls(WaveStep::add), adds);
    EXPECT_EQ(input.calls(WaveStep::unprepare), 8);
    EXPECT_EQ(input.calls(WaveStep::close), 1);
    EXPECT_FALSE(input.is_open());
    EXPECT_FALSE(stream.device_open());
    EXPECT_EQ(stream.outstanding(), 0);
    // The last buffer told the consumer, whose close query now gets a yes; no second reset.
    EXPECT_EQ(consumer.close_answers, (std::vector<bool>{true}));
    EXPECT_EQ(input.calls(WaveStep::reset), 1);
    EXPECT_EQ(input.log().back(), WaveStep::close);
    EXPECT_TRUE(consumer.failures.empty());
}

TEST_F(capture_stream, a_buffer_filled_before_the_close_is_replaced_then_the_close_drains_three) {
    stream.open_capture();
    ASSERT_TRUE(input.deliver(ScriptedWaveInput::steady(3000, 3000)));
    ASSERT_EQ(consumer.peaks.size(), 1u);
    EXPECT_EQ(input.calls(WaveStep::add), 4) << "replaced before the close";

    EXPECT_FALSE(stream.close_query());
    EXPECT_EQ(hand_back_queued(), 3);
    ASSERT_EQ(consumer.peaks.size(), 4u);
    EXPECT_EQ(consumer.peaks[0].left, 3000);
    EXPECT_EQ(consumer.peaks[1].left, 0);
    EXPECT_EQ(input.calls(WaveStep::add), 4);
    EXPECT_EQ(consumer.close_answers, (std::vector<bool>{true}));
    EXPECT_FALSE(input.is_open());
}

TEST_F(capture_stream, a_second_close_while_draining_resets_again_and_is_refused) {
    stream.open_capture();
    run_buffers(2);
    EXPECT_FALSE(stream.close_query());

    // The second close comes while the first drained buffer is being consumed.
    std::vector<bool> second_answers;
    int queued_at_second = -1;
    consumer.during_consume = [&] {
        if (consumer.peaks.size() == 3) {
            queued_at_second = input.queued();
            second_answers.push_back(stream.close_query());
        }
    };
    EXPECT_EQ(hand_back_queued(), 3) << "the second reset had nothing more to hand back";
    EXPECT_EQ(second_answers, (std::vector<bool>{false}));
    EXPECT_EQ(queued_at_second, 0);
    EXPECT_EQ(input.calls(WaveStep::reset), 2);

    EXPECT_EQ(consumer.peaks.size(), 5u);
    EXPECT_EQ(input.calls(WaveStep::add), 5) << "none replaced while draining";
    EXPECT_EQ(consumer.close_answers, (std::vector<bool>{true}));
    EXPECT_FALSE(input.is_open());
    EXPECT_TRUE(consumer.failures.empty());
}

TEST_F(capture_stream, with_no_device_ever_opened_the_close_is_granted_at_once) {
    EXPECT_TRUE(stream.close_query());
    EXPECT_TRUE(input.log().empty());
    EXPECT_EQ(hand_back_queued(), 0);
    EXPECT_TRUE(consumer.close_answers.empty());
}

TEST_F(capture_stream, a_stream_ended_while_running_closes_the_device_and_nothing_arrives_after) {
    ScriptedWaveInput in;
    RecordingConsumer c{in};
    auto s = std::make_unique<CaptureStream>(in, c);
    s->open_capture();
    ASSERT_TRUE(in.deliver(ScriptedWaveInput::steady(1, 1)));
    s.reset();
    EXPECT_FALSE(in.is_open());
    EXPECT_EQ(in.calls(WaveStep::reset), 1);
    EXPECT_EQ(in.calls(WaveStep::close), 1);
    // What the reset gave back went with the closed device: nothing reaches the freed stream
    // (the sanitizer build would see it).
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(c.peaks.size(), 1u);
    EXPECT_TRUE(c.close_answers.empty());
    EXPECT_TRUE(c.failures.empty());
}

}  // namespace
}  // namespace orvalis
