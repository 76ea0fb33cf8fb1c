// The sound-server input against the test session's PulseAudio daemon: its default source is the
// monitor of the null sink that the tones are played into.
#include "pulse_wave_input.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "pulse_test_support.h"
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
        ASSERT_EQ(input->open(0, WaveFormat{}, sink), MMSYSERR_NOERROR);
        for (TestBuffer& b : buffers) {
            ASSERT_EQ(input->prepare(&b.header), MMSYSERR_NOERROR);
            ASSERT_EQ(input->add(&b.header), MMSYSERR_NOERROR);
        }
        ASSERT_EQ(input->start(), MMSYSERR_NOERROR);
    }
    // Puts a returned buffer back at the end of the queue, as the capture stream would.
    void requeue(WaveHeader* h) {
        ASSERT_EQ(input->unprepare(h), MMSYSERR_NOERROR);
        ASSERT_EQ(input->prepare(h), MMSYSERR_NOERROR);
        ASSERT_EQ(input->add(h), MMSYSERR_NOERROR);
    }

    QTemporaryDir folder;
    std::unique_ptr<WaveInput> input = make_pulse_wave_input();
    std::deque<WaveHeader*> returned;
    std::vector<qint64> arrival_ms;
    QElapsedTimer clock;
    BufferSink sink{[this](WaveHeader* h) {
        returned.push_back(h);
        arrival_ms.push_back(clock.elapsed());
    }};
};

