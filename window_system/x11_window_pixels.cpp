// SPDX-License-Identifier: GPL-3.0-or-later
#include "x11_window_pixels.h"

#include <xcb/xcb.h>

#include <QAbstractEventDispatcher>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "x11_window_state.h"

namespace orvalis {

namespace {

constexpr std::uint8_t kDepth = 24;
constexpr std::size_t kPutImageHeaderBytes = 24;

// The visual of `window` when it is TrueColor with the image's channel masks.
bool visual_fits(xcb_connection_t* connection, xcb_visualid_t visual) {
    for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection)); screens.rem;
         xcb_screen_next(&screens)) {
        for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem;
             xcb_depth_next(&depths)) {
            if (depths.data->depth != kDepth) continue;
            for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
                 xcb_visualtype_next(&visuals)) {
                const xcb_visualtype_t& v = *visuals.data;
                if (v.visual_id != visual) continue;
                return v._class == XCB_VISUAL_CLASS_TRUE_COLOR && v.red_mask == 0xFF0000 &&
                       v.green_mask == 0x00FF00 && v.blue_mask == 0x0000FF;
            }
        }
    }
    return false;
}

// A 24-bit image travels as 32-bit pixels in the host's byte order, rows unpadded.
bool pixmap_format_fits(xcb_connection_t* connection) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const bool host_lsb_first = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
    if ((setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) != host_lsb_first) return false;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem;
         xcb_format_next(&formats)) {
        if (formats.data->depth == kDepth) {
            return formats.data->bits_per_pixel == 32 && formats.data->scanline_pad == 32;
        }
    }
    return false;
}

}  // namespace

std::unique_ptr<X11WindowPixels> X11WindowPixels::open(const QWidget& window) {
    xcb_connection_t* const connection = x11_connection_of(window);
    if (connection == nullptr || window.devicePixelRatioF() != 1.0) return nullptr;
    const auto id = static_cast<xcb_window_t>(window.internalWinId());

    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, id), nullptr);
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr);
    const bool fits = attributes != nullptr && geometry != nullptr && geometry->depth == kDepth &&
                      visual_fits(connection, attributes->visual) && pixmap_format_fits(connection);
    std::free(attributes);
    std::free(geometry);
    if (!fits) return nullptr;

    const xcb_gcontext_t gc = xcb_generate_id(connection);
    const std::uint32_t no_exposures = 0;
    xcb_create_gc(connection, gc, id, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
    return std::unique_ptr<X11WindowPixels>(new X11WindowPixels(connection, id, gc));
}

X11WindowPixels::X11WindowPixels(xcb_connection_t* connection, std::uint32_t window,
                                 std::uint32_t gc)
    : connection_(connection),
      window_(window),
      gc_(gc),
      max_request_bytes_(std::size_t{xcb_get_maximum_request_length(connection)} * 4) {
    // Once a wake-up: whatever buffers it handled, their rows leave in one write. (Qt does not
    // flush its connection at every pass of a GLib loop by itself: measured, the rows then
    // waited up to a second in the client's buffer.)
    if (const QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance()) {
        flush_before_wait_ =
            QObject::connect(loop, &QAbstractEventDispatcher::aboutToBlock, [this] { flush(); });
    }
}

X11WindowPixels::~X11WindowPixels() {
    QObject::disconnect(flush_before_wait_);
    xcb_free_gc(connection_, gc_);
    xcb_flush(connection_);
}

void X11WindowPixels::put(const QImage& image, const QRegion& region, QPoint at) {
    const QRegion inside = region & image.rect();
    for (const QRect& r : inside) {
        const auto width = static_cast<std::size_t>(r.width());
        // A tall rectangle goes in bands that each fit one request.
        const int band_rows = static_cast<int>(
            std::max<std::size_t>(1, (max_request_bytes_ - kPutImageHeaderBytes) / (width * 4)));
        for (int top = r.top(); top <= r.bottom(); top += band_rows) {
            const int rows = std::min(band_rows, r.bottom() - top + 1);
            rows_.resize(width * static_cast<std::size_t>(rows));
            for (int y = 0; y < rows; ++y) {
                const auto* line =
                    reinterpret_cast<const std::uint32_t*>(image.constScanLine(top + y));
                std::memcpy(rows_.data() + width * static_cast<std::size_t>(y), line + r.left(),
                            width * 4);
            }
            xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_,
                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(rows),
                          static_cast<std::int16_t>(at.x() + r.left()),
                          static_cast<std::int16_t>(at.y() + top), 0, kDepth,
                          static_cast<std::uint32_t>(rows_.size() * 4),
                          reinterpret_cast<const std::uint8_t*>(rows_.data()));
        }
    }
    unflushed_ = true;  // sent when the event loop is about to wait again
}

void X11WindowPixels::flush() {
    if (!unflushed_) return;
    unflushed_ = false;
    xcb_flush(connection_);
}

}  // namespace orvalis
