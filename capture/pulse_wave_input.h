// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The wave-input layer over the sound server (PulseAudio, or PipeWire's PulseAudio service)
// through libpulse. Device 0 is the server's default input, or the source the user named.
// libpulse runs on Qt's own event loop (QtPulseMainloop), so every callback and every buffer
// handed back happens on the UI thread without locks. A buffer is handed to the client from the
// read callback that fills it.
//
// Results: no_server when there is no server or it has gone away; bad_device for a device other
// than 0 or a server without an input; bad_format when the format is not the meter's (44.1 kHz
// 16-bit stereo PCM) or the server will not deliver it; in_use when the device is already open
// or the server refuses access.
//
// While open, the device also keeps a client of its own that watches what the server offers
// (SourceWatch): it follows "@DEFAULT_SOURCE@" and "@DEFAULT_MONITOR@" when the server's
// defaults change, and moves to a named source that was not there once the server has it.
// record_from switches what it records while the buffers go on: a new record stream on the new
// source, the old one let go once the new one delivers (record_switch.h). Which name is asked
// for, and what the user is told of a source the server lacks, is decided in what_to_record.h.
#include <QDeadlineTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "source_choice.h"
#include "wave_input.h"

namespace orvalis {

struct PulseInputOptions {
    // The source to record from (the server's special names "@DEFAULT_SOURCE@" and
    // "@DEFAULT_MONITOR@" too). Empty: none is named, so the server picks the default input or
    // wherever the user last moved the stream. A name the server does not know, or refuses as
    // malformed, or a special name it resolves to no source (another "@...@", or the default
    // output's monitor with no output), is reported through `warn` and, as `when_missing` says,
    // fails the open with bad_device (open_failure() then names it) or has the default input
    // metered until the server has it. A source that goes while the device is open is metered
    // so too, and followed back when it returns, whatever `when_missing` says.
    // "app:NAME": what the application of that application.name (any case) plays, through the
    // monitor of its playback stream; silence while it plays nothing, and the open succeeds
    // whether it plays or not. A record stream of it that ends while the application plays on
    // (killed from a mixer) is made again.
    std::string source;
    // Buffers' worth the server sends at each wake-up (1, 2 or 3): fewer wake-ups of
    // the server, the player and the meter, at the price of that much more lag.
    std::uint32_t buffers_per_fragment = 1;
    // Where the reasons a user should read go (one line each, UTF-8, control characters
    // escaped); none are told when it is empty.
    std::function<void(std::string_view)> warn;
    MissingSource when_missing = MissingSource::fail_open;
    // When a set-up must be over, asked once as it starts: every wait of a format query and of
    // the open after it (or of an open alone) waits until that one deadline. Empty: kSetupTime
    // from then. An open that comes when the time is up after a query the server answered is a
    // set-up of its own.
    std::function<QDeadlineTimer()> setup_deadline;
};

class PulseCapture : public WaveInput, public SourceChoice {};

std::unique_ptr<PulseCapture> make_pulse_wave_input(const PulseInputOptions& options = {});

}  // namespace orvalis