TEST_F(pulse_capture, a_tone_gives_its_peaks_in_full_buffers_every_24_9_ms) {
    const QString tone = make_tone(folder.path(), -6, -12, 30);
    ASSERT_FALSE(tone.isEmpty());
    // The player's default latency: the meter's own fragment size must set the pace.
    Player player(tone, test_sink(), false, {}, 0);
    ASSERT_TRUE(player.wait_playing());

    EXPECT_EQ(input->query_format(0, WaveFormat{}), MMSYSERR_NOERROR);
    std::vector<TestBuffer> buffers(3);
    clock.start();
    start(buffers);

    // The stream is named after the program, in the production role.
    const QString outputs = pactl({"list", "source-outputs"});
    EXPECT_TRUE(outputs.contains("application.name = \"Orvalis\"")) << outputs.toStdString();
    EXPECT_TRUE(outputs.contains("media.role = \"production\"")) << outputs.toStdString();

    constexpr int kSkip = 20;  // the tone reaching the monitor, the sink leaving its long blocks
    constexpr int kMeasured = 120;
    int seen = 0;
    std::vector<std::pair<int, int>> peaks;
    ASSERT_TRUE(wait_until(
        [&] {
            while (!returned.empty()) {
                WaveHeader* h = returned.front();
                returned.pop_front();
                EXPECT_EQ(h->bytes_recorded, 4400u);
                EXPECT_NE(h->flags & WHDR_DONE, 0u);
                if (seen++ >= kSkip) {
                    int l = 0, r = 0;
                    const auto s = samples_of(*h, 4400);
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
        20000));

    for (const auto& [l, r] : peaks) {
        EXPECT_NEAR(l, 16384, 164);
        EXPECT_NEAR(r, 8192, 82);
    }
    const double mean_ms =
        double(arrival_ms[kSkip + kMeasured - 1] - arrival_ms[kSkip]) / (kMeasured - 1);
    // Wide enough for a loaded test machine's late wake-ups at either end of the count.
    EXPECT_NEAR(mean_ms, 24.94, 1.0);
    qint64 longest = 0;
    for (std::size_t i = kSkip + 1; i < kSkip + kMeasured; ++i) {
        longest = std::max(longest, arrival_ms[i] - arrival_ms[i - 1]);
    }
    // Bursts of the server's default attributes come up to 2 s apart.
    EXPECT_LT(longest, 500) << "data came in bursts";
    input->reset();
    run_for(50);
    returned.clear();
    EXPECT_EQ(input->close(), MMSYSERR_NOERROR);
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

    std::vector<TestBuffer> buffers(3);
    clock.start();
    start(buffers);
    CounterCheck check;
    const auto take = [&](bool queue_again) {
        while (!returned.empty()) {
            WaveHeader* h = returned.front();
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
        return check.frames() > 44100 / 4;
    }));
    // A stalled UI thread: every buffer comes back and none is queued again for 1.5 s.
    std::vector<WaveHeader*> parked;
    const qint64 stall_start = clock.elapsed();
    wait_until([&] {
        while (!returned.empty()) {
            parked.push_back(returned.front());
            check.add(samples_of(*returned.front(), returned.front()->bytes_recorded));
            returned.pop_front();
        }
        return clock.elapsed() - stall_start >= 1500;
    });
    ASSERT_EQ(parked.size(), 3u);
    const long before = check.frames();
    for (WaveHeader* h : parked) {
        requeue(h);
    }
    // What the server captured meanwhile arrives at once, then capture goes on unbroken.
    const qint64 resumed = clock.elapsed();
    ASSERT_TRUE(wait_until([&] {
        take(true);
        return check.frames() > before + 44100 * 2;
    }));
    EXPECT_LT(clock.elapsed() - resumed, 1000) << "the 1.5 s that waited came late";
    EXPECT_EQ(check.breaks(), 0);

    input->reset();
    run_for(50);
    returned.clear();
    EXPECT_EQ(input->close(), MMSYSERR_NOERROR);
}

TEST_F(pulse_capture, reset_hands_back_every_queued_buffer_the_partly_filled_one_first) {
    const QString counter = make_counter(folder.path(), 30);
    ASSERT_FALSE(counter.isEmpty());
    Player player(counter, test_sink(), true);
    ASSERT_TRUE(player.wait_playing());

    // A long first buffer that the device is bound to be part way through at the reset.
    std::vector<TestBuffer> buffers;
    buffers.emplace_back(44100 * 4 * 10);
    buffers.emplace_back();
    buffers.emplace_back();
    for (TestBuffer& b : buffers) {
        std::fill(b.bytes.begin(), b.bytes.end(), std::uint8_t{0x7F});
    }
    start(buffers);
    const auto first = [&] { return buffers[0].bytes[0] != 0x7F || buffers[0].bytes[1] != 0x7F; };
    ASSERT_TRUE(wait_until(first));
    ASSERT_TRUE(returned.empty());

    ASSERT_EQ(input->reset(), MMSYSERR_NOERROR);
    EXPECT_TRUE(returned.empty()) << "handed back from inside reset, not from the event loop";
    ASSERT_TRUE(wait_until([&] { return returned.size() == 3; }, 2000));
    EXPECT_EQ(returned[0], &buffers[0].header);
    EXPECT_EQ(returned[1], &buffers[1].header);
    EXPECT_EQ(returned[2], &buffers[2].header);
    EXPECT_GT(buffers[0].header.bytes_recorded, 0u);
    EXPECT_LT(buffers[0].header.bytes_recorded, buffers[0].header.buffer_length);
    EXPECT_EQ(buffers[0].header.bytes_recorded % 4, 0u) << "whole frames only";
    EXPECT_EQ(buffers[1].header.bytes_recorded, 0u);
    EXPECT_EQ(buffers[2].header.bytes_recorded, 0u);
    for (const TestBuffer& b : buffers) {
        EXPECT_NE(b.header.flags & WHDR_DONE, 0u);
        EXPECT_EQ(b.header.flags & WHDR_INQUEUE, 0u);
    }
    // Nothing after the reset: the device is stopped.
    returned.clear();
    run_for(200);
    EXPECT_TRUE(returned.empty());
    EXPECT_EQ(input->close(), MMSYSERR_NOERROR);
}

TEST_F(pulse_capture, checks_its_steps_like_the_platform_device) {
    TestBuffer b;
    EXPECT_EQ(input->prepare(&b.header), MMSYSERR_INVALHANDLE) << "not open";
    EXPECT_EQ(input->open(1, WaveFormat{}, sink), MMSYSERR_BADDEVICEID);
    WaveFormat mono;
    mono.channels = 1;
    mono.block_align = 2;
    mono.avg_bytes_per_sec = 88200;
    EXPECT_EQ(input->query_format(0, mono), WAVERR_BADFORMAT);
    EXPECT_EQ(input->open(0, mono, sink), WAVERR_BADFORMAT);

    ASSERT_EQ(input->open(0, WaveFormat{}, sink), MMSYSERR_NOERROR);
    EXPECT_EQ(input->open(0, WaveFormat{}, sink), MMSYSERR_ALLOCATED);
    EXPECT_EQ(input->add(&b.header), WAVERR_UNPREPARED);
    ASSERT_EQ(input->prepare(&b.header), MMSYSERR_NOERROR);
    ASSERT_EQ(input->add(&b.header), MMSYSERR_NOERROR);
    EXPECT_EQ(input->unprepare(&b.header), WAVERR_STILLPLAYING);
    EXPECT_EQ(input->close(), WAVERR_STILLPLAYING);
    ASSERT_EQ(input->reset(), MMSYSERR_NOERROR);
    EXPECT_EQ(input->unprepare(&b.header), MMSYSERR_NOERROR);
    EXPECT_EQ(input->close(), MMSYSERR_NOERROR);
    // What the reset had not handed back yet goes with the closed device.
    run_for(200);
    EXPECT_TRUE(returned.empty());
    // Opens again after a close.
    EXPECT_EQ(input->open(0, WaveFormat{}, sink), MMSYSERR_NOERROR);
    EXPECT_EQ(input->close(), MMSYSERR_NOERROR);
}

}  // namespace
}  // namespace orvalis
