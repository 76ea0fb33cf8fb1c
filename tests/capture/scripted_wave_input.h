// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A wave-input device for tests: it keeps the buffers the stream queues, fills the oldest one
// with samples the test chooses and hands it back the way the real device does (at once, to
// the client), and fails any chosen step with a chosen code. A reset hands the queued buffers
// back from the event loop, as the real device does. Everything happens on the calling thread;
// nothing is delivered until the test says so.
//
//   ScriptedWaveInput input;
//   model.open_capture();                                  // opens and starts the device
//   input.deliver(ScriptedWaveInput::steady(16384, -8192)); // the meter handles the buffer
//
// Failing steps: `fail(WaveStep::prepare, InputResult::error)` fails the next prepare only;
// `fail(WaveStep::add, InputResult::not_open, 4)` lets three adds through and fails the fourth;
// `fail_always` fails every call from the next one on (a sound server that has gone away).
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "frame_analysis.h"
#include "return_queue.h"
#include "wave_input.h"

namespace orvalis::testing {

enum class WaveStep { query_format, open, prepare, add, start, unprepare, reset, close };

class ScriptedWaveInput : public WaveInput {
  public:
    // A buffer of (left, right) frames: its peaks are |left| and |right|.
    static std::vector<std::int16_t> steady(std::int16_t left, std::int16_t right);

    // The `nth` call of `step` from now on answers `code` (1 = the next call); others succeed.
    void fail(WaveStep step, InputResult code, int nth = 1);
    // Every call of `step` from now on answers `code`.
    void fail_always(WaveStep step, InputResult code);

    // Fills the oldest queued buffer with `interleaved` (left, right, left, ...; values beyond
    // the buffer's kBufferBytes are ignored, bytes past the samples are left as they were), sets
    // its recorded-bytes count (the bytes written unless `bytes_recorded` is given), marks it
    // done and hands it to the client. False, and nothing handed back, when the device is not
    // started or no buffer is queued.
    bool deliver(std::span<const std::int16_t> interleaved,
                 std::optional<std::uint32_t> bytes_recorded = std::nullopt);

    // What the device holds and what was asked of it.
    int queued() const { return static_cast<int>(queue_.size()); }
    const std::deque<WaveBuffer*>& queue() const { return queue_; }
    int calls(WaveStep step) const;
    const std::vector<WaveStep>& log() const { return log_; }
    // A long run keeps the counts but not the log, which would grow with every call.
    void keep_log(bool keep) { keep_log_ = keep; }
    bool is_open() const { return open_; }
    bool started() const { return started_; }
    WaveInputClient* client() const { return client_; }
    std::optional<unsigned> opened_device() const { return device_; }
    const WaveFormat& opened_format() const { return format_; }

    // WaveInput, with the real device's checks: adding an unprepared buffer gives unprepared,
    // unpreparing or closing while buffers are queued still_queued, and any call on a closed
    // device but query_format and open not_open.
    InputResult query_format(unsigned device, const WaveFormat& format) override;
    InputResult open(unsigned device, const WaveFormat& format, WaveInputClient& client) override;
    InputResult prepare(WaveBuffer* buffer) override;
    InputResult add(WaveBuffer* buffer) override;
    InputResult start() override;
    InputResult unprepare(WaveBuffer* buffer) override;
    InputResult reset() override;
    InputResult close() override;

  private:
    struct Failure {
        WaveStep step;
        InputResult code;
        int calls_left;  // calls of `step` still to let through; 0 = this one fails
        bool sticky;
    };

    // Logs the call and answers the scripted failure for it, if any.
    std::optional<InputResult> enter(WaveStep step);
    static void mark_done(WaveBuffer& buffer);

    std::vector<Failure> failures_;
    std::vector<WaveStep> log_;
    bool keep_log_ = true;
    std::array<int, 8> counts_{};    // calls of each step
    std::deque<WaveBuffer*> queue_;  // oldest first
    bool open_ = false;
    bool started_ = false;
    WaveInputClient* client_ = nullptr;
    ReturnQueue returns_;
    std::optional<unsigned> device_;
    WaveFormat format_;
};

}  // namespace orvalis::testing
