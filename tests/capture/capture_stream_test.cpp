#include "capture_stream.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>
#include <ostream>
#include <string>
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

// Stands in for the meter window as the notify object: keeps each returned header until the
// test hands it to the stream, so a test can look between buffers.
class Window : public QObject {
  public:
    bool event(QEvent* e) override {
        if (e->type() == WimDataEvent::type()) {
            arrived.push_back(static_cast<WimDataEvent*>(e)->header);
            return true;
        }
        return QObject::event(e);
    }
    std::deque<WaveHeader*> arrived;
};

struct Peaks {
    int left = 0;
    int right = 0;
};

// Records what the stream asks of the meter window; a close request runs the close query again,
// as the window does.
class RecordingHost final : public CaptureHost {
  public:
    explicit RecordingHost(ScriptedWaveInput& input) : input_(input) {}

    CycleResult run_cycle(CaptureBuffer buffer) override {
        Peaks p;
        for (std::size_t i = 0; i + 3 < buffer.size(); i += 4) {
            p.left = std::max(p.left, std::abs(sample(buffer, i)));
            p.right = std::max(p.right, std::abs(sample(buffer, i + 2)));
        }
        cycles.push_back(p);
        unprepares_at_cycle.push_back(input_.calls(WaveStep::unprepare));
        CycleResult result;
        result.headroom = std::to_string(cycles.size());  // lets show_cycle check it got this one
        return result;
    }
    void show_cycle(const CycleResult& result) override {
        shown.push_back(result.headroom.value_or(""));
        prepares_at_show.push_back(input_.calls(WaveStep::prepare));
    }
    void request_close() override {
        close_answers.push_back(stream != nullptr && stream->close_query());
    }
    void fatal(std::string_view message) override { fatals.emplace_back(message); }

    CaptureStream* stream = nullptr;
    std::vector<Peaks> cycles;
    std::vector<int> unprepares_at_cycle;
    std::vector<std::string> shown;
    std::vector<int> prepares_at_show;
    std::vector<bool> close_answers;
    std::vector<std::string> fatals;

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
        host.stream = &stream;
    }

    // Delivers every posted buffer to the window, then hands them to the stream in order.
    int handle_all() {
        QCoreApplication::sendPostedEvents(&window, WimDataEvent::type());
        int handled = 0;
        while (!window.arrived.empty()) {
            WaveHeader* h = window.arrived.front();
            window.arrived.pop_front();
            stream.on_buffer(h);
            ++handled;
            QCoreApplication::sendPostedEvents(&window, WimDataEvent::type());
        }
        return handled;
    }
    void run_buffers(int n, std::int16_t left = 1000, std::int16_t right = -500) {
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(input.deliver(ScriptedWaveInput::steady(left, right)));
            ASSERT_EQ(handle_all(), 1);
        }
    }

    ScriptedWaveInput input;
    Window window;
    RecordingHost host{input};
    CaptureStream stream{input, host};
};

TEST_F(capture_stream, opens_default_device_with_the_format_and_queues_three_buffers) {
    stream.open_capture(&window);

    const std::vector<WaveStep> expected = {
        WaveStep::query_format, WaveStep::open,    WaveStep::prepare,
        WaveStep::add,          WaveStep::prepare, WaveStep::add,
        WaveStep::prepare,      WaveStep::add,     WaveStep::start};
    EXPECT_EQ(input.log(), expected);
    EXPECT_EQ(input.opened_device(), 0u);
    EXPECT_EQ(input.notify(), &window);
    const WaveFormat& f = input.opened_format();
    EXPECT_EQ(f.format_tag, 1);
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.samples_per_sec, 44100u);
    EXPECT_EQ(f.avg_bytes_per_sec, 176400u);
    EXPECT_EQ(f.block_align, 4);
    EXPECT_EQ(f.bits_per_sample, 16);
    EXPECT_EQ(f.extra_bytes, 0);

    ASSERT_EQ(input.queued(), 3);
    for (const WaveHeader* h : input.queue()) {
        EXPECT_EQ(h->buffer_length, 4400u);
        EXPECT_EQ(h->bytes_recorded, 0u);
        EXPECT_EQ(h->user, 0u);
        EXPECT_EQ(h->loops, 0u);
    }
    EXPECT_TRUE(stream.device_open());
    EXPECT_EQ(stream.outstanding(), 3);
    EXPECT_FALSE(stream.stopping());
    EXPECT_TRUE(host.fatals.empty());
}

TEST_F(capture_stream, a_format_query_failure_other_than_bad_format_is_passed_over) {
    for (MMRESULT code : {MMSYSERR_BADDEVICEID, MMSYSERR_NODRIVER, MMSYSERR_ERROR}) {
        ScriptedWaveInput in;
        RecordingHost h{in};
        CaptureStream s{in, h};
        in.fail(WaveStep::query_format, code);
        s.open_capture(&window);
        EXPECT_TRUE(h.fatals.empty()) << code;
        EXPECT_EQ(in.queued(), 3) << code;
        EXPECT_TRUE(in.started()) << code;
    }
}

