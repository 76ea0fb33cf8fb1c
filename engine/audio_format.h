// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one audio format the meter reads, and the size of the buffers it reads it in: every part
// that records, fills or analyses a buffer takes its numbers from here.
#include <cstddef>
#include <cstdint>

namespace orvalis {

inline constexpr std::uint32_t kFramesPerSecond = 44100;
inline constexpr int kChannelsPerFrame = 2;  // left, then right
inline constexpr int kBitsPerSample = 16;    // signed, little-endian
inline constexpr int kBytesPerFrame = kChannelsPerFrame * kBitsPerSample / 8;        // 4
inline constexpr std::uint32_t kBytesPerSecond = kFramesPerSecond * kBytesPerFrame;  // 176400

inline constexpr int kFramesPerBuffer = 1100;  // 24.94 ms: the meter's pace
inline constexpr std::size_t kBufferBytes = std::size_t{kFramesPerBuffer} * kBytesPerFrame;  // 4400

}  // namespace orvalis
