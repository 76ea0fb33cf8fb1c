#pragma once
// The wave-input layer over the sound server (PulseAudio, or PipeWire's PulseAudio service)
// through libpulse. Device 0 is the server's default input. libpulse runs on Qt's own event
// loop (QtPulseMainloop), so every callback and every buffer handed back happens on the UI
// thread without locks. A buffer is handed to the client from the read callback that fills it.
//
// Results: MMSYSERR_NODRIVER when there is no server or it has gone away; MMSYSERR_BADDEVICEID
// for a device other than 0 or a server without an input; WAVERR_BADFORMAT when the format is
// not 44.1 kHz 16-bit stereo PCM or the server will not deliver it; MMSYSERR_ALLOCATED when the
// device is already open or the server refuses access.
#include <memory>

#include "wave_input.h"

namespace orvalis {

std::unique_ptr<WaveInput> make_pulse_wave_input();

}  // namespace orvalis
