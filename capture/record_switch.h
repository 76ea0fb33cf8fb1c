// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The record stream of a source and the live switch to another: what is read goes on from the
// current stream while a new one is made on the other source, and the new one takes over once it
// delivers the meter's format, the old one let go then. A stream let go while the server is still
// making it (one switch overtaken by the next) is ended once it is made (drop_stream), so fast
// switches leave no stream behind.
#include <pulse/context.h>
#include <pulse/stream.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvalis {

class RecordSwitch {
  public:
    // The device reading the current stream. Called from libpulse's callbacks, never from inside
    // a call the device made to the switch. readable() may close the device (and clear the
    // switch) from inside it.
    class Reader {
      public:
        // The current stream has data to read.
        virtual void readable() = 0;
        // The current stream failed or ended (its server gone, or it was killed).
        virtual void stream_lost() = 0;
        // The server still offers the source a new stream asked for (empty: none named).
        virtual bool still_offered(const std::string& name) const = 0;
        // A new stream took over: it is the current one now, corked, and what was peeked from
        // the old one is gone with it.
        virtual void switched() = 0;
        // A new stream on `name` would not take over; the current one goes on.
        virtual void switch_failed(const std::string& name) = 0;

      protected:
        ~Reader() = default;
    };

    // `reader` must outlive the switch; `buffers_per_fragment` sets a new stream's fragments.
    RecordSwitch(Reader& reader, std::uint32_t buffers_per_fragment);
    // Lets both streams go.
    ~RecordSwitch();
    RecordSwitch(const RecordSwitch&) = delete;
    RecordSwitch& operator=(const RecordSwitch&) = delete;

    // The stream read now; null while there is none.
    pa_stream* current() const { return current_; }
    // The source it asked for; empty for none named.
    const std::string& current_source() const { return current_source_; }

    // `ready` (a ready record stream on `source`) is read from now, in place of any other.
    void take(pa_stream* ready, std::string source);
    // Records `source` (empty: none named) from a new stream on `context` once it delivers; the
    // current stream goes on meanwhile. Nothing new when that is what is recorded or on its way.
    void switch_to(pa_context* context, const std::string& source);
    // Lets both streams go.
    void clear();

  private:
    void next_ready();
    void next_failed();
    void drop_next();
    static void on_next_state(pa_stream* stream, void* self);
    static void on_current_state(pa_stream* stream, void* self);
    static void on_readable(pa_stream* stream, std::size_t bytes, void* self);

    Reader& reader_;
    std::uint32_t buffers_per_fragment_;
    pa_stream* current_ = nullptr;
    std::string current_source_;
    pa_stream* next_ = nullptr;  // takes over once ready
    std::string next_source_;
};

}  // namespace orvalis
