#pragma once
// What the capture stream needs of the meter window. Implemented by the meter window; a
// scripted one in tests.
#include <string_view>

#include "buffer_cycle.h"
#include "frame_analysis.h"

namespace orvalis {

class CaptureHost {
  public:
    // Set the live calibration and decay boxes to their normal colour, read their texts and
    // run the buffer cycle on `buffer`. The buffer is not used after this returns.
    virtual CycleResult run_cycle(CaptureBuffer buffer) = 0;
    // Feedback (headroom label, red boxes, the "over" lamp) and drawing the frame.
    virtual void show_cycle(const CycleResult& result) = 0;
    // Ask the meter window to close again (the drain is over).
    virtual void request_close() = 0;
    // A fatal capture failure: a box titled " Orvalis Error" with `message` and one OK button,
    // then the program ends at once with a non-zero status, saving nothing.
    virtual void fatal(std::string_view message) = 0;

  protected:
    ~CaptureHost() = default;
};

}  // namespace orvalis
