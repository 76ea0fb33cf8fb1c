#include "pulse_wave_input.h"

namespace orvalis {

namespace {

// Placeholder until the libpulse input lands: every open fails.
class UnavailableWaveInput : public WaveInput {
public:
    MMRESULT query_format(unsigned, const WaveFormat&) override { return MMSYSERR_NODRIVER; }
    MMRESULT open(unsigned, const WaveFormat&, QObject*) override { return MMSYSERR_NODRIVER; }
    MMRESULT prepare(WaveHeader*) override { return MMSYSERR_INVALHANDLE; }
    MMRESULT add(WaveHeader*) override { return MMSYSERR_INVALHANDLE; }
    MMRESULT start() override { return MMSYSERR_INVALHANDLE; }
    MMRESULT unprepare(WaveHeader*) override { return MMSYSERR_INVALHANDLE; }
    MMRESULT reset() override { return MMSYSERR_INVALHANDLE; }
    MMRESULT close() override { return MMSYSERR_INVALHANDLE; }
};

}  // namespace

std::unique_ptr<WaveInput> make_pulse_wave_input() {
    return std::make_unique<UnavailableWaveInput>();
}

}  // namespace orvalis
