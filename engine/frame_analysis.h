// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One captured buffer of 16-bit stereo frames reduced to four peak magnitudes and the overload
// flag. Pure computation: no state between buffers, no allocation.
#include <cstddef>
#include <cstdint>
#include <span>

#include "audio_format.h"

namespace orvalis {

inline constexpr std::int32_t kOverloadThreshold = 27520;  // 0x6B80, about 1.5 dB below full scale

using CaptureBuffer = std::span<const std::uint8_t, kBufferBytes>;

// Peak magnitudes over one buffer. |-32768| is 32768; in the -3 dB mode M reaches 46400 and S
// 46478, so these are not sample values.
struct FramePeaks {
    std::int32_t peakL = 0;
    std::int32_t peakR = 0;
    std::int32_t peakM = 0;
    std::int32_t peakS = 0;
    bool operator==(const FramePeaks&) const = default;
};

struct Analysis {
    FramePeaks peaks;
    bool overload = false;  // peakL or peakR strictly above kOverloadThreshold
};

// How the middle and side peaks are scaled from l+r and l-r. Divisions truncate toward zero.
enum class MidSideScale {
    minus_3db,  // m = ((l+r)/141)*100, s = ((l-r)*100)/141
    minus_6db,  // m = (l+r)/2, s = (l-r)/2
};

Analysis analyse(CaptureBuffer buffer, MidSideScale mid_side);

// The true peak of a buffer's L and R, the peak of the signal between the samples too (measured
// oversampled, outside the engine), as a ratio to full scale: 1.0 is 32768.
struct TruePeaks {
    double left = 0;
    double right = 0;
};

// The sample peaks' overload, measured on true peaks: L or R strictly above the same
// threshold, kOverloadThreshold / 32768 (about -1.5 dBFS).
bool true_peak_overload(const TruePeaks& peaks);

}  // namespace orvalis
