#pragma once
// The wave-input layer over the sound server (PulseAudio or PipeWire through libpulse). Device
// 0 is the server's default input.
#include <memory>

#include "wave_input.h"

namespace orvalis {

std::unique_ptr<WaveInput> make_pulse_wave_input();

}  // namespace orvalis
