// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The wave-input layer: the operations the capture stream uses, with their result codes, and
// the client the device hands each returned buffer to.
#include <cstdint>

namespace orvalis {

using MMRESULT = std::uint32_t;
inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT WAVERR_BADFORMAT = 32;
inline constexpr MMRESULT WAVERR_STILLPLAYING = 33;
inline constexpr MMRESULT WAVERR_UNPREPARED = 34;

struct WaveFormat {
    std::uint16_t format_tag = 1;  // PCM
    std::uint16_t channels = 2;
    std::uint32_t samples_per_sec = 44100;
    std::uint32_t avg_bytes_per_sec = 176400;
    std::uint16_t block_align = 4;
    std::uint16_t bits_per_sample = 16;
    std::uint16_t extra_bytes = 0;
};

inline constexpr std::uint32_t WHDR_DONE = 0x1;
inline constexpr std::uint32_t WHDR_PREPARED = 0x2;
inline constexpr std::uint32_t WHDR_INQUEUE = 0x10;

struct WaveHeader {
    std::uint8_t* data = nullptr;
    std::uint32_t buffer_length = 0;
    std::uint32_t bytes_recorded = 0;
    std::uintptr_t user = 0;
    std::uint32_t flags = 0;
    std::uint32_t loops = 0;
};

// The unprepare rule every input follows: only an open device, and never a buffer still queued.
inline MMRESULT unprepare_header(bool device_open, WaveHeader& header) {
    if (!device_open) return MMSYSERR_INVALHANDLE;
    if ((header.flags & WHDR_INQUEUE) != 0) return WAVERR_STILLPLAYING;
    header.flags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

// Takes the buffers the device hands back. A filled buffer comes from the device's own event
// handling as soon as it is full; what a reset or a lost server gives back comes later, from
// the event loop. Neither ever comes from inside a call the client made to the device.
class WaveInputClient {
  public:
    virtual void buffer_done(WaveHeader* header) = 0;

  protected:
    ~WaveInputClient() = default;
};

class WaveInput {
  public:
    virtual ~WaveInput() = default;
    // Format query on `device`: MMSYSERR_NOERROR, WAVERR_BADFORMAT or another failure.
    virtual MMRESULT query_format(unsigned device, const WaveFormat& format) = 0;
    // Open `device`; returned buffers go to `client`, which must outlive the open device.
    virtual MMRESULT open(unsigned device, const WaveFormat& format, WaveInputClient& client) = 0;
    virtual MMRESULT prepare(WaveHeader* header) = 0;
    virtual MMRESULT add(WaveHeader* header) = 0;
    virtual MMRESULT start() = 0;
    virtual MMRESULT unprepare(WaveHeader* header) = 0;
    // Stops capture and hands every queued buffer back later, in queue order.
    virtual MMRESULT reset() = 0;
    // Buffers not yet handed back when the device closes are never handed back.
    virtual MMRESULT close() = 0;
};

}  // namespace orvalis
