// SPDX-License-Identifier: GPL-3.0-or-later
#include "x11_window_pixels.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QColor>
#include <QEventLoop>
#include <QPalette>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <cstring>

#include "wait.h"

namespace orvalis {

namespace {

using orvalis::testing::wait_until;

// The pixel at `x`, `y` of `window` as the X server holds it, asked through a connection of
// our own: what the meter's own connection has not sent yet is not there.
std::uint32_t server_pixel(std::uint32_t window, int x, int y) {
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        other,
        xcb_get_image(other, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), 1, 1, ~0u),
        nullptr);
    std::uint32_t pixel = 0;
    if (image != nullptr && xcb_get_image_data_length(image) >= 4) {
        std::memcpy(&pixel, xcb_get_image_data(image), 4);
    }
    std::free(image);
    xcb_disconnect(other);
    return pixel & 0xFFFFFFu;
}

TEST(window_pixels, rows_put_reach_the_server_before_the_loop_waits_again) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        GTEST_SKIP() << "needs the test session (tests/env/desktop-session.sh)";
    }
    QWidget window;
    window.setFixedSize(40, 40);
    QPalette green = window.palette();
    green.setColor(QPalette::Window, QColor(0x00, 0xFF, 0x00));
    window.setPalette(green);
    window.setAutoFillBackground(true);
    window.show();
    // Mapped, framed and its own paint on the server: nothing of it is left to flush by chance.
    ASSERT_TRUE(wait_until([&] {
        return window.windowHandle()->isExposed() &&
               server_pixel(static_cast<std::uint32_t>(window.winId()), 15, 20) == 0x00FF00u;
    })) << "the window's own paint never reached the server";
    const auto pixels = X11WindowPixels::open(window);
    ASSERT_NE(pixels, nullptr) << "the test server's 24-bit visual should take the pixels";

    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(qRgb(0xFF, 0x00, 0xFF));
    // As in the running meter: the rows are put from a wake-up of a GLib source of the loop
    // (the sound server's), and the next wake-up comes from another one, with no Qt event in
    // between that might flush the connection by chance.
    struct Pass {
        X11WindowPixels* pixels = nullptr;
        const QImage* image = nullptr;
        std::uint32_t window = 0;
        std::uint32_t seen = 0;
        QEventLoop loop;
    } pass;
    pass.pixels = pixels.get();
    pass.image = &image;
    pass.window = static_cast<std::uint32_t>(window.winId());
    g_timeout_add(
        10,
        [](gpointer data) -> gboolean {
            auto* p = static_cast<Pass*>(data);
            // A falling bar's change: one row of one column, small enough to wait in the
            // client's buffer.
            p->pixels->put(*p->image, QRegion(10, 20, 10, 1));
            return G_SOURCE_REMOVE;
        },
        &pass);
    g_timeout_add(
        60,
        [](gpointer data) -> gboolean {
            auto* p = static_cast<Pass*>(data);
            p->seen = server_pixel(p->window, 15, 20);
            p->loop.quit();
            return G_SOURCE_REMOVE;
        },
        &pass);
    pass.loop.exec();

    EXPECT_EQ(pass.seen, 0xFF00FFu);
}

}  // namespace

}  // namespace orvalis
