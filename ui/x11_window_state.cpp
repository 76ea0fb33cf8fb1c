// SPDX-License-Identifier: GPL-3.0-or-later
#include "x11_window_state.h"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>
#include <cstring>

namespace {

xcb_atom_t intern(xcb_connection_t* connection, const char* name) {
    const auto length = static_cast<std::uint16_t>(std::strlen(name));
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, length, name), nullptr);
    if (reply == nullptr) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

xcb_window_t root_of(xcb_connection_t* connection, xcb_window_t window) {
    xcb_get_geometry_reply_t* reply =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    if (reply == nullptr) return XCB_WINDOW_NONE;
    const xcb_window_t root = reply->root;
    std::free(reply);
    return root;
}

}  // namespace

xcb_connection_t* x11_connection_of(const QWidget& window) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || !window.isWindow() || window.internalWinId() == 0) return nullptr;
    return x11->connection();
}

bool request_x11_above(const QWidget& window, bool above) {
    xcb_connection_t* const connection = x11_connection_of(window);
    if (connection == nullptr) return false;
    const auto id = static_cast<xcb_window_t>(window.internalWinId());
    const xcb_window_t root = root_of(connection, id);
    const xcb_atom_t state = intern(connection, "_NET_WM_STATE");
    const xcb_atom_t above_atom = intern(connection, "_NET_WM_STATE_ABOVE");
    if (root == XCB_WINDOW_NONE || state == XCB_ATOM_NONE || above_atom == XCB_ATOM_NONE) {
        return false;
    }

    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = state;
    message.data.data32[0] = above ? 1 : 0;  // _NET_WM_STATE_ADD or _NET_WM_STATE_REMOVE
    message.data.data32[1] = above_atom;
    message.data.data32[2] = 0;
    message.data.data32[3] = 1;  // from an ordinary application
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
    return true;
}

std::optional<QPoint> x11_frame_top_left(const QWidget& window) {
    xcb_connection_t* const connection = x11_connection_of(window);
    if (connection == nullptr) return std::nullopt;
    const auto id = static_cast<xcb_window_t>(window.internalWinId());
    const xcb_window_t root = root_of(connection, id);
    const xcb_atom_t extents_atom = intern(connection, "_NET_FRAME_EXTENTS");
    if (root == XCB_WINDOW_NONE || extents_atom == XCB_ATOM_NONE) return std::nullopt;

    xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, id, root, 0, 0), nullptr);
    xcb_get_property_reply_t* extents = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, id, extents_atom, XCB_ATOM_CARDINAL, 0, 4),
        nullptr);
    std::optional<QPoint> frame;
    if (origin != nullptr && extents != nullptr && extents->format == 32 &&
        xcb_get_property_value_length(extents) == 16) {
        // left, right, top, bottom
        const auto* e = static_cast<const std::uint32_t*>(xcb_get_property_value(extents));
        frame =
            QPoint(origin->dst_x - static_cast<int>(e[0]), origin->dst_y - static_cast<int>(e[2]));
    }
    std::free(origin);
    std::free(extents);
    return frame;
}
