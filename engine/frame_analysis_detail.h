// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The pieces of `analyse`, open to tests so each path can be checked against a plain
// frame-by-frame reference.
#include <cstdint>

#include "frame_analysis.h"

namespace orvalis::detail {

// The largest |l|, |r|, |l+r| and |l-r| over a buffer. Truncating division keeps magnitudes in
// order, so every peak of both modes follows from these four.
struct BufferMaxima {
    std::int32_t left = 0;
    std::int32_t right = 0;
    std::int32_t sum = 0;
    std::int32_t difference = 0;
    bool operator==(const BufferMaxima&) const = default;
};

BufferMaxima reduce_portable(CaptureBuffer buffer);
// Only where avx2_available() says so.
BufferMaxima reduce_avx2(CaptureBuffer buffer);
bool avx2_available();

Analysis analysis_from_maxima(const BufferMaxima& maxima, MidSideScale mid_side);

}  // namespace orvalis::detail
