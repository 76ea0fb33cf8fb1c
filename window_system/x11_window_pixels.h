// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Puts rows of an image straight into a widget's X window, outside any repaint: the way the
// meter draws its bars at every buffer. Going through a paint event instead costs a painter, the
// backing store, its flush and a round trip to the X server for every buffer, several times the
// work of the few rows a buffer changes.
//
// Only for a top-level window of Qt's X11 platform, on its X connection (see x11_connection_of),
// at one device pixel per pixel, with a 24-bit TrueColor visual whose pixels are laid out as the
// image's (32 bits, blue in the low byte, the server's byte order the host's); anywhere else
// `open` gives nothing and the caller repaints through the toolkit. The pixels put are lost on
// the window's next repaint, which must draw the same image.
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QRegion>
#include <cstdint>
#include <memory>
#include <vector>

class QWidget;
struct xcb_connection_t;

namespace orvalis {

class X11WindowPixels {
  public:
    // `window` must have its native window already (shown at least once); nullptr when this
    // way of drawing does not fit it. A widget whose native window is made again needs a new
    // one.
    static std::unique_ptr<X11WindowPixels> open(const QWidget& window);
    ~X11WindowPixels();
    X11WindowPixels(const X11WindowPixels&) = delete;
    X11WindowPixels& operator=(const X11WindowPixels&) = delete;

    // Queues the pixels of `image` inside `region` (the image's coordinates) for the window,
    // the image's top-left at `at` in the window; they leave when the event loop is next about
    // to wait (or at flush). `image` has 32 bits a pixel, opaque there.
    void put(const QImage& image, const QRegion& region, QPoint at = {});
    void flush();

  private:
    X11WindowPixels(xcb_connection_t* connection, std::uint32_t window, std::uint32_t gc);

    xcb_connection_t* connection_;
    std::uint32_t window_;
    std::uint32_t gc_;
    std::size_t max_request_bytes_;
    std::vector<std::uint32_t> rows_;  // one rectangle's pixels, row after row
    bool unflushed_ = false;           // put since the last flush
    QMetaObject::Connection flush_before_wait_;
};

}  // namespace orvalis
