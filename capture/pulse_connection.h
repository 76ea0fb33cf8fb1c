// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// This program's connection to the sound server and its record streams, as the device and the
// source listing set them up: the client's name, the set-up deadline, the format and fragment
// size asked for, and the connect-and-wait sequence. Everything waits on Qt's own loop (the
// libpulse main loop over it), so a QCoreApplication must exist.
#include <pulse/context.h>
#include <pulse/stream.h>

#include <QDeadlineTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "audio_format.h"

namespace orvalis {

inline constexpr const char* kClientName = "Orvalis";  // the application name the server shows
// The program's id and icon (packaging's orvalis.desktop and orvalis.svg), for mixers to show.
inline constexpr const char* kApplicationId = "orvalis";
// The meter's format as libpulse names it.
inline constexpr pa_sample_spec kRecordSpec = {PA_SAMPLE_S16LE, kFramesPerSecond,
                                               kChannelsPerFrame};

// How long the device's set-up may take in all (its connection, the first answer of its watch
// of the sources and its record stream, for a format query and the open after it) before the
// server counts as not answering. Each wait of it waits until the one deadline.
inline constexpr std::chrono::milliseconds kSetupTime{10000};
// How long the listing of the sources waits for the connection and the answer, in all.
inline constexpr std::chrono::milliseconds kListingTime{5000};

// A client of the server in PULSE_SERVER (or the usual one; none is ever started for it).
class PulseConnection {
  public:
    // On `api`, which must outlive the connection; the client named after the program, with its
    // id and icon, and no media role.
    explicit PulseConnection(pa_mainloop_api* api);
    // Disconnects.
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Connects, and runs Qt's loop until the server has answered or `deadline`: true once ready.
    bool connect(const QDeadlineTimer& deadline);
    bool ready() const;
    // Null when libpulse would not make the context.
    pa_context* context() const { return context_; }
    // Called, from libpulse's callback, whenever the connection fails or ends.
    void on_lost(std::function<void()> lost) { lost_ = std::move(lost); }

  private:
    static void on_state(pa_context* context, void* self);

    pa_context* context_ = nullptr;
    std::function<void()> lost_;
};

// The meter's record stream on a ready `context`, not yet connected: named after the program,
// in the meter's format. No media role: the server keeps its memory of a moved stream under the
// role where there is one, which other programs share, and under the application's own id
// otherwise. Null when libpulse will not make it.
pa_stream* new_record_stream(pa_context* context);

// Buffer attributes that have the server send fragments of `buffers_per_fragment` buffers.
pa_buffer_attr record_attributes(std::uint32_t buffers_per_fragment);

// Connects `stream` for recording from `source` (null: the server's choice), corked, in
// fragments of `buffers_per_fragment` buffers; `flags` come on top. False when libpulse refuses
// at once. Adjusting the latency makes the input (and a monitored sink) run in fragments of
// that size; otherwise data can come in bursts seconds apart.
bool connect_record(pa_stream* stream, const char* source, std::uint32_t buffers_per_fragment,
                    pa_stream_flags_t flags = PA_STREAM_NOFLAGS);

// The stream delivers the meter's format (the server converts whatever the input runs at).
bool delivers_our_format(pa_stream* stream);

// How setting up a record stream on a source ended.
struct RecordSetup {
    enum class Outcome { ready, not_made, refused, server_gone, no_answer, other_format };
    Outcome outcome = Outcome::not_made;
    pa_stream* stream = nullptr;  // when ready: corked, the caller's to drop
    int error = 0;                // when refused: the server's reason (a PA_ERR_ value)
};
// A record stream on `source` (null: the server's choice), waited on until it is ready, the
// server refused it, or `deadline`.
RecordSetup set_up_record_stream(pa_context* context, const char* source,
                                 std::uint32_t buffers_per_fragment,
                                 const QDeadlineTimer& deadline);

// Lets a stream go: its callbacks cleared, disconnected, unreferenced; one the server is still
// making is disconnected once it is made (or unreferenced once it fails), whenever that comes.
void drop_stream(pa_stream* stream);

// An operation whose end nobody waits for.
void unref(pa_operation* operation);

// The operations under way whose callbacks point at their owner: each kept until it is done, and
// those still running cancelled when the owner goes, so that no callback finds it gone.
class PulseOperations {
  public:
    PulseOperations() = default;
    ~PulseOperations();
    PulseOperations(const PulseOperations&) = delete;
    PulseOperations& operator=(const PulseOperations&) = delete;

    // Keeps `operation`, letting go of those already done; false for null (libpulse did not
    // send the request, and no callback comes for it).
    bool keep(pa_operation* operation);

  private:
    std::vector<pa_operation*> operations_;
};

}  // namespace orvalis
