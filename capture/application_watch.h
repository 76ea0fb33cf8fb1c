// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Follows one application's sound on the sound server ("app:NAME"): finds the playback stream
// of the application whose application.name is NAME (any case), records the monitor of the
// output it plays on through that one stream, and owes silence, at the pace a stream would
// bring it, while the application plays nothing (no stream, or only paused ones), so holds and
// decay run on as with sound. It looks again after every change of the server's sink inputs (a
// stream starting, ending, pausing, moving) and after its record stream ends, which it then
// makes again: the application's stream ended or moved, or ours alone was ended from a mixer.
#include <pulse/context.h>
#include <pulse/stream.h>

#include <QElapsedTimer>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pulse_connection.h"
#include "source_choice.h"

namespace orvalis {

struct ApplicationStream {
    std::uint32_t sink_input = 0;
    std::string monitor_source;  // of the output the stream plays on
    friend bool operator==(const ApplicationStream&, const ApplicationStream&) = default;
};

class ApplicationWatch {
  public:
    // The device that reads what the watch records. Called from libpulse's callbacks and the
    // silence clock, never from inside a call the device made to the watch. readable() and
    // silence_due() are the last thing the watch does in that callback, so the device may
    // close (and destroy the watch) from inside them; the other two must leave it be.
    class Reader {
      public:
        // The record stream has data to read.
        virtual void readable() = 0;
        // `bytes` of silence are owed since the last call (the application plays nothing).
        virtual void silence_due(std::size_t bytes) = 0;
        // The record stream went, and whatever had been peeked from it with it.
        virtual void stream_gone() = 0;
        // The connection to the server failed under the record stream.
        virtual void server_lost() = 0;

      protected:
        ~Reader() = default;
    };

    // Looks at once; `context` must be ready and outlive the watch, and so must `reader`.
    // `buffers_per_fragment` sets the record stream's fragments and the silence clock's pace.
    ApplicationWatch(pa_context* context, std::string application,
                     std::uint32_t buffers_per_fragment, Reader& reader);
    ~ApplicationWatch();
    ApplicationWatch(const ApplicationWatch&) = delete;
    ApplicationWatch& operator=(const ApplicationWatch&) = delete;

    // The first look has been answered.
    bool answered() const { return answered_; }
    // A stream of the application was found and its recording set up (or on the way).
    bool attached() const { return attached_.has_value(); }
    // The record stream while it delivers; null while there is none or it is not ready yet.
    pa_stream* stream() const;

    // From now on the record stream is uncorked as soon as it is ready, and silence is owed
    // whenever there is none.
    void start();
    // No more silence until started again; corking the stream is the reader's.
    void stop();

  private:
    struct Candidate {
        std::uint32_t sink_input;
        std::uint32_t sink;
    };

    // Finding the stream: a look lists the sink inputs, then asks for the monitor of the
    // chosen one's output; `found` takes the answer.
    void look();
    void choose();
    void finish(const std::optional<ApplicationStream>& stream);

    // Recording it.
    void found(const std::optional<ApplicationStream>& stream);
    void attach(const ApplicationStream& target);
    void detach();
    void stream_ready();
    void stream_ended();
    void start_silence();
    void add_silence();
    static void on_stream_state(pa_stream* stream, void* self);
    static void on_readable(pa_stream* stream, std::size_t bytes, void* self);

    pa_context* context_;
    std::string application_;
    std::uint32_t buffers_per_fragment_;
    Reader& reader_;
    bool started_ = false;  // between start() and stop()

    std::optional<ApplicationStream> current_;  // the last one found
    bool looking_ = false;                      // a look is under way
    bool look_again_ = false;                   // something changed while it was
    bool answered_ = false;
    std::vector<Candidate> candidates_;  // of the look under way
    ApplicationStream chosen_;           // of the look under way
    PulseOperations operations_;         // cancelled when the watch goes

    pa_stream* stream_ = nullptr;                // recording attached_
    std::optional<ApplicationStream> attached_;  // the stream stream_ records from
    std::optional<ApplicationStream> refused_;   // one whose record stream failed
    QElapsedTimer ready_since_;                  // when stream_ became ready, while it is
    QTimer look_later_;                          // a look after a stream that ended soon
    QTimer silence_clock_;                       // while there is no stream to read
    QElapsedTimer silence_since_;
    std::uint64_t silence_bytes_ = 0;  // owed since silence_since_, told to the reader
};

// The application name a stream's properties give, when it has one.
std::optional<std::string> application_name_of(const pa_proplist* properties);

// Application names match without regard to case, Unicode letters included.
bool same_application(const std::string& a, const std::string& b);

}  // namespace orvalis