// Each checked step, failed once: its message, shown once, and nothing more asked of the device
// (the real window ends the program inside fatal).
struct FailingStep {
    const char* name;
    WaveStep step;
    MMRESULT code;
    int nth;              // which call of the step fails
    int buffers_before;   // buffers returned before the failing step
    int cycles_expected;  // buffers that went through the cycle
    const char* message;
};

void PrintTo(const FailingStep& c, std::ostream* os) { *os << c.name; }

class capture_stream_failure : public capture_stream,
                               public ::testing::WithParamInterface<FailingStep> {};

TEST_P(capture_stream_failure, shows_its_message_and_stops_there) {
    const FailingStep& c = GetParam();
    input.fail(c.step, c.code, c.nth);

    stream.open_capture(&window);
    for (int i = 0; i < c.buffers_before && host.fatals.empty(); ++i) {
        ASSERT_TRUE(input.deliver(ScriptedWaveInput::steady(100, 100)));
        handle_all();
    }

    ASSERT_EQ(host.fatals.size(), 1u);
    EXPECT_EQ(host.fatals[0], c.message);
    EXPECT_EQ(input.log().back(), c.step) << "the device was used after the failure";
    EXPECT_EQ(input.calls(c.step), c.nth);
    EXPECT_EQ(host.cycles.size(), static_cast<std::size_t>(c.cycles_expected));
    EXPECT_TRUE(host.close_answers.empty());

    // The box's own loop keeps delivering buffers: they are freed and nothing else happens.
    const auto calls_before = input.log().size();
    input.reset();
    handle_all();
    EXPECT_EQ(input.log().size(), calls_before + 1);
    EXPECT_EQ(host.fatals.size(), 1u);
    EXPECT_EQ(host.cycles.size(), static_cast<std::size_t>(c.cycles_expected));
}

INSTANTIATE_TEST_SUITE_P(
    steps, capture_stream_failure,
    ::testing::Values(
        FailingStep{"bad_format", WaveStep::query_format, WAVERR_BADFORMAT, 1, 0, 0,
                    "WaveInOpen Error. Your soundcard may not be suitable for this program or "
                    "there may be a hardware problem."},
        FailingStep{"open", WaveStep::open, MMSYSERR_ALLOCATED, 1, 0, 0,
                    "WaveInOpen Error. Soundcard input channel may be in use by another "
                    "program."},
        FailingStep{"first_prepare", WaveStep::prepare, MMSYSERR_ERROR, 1, 0, 0, "InPrepare error"},
        FailingStep{"third_prepare", WaveStep::prepare, MMSYSERR_ERROR, 3, 0, 0, "InPrepare error"},
        FailingStep{"second_add", WaveStep::add, MMSYSERR_ERROR, 2, 0, 0, "Add buffer error"},
        FailingStep{"start", WaveStep::start, MMSYSERR_ERROR, 1, 0, 0, "Start error"},
        FailingStep{"unprepare", WaveStep::unprepare, MMSYSERR_INVALHANDLE, 2, 2, 1,
                    "In-UnPrepare error"},
        FailingStep{"replacement_prepare", WaveStep::prepare, MMSYSERR_INVALHANDLE, 5, 2, 2,
                    "In Prepare error 2"},
        FailingStep{"replacement_add", WaveStep::add, MMSYSERR_INVALHANDLE, 4, 1, 1,
                    "Add buffer error 2"}),
    [](const ::testing::TestParamInfo<FailingStep>& p) { return std::string(p.param.name); });

