// SPDX-License-Identifier: GPL-3.0-or-later
// How regularly the sound-server input hands its buffers back: the meter's own device
// (make_pulse_wave_input) on the server's default input, three 4400-byte buffers queued and each
// one queued again from the handler, as the capture stream does, while a 1 kHz tone (L -6 /
// R -12 dBFS) plays into a sink of the same server. The first buffers (the tone reaching the
// monitor, the sink leaving its long blocks) are skipped; the next ones are timed as they come
// back, and the mean spacing, the median, the 99th percentile and the longest gap are printed.
// It checks nothing.
//
//   tests/env/desktop-session.sh -- build/bench/pulse_buffer_pace
//   tests/env/desktop-session.sh -- build/bench/pulse_buffer_pace --play-latency-ms 25
//
// Options (defaults in brackets): --buffers N [400] timed, after --skip N [20];
// --play-latency-ms MS [0: the server's default, about 2 s, with which an idle null sink works in
// blocks that long unless the recording asks for less]; --sink NAME [$ORVALIS_TEST_SINK, the test
// desktop's null sink; with neither, no tone plays, so nothing sounds on a real desktop].
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "pulse_wave_input.h"
#include "qt_pulse_mainloop.h"

namespace {

using orvalis::WaveBuffer;
using Clock = std::chrono::steady_clock;

using orvalis::kBufferBytes;
constexpr double kBufferMs = orvalis::kFramesPerBuffer * 1000.0 / orvalis::kFramesPerSecond;

// The tone, on a context of its own.
class TonePlayer {
  public:
    TonePlayer(const std::string& sink, int latency_ms) {
        context_ = pa_context_new(loop_.api(), "pulse_buffer_pace tone");
        if (context_ == nullptr ||
            pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return;
        }
        constexpr pa_sample_spec format = {PA_SAMPLE_S16LE, orvalis::kFramesPerSecond,
                                           orvalis::kChannelsPerFrame};
        orvalis::run_until(QDeadlineTimer(5000), [this] { return settled(); });
        if (pa_context_get_state(context_) != PA_CONTEXT_READY) return;
        stream_ = pa_stream_new(context_, "tone", &format, nullptr);
        if (stream_ == nullptr) return;
        pa_buffer_attr attr;
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = latency_ms > 0 ? static_cast<std::uint32_t>(latency_ms *
                                                                   int{orvalis::kFramesPerSecond} /
                                                                   1000 * orvalis::kBytesPerFrame)
                                      : static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        pa_stream_set_write_callback(stream_, &TonePlayer::on_writable, this);
        const auto flags = latency_ms > 0 ? PA_STREAM_ADJUST_LATENCY : PA_STREAM_NOFLAGS;
        if (pa_stream_connect_playback(stream_, sink.c_str(), &attr, flags, nullptr, nullptr) < 0) {
            return;
        }
        orvalis::run_until(QDeadlineTimer(5000), [this] {
            return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)) ||
                   pa_stream_get_state(stream_) == PA_STREAM_READY;
        });
    }
    ~TonePlayer() {
        if (stream_ != nullptr) {
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        if (context_ != nullptr) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
    }
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

    bool playing() const {
        return stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY;
    }
    const char* problem() const {
        return context_ == nullptr ? "no context" : pa_strerror(pa_context_errno(context_));
    }

  private:
    bool settled() const {
        const pa_context_state_t state = pa_context_get_state(context_);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    }
    static void on_writable(pa_stream* s, std::size_t bytes, void* self) {
        auto* player = static_cast<TonePlayer*>(self);
        std::vector<std::int16_t> frames(bytes / 4 * 2);
        for (std::size_t i = 0; i < frames.size(); i += 2, ++player->frame_) {
            const double v = std::sin(2 * std::numbers::pi * 1000 *
                                      double(player->frame_ % orvalis::kFramesPerSecond) /
                                      orvalis::kFramesPerSecond);
            frames[i] = static_cast<std::int16_t>(std::lround(16384 * v));     // -6 dBFS
            frames[i + 1] = static_cast<std::int16_t>(std::lround(8192 * v));  // -12 dBFS
        }
        pa_stream_write(s, frames.data(), frames.size() * 2, nullptr, 0, PA_SEEK_RELATIVE);
    }

    orvalis::QtPulseMainloop loop_;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::uint64_t frame_ = 0;
};