TEST_F(capture_stream, each_returned_buffer_is_unprepared_analysed_drawn_then_replaced) {
    stream.open_capture(&window);
    ASSERT_TRUE(input.deliver(ScriptedWaveInput::steady(16384, -8192)));
    ASSERT_TRUE(input.deliver(ScriptedWaveInput::steady(-32768, 32767)));
    EXPECT_EQ(input.queued(), 1);
    EXPECT_EQ(handle_all(), 2);

    ASSERT_EQ(host.cycles.size(), 2u);
    EXPECT_EQ(host.cycles[0].left, 16384);
    EXPECT_EQ(host.cycles[0].right, 8192);
    EXPECT_EQ(host.cycles[1].left, 32768);
    EXPECT_EQ(host.cycles[1].right, 32767);
    // Unprepared before its cycle; drawn (with its own result) before the replacement is made.
    EXPECT_EQ(host.unprepares_at_cycle, (std::vector<int>{1, 2}));
    EXPECT_EQ(host.shown, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(host.prepares_at_show, (std::vector<int>{3, 4}));

    EXPECT_EQ(input.queued(), 3);
    EXPECT_EQ(input.calls(WaveStep::add), 5);
    EXPECT_EQ(stream.outstanding(), 3);
    EXPECT_TRUE(host.fatals.empty());
}

TEST_F(capture_stream, the_whole_buffer_is_analysed_whatever_the_recorded_count_says) {
    stream.open_capture(&window);
    std::vector<std::int16_t> samples = ScriptedWaveInput::steady(0, 0);
    samples[2 * 1099] = 20000;  // only the last frame is loud
    samples[2 * 1099 + 1] = -12000;
    ASSERT_TRUE(input.deliver(samples, 0));
    handle_all();
    ASSERT_EQ(host.cycles.size(), 1u);
    EXPECT_EQ(host.cycles[0].left, 20000);
    EXPECT_EQ(host.cycles[0].right, 12000);
}

TEST_F(capture_stream, closing_drains_three_buffers_without_replacing_them) {
    stream.open_capture(&window);
    run_buffers(5);
    const int adds = input.calls(WaveStep::add);

    EXPECT_FALSE(stream.close_query());
    EXPECT_TRUE(stream.stopping());
    EXPECT_EQ(input.calls(WaveStep::reset), 1);
    EXPECT_EQ(input.queued(), 0);
    EXPECT_TRUE(host.close_answers.empty());

    EXPECT_EQ(handle_all(), 3);
    EXPECT_EQ(host.cycles.size(), 8u);
    EXPECT_EQ(host.shown.size(), 8u);
    // Handed back before any data reached them, they read as silence.
    for (std::size_t i = 5; i < 8; ++i) {
        EXPECT_EQ(host.cycles[i].left, 0);
        EXPECT_EQ(host.cycles[i].right, 0);
    }
    EXPECT_EQ(input.calls(WaveStep::add), adds);
    EXPECT_EQ(input.calls(WaveStep::unprepare), 8);
    EXPECT_EQ(input.calls(WaveStep::close), 1);
    EXPECT_FALSE(input.is_open());
    EXPECT_FALSE(stream.device_open());
    EXPECT_EQ(stream.outstanding(), 0);
    // The last buffer asked the window to close again, and this time it may; no second reset.
    EXPECT_EQ(host.close_answers, (std::vector<bool>{true}));
    EXPECT_EQ(input.calls(WaveStep::reset), 1);
    EXPECT_EQ(input.log().back(), WaveStep::close);
}

TEST_F(capture_stream, a_buffer_already_on_its_way_at_close_is_one_of_the_three) {
    stream.open_capture(&window);
    ASSERT_TRUE(input.deliver(ScriptedWaveInput::steady(3000, 3000)));  // posted, not yet handled
    EXPECT_FALSE(stream.close_query());
    EXPECT_EQ(handle_all(), 3);
    ASSERT_EQ(host.cycles.size(), 3u);
    EXPECT_EQ(host.cycles[0].left, 3000);
    EXPECT_EQ(input.calls(WaveStep::add), 3);
    EXPECT_EQ(host.close_answers, (std::vector<bool>{true}));
}

TEST_F(capture_stream, a_second_close_while_draining_resets_again_and_is_refused) {
    stream.open_capture(&window);
    run_buffers(2);
    EXPECT_FALSE(stream.close_query());
    QCoreApplication::sendPostedEvents(&window, WimDataEvent::type());
    ASSERT_EQ(window.arrived.size(), 3u);

    stream.on_buffer(window.arrived.front());
    window.arrived.pop_front();
    EXPECT_FALSE(stream.close_query());
    EXPECT_EQ(input.calls(WaveStep::reset), 2);
    QCoreApplication::sendPostedEvents(&window, WimDataEvent::type());
    EXPECT_EQ(window.arrived.size(), 2u) << "nothing more to hand back";
    EXPECT_TRUE(host.close_answers.empty());

    EXPECT_EQ(handle_all(), 2);
    EXPECT_EQ(host.cycles.size(), 5u);
    EXPECT_EQ(input.calls(WaveStep::add), 5) << "none replaced while draining";
    EXPECT_EQ(host.close_answers, (std::vector<bool>{true}));
    EXPECT_FALSE(input.is_open());
}

TEST_F(capture_stream, with_no_device_ever_opened_the_window_may_close_at_once) {
    EXPECT_TRUE(stream.close_query());
    EXPECT_TRUE(input.log().empty());
}

TEST_F(capture_stream, a_stream_ended_while_running_closes_the_device_and_frees_its_buffers) {
    {
        ScriptedWaveInput in;
        RecordingHost h{in};
        auto s = std::make_unique<CaptureStream>(in, h);
        s->open_capture(&window);
        ASSERT_TRUE(in.deliver(ScriptedWaveInput::steady(1, 1)));  // one on its way
        s.reset();
        EXPECT_FALSE(in.is_open());
        EXPECT_EQ(in.calls(WaveStep::close), 1);
        // Nothing is left to arrive holding a freed buffer; the sanitizer build checks the leak.
        QCoreApplication::sendPostedEvents(&window, WimDataEvent::type());
        EXPECT_TRUE(window.arrived.empty());
    }
}

}  // namespace
}  // namespace orvalis