// Takes each buffer back as the capture stream does: the time noted, then queued again at once.
class Timing final : public orvalis::WaveInputClient {
  public:
    Timing(orvalis::WaveInput& input, int skip, int timed)
        : input_(input), skip_(skip), timed_(timed) {
        arrivals_.reserve(static_cast<std::size_t>(timed) + 1);
    }
    void buffer_done(WaveBuffer* h) override {
        const Clock::time_point now = Clock::now();
        if (done()) return;  // the rest of the queue, before the loop has stopped
        if (h->bytes_recorded != h->buffer_length) ++short_;
        if (seen_++ >= skip_) arrivals_.push_back(now);
        if (done()) {
            QCoreApplication::quit();
            return;
        }
        input_.unprepare(h);
        input_.prepare(h);
        input_.add(h);
    }
    bool done() const { return arrivals_.size() > static_cast<std::size_t>(timed_); }
    const std::vector<Clock::time_point>& arrivals() const { return arrivals_; }
    int short_buffers() const { return short_; }

  private:
    orvalis::WaveInput& input_;
    int skip_, timed_;
    int seen_ = 0;
    int short_ = 0;
    std::vector<Clock::time_point> arrivals_;  // one more than the gaps timed
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int usage() {
    std::fprintf(stderr,
                 "usage: pulse_buffer_pace [--buffers N] [--skip N] [--play-latency-ms MS] "
                 "[--sink NAME]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int timed = 400, skip = 20, latency_ms = 0;
    std::string sink = qEnvironmentVariable("ORVALIS_TEST_SINK").toStdString();
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return usage();
        bool ok = true;
        if (args[i] == "--buffers") {
            timed = args[i + 1].toInt(&ok);
            ok = ok && timed >= 2;
        } else if (args[i] == "--skip") {
            skip = args[i + 1].toInt(&ok);
            ok = ok && skip >= 0;
        } else if (args[i] == "--play-latency-ms") {
            latency_ms = args[i + 1].toInt(&ok);
            ok = ok && latency_ms >= 0;
        } else if (args[i] == "--sink") {
            sink = args[i + 1].toStdString();
        } else {
            return usage();
        }
        if (!ok) return usage();
    }

    std::unique_ptr<TonePlayer> tone;
    if (!sink.empty()) {
        tone = std::make_unique<TonePlayer>(sink, latency_ms);
        if (!tone->playing()) {
            std::fprintf(stderr, "pulse_buffer_pace: the tone does not play: %s\n",
                         tone->problem());
            return 1;
        }
    }

    const std::unique_ptr<orvalis::WaveInput> input = orvalis::make_pulse_wave_input();
    Timing timing(*input, skip, timed);
    if (const orvalis::InputResult r = input->open(0, orvalis::WaveFormat{}, timing);
        r != orvalis::InputResult::ok) {
        std::fprintf(stderr, "pulse_buffer_pace: the input does not open (result %u)\n",
                     static_cast<unsigned>(r));
        return 1;
    }
    struct Buffer {
        std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kBufferBytes);
        WaveBuffer buffer;
    };
    std::vector<Buffer> buffers(3);
    for (Buffer& b : buffers) {
        b.buffer.data = b.bytes.data();
        b.buffer.buffer_length = static_cast<std::uint32_t>(kBufferBytes);
        input->prepare(&b.buffer);
        input->add(&b.buffer);
    }
    // A bound on a server that stops sending: ten times the time the buffers take.
    QTimer::singleShot(static_cast<int>((skip + timed) * kBufferMs * 10) + 10000,
                       [] { QCoreApplication::quit(); });
    input->start();
    QCoreApplication::exec();
    input->reset();
    input->close();

    const std::vector<Clock::time_point>& t = timing.arrivals();
    if (!timing.done()) {
        std::fprintf(stderr, "pulse_buffer_pace: only %zu buffers came after the first %d\n",
                     t.size(), skip);
        return 1;
    }
    std::vector<double> gaps;
    for (std::size_t i = 1; i < t.size(); ++i) gaps.push_back(ms(t[i] - t[i - 1]));
    std::sort(gaps.begin(), gaps.end());
    const auto at = [&](double q) {
        return gaps[std::min(gaps.size() - 1, static_cast<std::size_t>(q * double(gaps.size())))];
    };

    const std::string what = sink.empty() ? std::string("none")
                             : latency_ms > 0
                                 ? std::to_string(latency_ms) + " ms latency into " + sink
                                 : "the server's default latency into " + sink;
    std::printf("pulse_buffer_pace: %d buffers of %zu bytes timed after %d; tone: %s\n", timed,
                kBufferBytes, skip, what.c_str());
    std::printf("  mean spacing   %7.2f ms   (%d frames at %.1f kHz: %.2f ms)\n",
                ms(t.back() - t.front()) / double(gaps.size()), orvalis::kFramesPerBuffer,
                orvalis::kFramesPerSecond / 1000.0, kBufferMs);
    std::printf("  median gap     %7.2f ms\n", at(0.5));
    std::printf("  99th pct gap   %7.2f ms\n", at(0.99));
    std::printf("  longest gap    %7.2f ms\n", gaps.back());
    std::printf("  shortest gap   %7.2f ms\n", gaps.front());
    std::printf("  not full       %7d\n", timing.short_buffers());
    return 0;
}
