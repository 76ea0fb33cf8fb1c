// SPDX-License-Identifier: GPL-3.0-or-later
#include "x11_window_state.h"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace orvalis {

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

// The window's parent; nothing when that is the root window itself.
std::optional<xcb_window_t> parent_of(xcb_connection_t* connection, xcb_window_t window) {
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
    if (tree == nullptr) return std::nullopt;
    const xcb_window_t parent = tree->parent, root = tree->root;
    std::free(tree);
    if (parent == root || parent == XCB_WINDOW_NONE) return std::nullopt;
    return parent;
}

std::optional<QPoint> origin_on_root(xcb_connection_t* connection, xcb_window_t window) {
    const xcb_window_t root = root_of(connection, window);
    if (root == XCB_WINDOW_NONE) return std::nullopt;
    xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr);
    if (origin == nullptr) return std::nullopt;
    const QPoint at(origin->dst_x, origin->dst_y);
    std::free(origin);
    return at;
}

}  // namespace

xcb_connection_t* x11_connection_of(const QWidget& window) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || !window.isWindow() || window.internalWinId() == 0) return nullptr;
    return x11->connection();
}

namespace {

// A _NET_WM_STATE request for `window`: `add` or remove the states named (one or two).
bool request_x11_state(const QWidget& window, bool add, const char* first,
                       const char* second = nullptr) {
    xcb_connection_t* const connection = x11_connection_of(window);
    if (connection == nullptr) return false;
    const auto id = static_cast<xcb_window_t>(window.internalWinId());
    const xcb_window_t root = root_of(connection, id);
    const xcb_atom_t state = intern(connection, "_NET_WM_STATE");
    const xcb_atom_t first_atom = intern(connection, first);
    const xcb_atom_t second_atom =
        second != nullptr ? intern(connection, second) : xcb_atom_t{XCB_ATOM_NONE};
    if (root == XCB_WINDOW_NONE || state == XCB_ATOM_NONE || first_atom == XCB_ATOM_NONE) {
        return false;
    }

    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = state;
    message.data.data32[0] = add ? 1 : 0;  // _NET_WM_STATE_ADD or _NET_WM_STATE_REMOVE
    message.data.data32[1] = first_atom;
    message.data.data32[2] = second_atom;
    message.data.data32[3] = 1;  // from an ordinary application
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
    return true;
}

}  // namespace

bool request_x11_above(const QWidget& window, bool above) {
    return request_x11_state(window, above, "_NET_WM_STATE_ABOVE");
}

bool request_x11_unmaximised(const QWidget& window) {
    return request_x11_state(window, false, "_NET_WM_STATE_MAXIMIZED_VERT",
                             "_NET_WM_STATE_MAXIMIZED_HORZ");
}

std::optional<QPoint> x11_client_origin(const QWidget& window) {
    xcb_connection_t* const connection = x11_connection_of(window);
    if (connection == nullptr) return std::nullopt;
    return origin_on_root(connection, static_cast<xcb_window_t>(window.internalWinId()));
}

namespace {

// The frame extents the window manager gives the window, if it gives any.
std::optional<QMargins> frame_extents(xcb_connection_t* connection, xcb_window_t id) {
    const xcb_atom_t extents_atom = intern(connection, "_NET_FRAME_EXTENTS");
    if (extents_atom == XCB_ATOM_NONE) return std::nullopt;
    xcb_get_property_reply_t* extents = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, id, extents_atom, XCB_ATOM_CARDINAL, 0, 4),
        nullptr);
    std::optional<QMargins> margins;
    if (extents != nullptr && extents->format == 32 &&
        xcb_get_property_value_length(extents) == 16) {
        // left, right, top, bottom
        const auto* e = static_cast<const std::uint32_t*>(xcb_get_property_value(extents));
        margins = QMargins(static_cast<int>(e[0]), static_cast<int>(e[2]), static_cast<int>(e[1]),
                           static_cast<int>(e[3]));
    }
    std::free(extents);
    return margins;
}

// The window gravity of the window's WM_NORMAL_HINTS; north-west when they give none.
std::uint32_t window_gravity(xcb_connection_t* connection, xcb_window_t id) {
    constexpr std::uint32_t kHintsFields = 18;
    constexpr std::uint32_t kGravityGiven = 1u << 9;  // PWinGravity
    xcb_get_property_reply_t* hints =
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, id, XCB_ATOM_WM_NORMAL_HINTS,
                                                XCB_ATOM_WM_SIZE_HINTS, 0, kHintsFields),
                               nullptr);
    std::uint32_t gravity = XCB_GRAVITY_NORTH_WEST;
    if (hints != nullptr && hints->format == 32 &&
        xcb_get_property_value_length(hints) == static_cast<int>(kHintsFields * 4)) {
        const auto* h = static_cast<const std::uint32_t*>(xcb_get_property_value(hints));
        if ((h[0] & kGravityGiven) != 0) gravity = h[kHintsFields - 1];
    }
    std::free(hints);
    return gravity;
}

}  // namespace

std::optional<QMargins> x11_frame_margins(const QWidget& window) {
    xcb_connection_t* const connection = x11_connection_of(window);
    if (connection == nullptr) return std::nullopt;
    return frame_extents(connection, static_cast<xcb_window_t>(window.internalWinId()));
}

std::optional<QPoint> x11_frame_top_left(const QWidget& window) {
    xcb_connection_t* const connection = x11_connection_of(window);
    if (connection == nullptr) return std::nullopt;
    const auto id = static_cast<xcb_window_t>(window.internalWinId());
    const std::optional<QMargins> extents = frame_extents(connection, id);
    if (!extents) return std::nullopt;
    const std::optional<QPoint> client = origin_on_root(connection, id);
    if (!client) return std::nullopt;
    return *client - QPoint(extents->left(), extents->top());
}

bool place_x11_frame(const QWidget& window, QPoint frame_top_left,
                     std::optional<QMargins> earlier_margins) {
    xcb_connection_t* const connection = x11_connection_of(window);
    if (connection == nullptr) return false;
    const auto id = static_cast<xcb_window_t>(window.internalWinId());
    // Qt asks for north-west gravity while it places a window by its frame (the frame's
    // top-left goes where the client stands) and for static gravity once it knows the frame
    // (the client stays where it stands, the frame around it).
    QPoint client = frame_top_left;
    if (window_gravity(connection, id) == XCB_GRAVITY_STATIC) {
        std::optional<QMargins> extents = frame_extents(connection, id);
        if (!extents) extents = earlier_margins;
        if (!extents) return false;
        client += QPoint(extents->left(), extents->top());
    }
    const std::array<std::int32_t, 2> values{client.x(), client.y()};
    xcb_configure_window(connection, id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values.data());
    xcb_flush(connection);
    return true;
}

bool resize_x11_window(const QWidget& window, QSize size) {
    xcb_connection_t* const connection = x11_connection_of(window);
    if (connection == nullptr) return false;
    const std::array<std::uint32_t, 2> values{static_cast<std::uint32_t>(size.width()),
                                              static_cast<std::uint32_t>(size.height())};
    xcb_configure_window(connection, static_cast<xcb_window_t>(window.internalWinId()),
                         XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values.data());
    xcb_flush(connection);
    return true;
}

namespace {

// Whether the window manager of `window`'s X screen lists `name` in the root window's
// _NET_SUPPORTED. False when `window` is not an X window.
bool window_manager_supports(const QWidget& window, const char* name) {
    xcb_connection_t* const connection = x11_connection_of(window);
    if (connection == nullptr) return false;
    const xcb_window_t root =
        root_of(connection, static_cast<xcb_window_t>(window.internalWinId()));
    const xcb_atom_t supported = intern(connection, "_NET_SUPPORTED");
    const xcb_atom_t wanted = intern(connection, name);
    if (root == XCB_WINDOW_NONE || supported == XCB_ATOM_NONE || wanted == XCB_ATOM_NONE) {
        return false;
    }
    xcb_get_property_reply_t* atoms = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, supported, XCB_ATOM_ATOM, 0, 4096),
        nullptr);
    if (atoms == nullptr) return false;
    bool listed = false;
    if (atoms->format == 32) {
        const auto* first = static_cast<const xcb_atom_t*>(xcb_get_property_value(atoms));
        const int count = xcb_get_property_value_length(atoms) / 4;
        listed = std::find(first, first + count, wanted) != first + count;
    }
    std::free(atoms);
    return listed;
}

}  // namespace

bool x11_keeps_windows_above(const QWidget& window) {
    return window_manager_supports(window, "_NET_WM_STATE_ABOVE");
}

bool x11_gives_frame_extents(const QWidget& window) {
    return window_manager_supports(window, "_NET_FRAME_EXTENTS");
}

X11PlaceFollower::~X11PlaceFollower() { stop(); }

void X11PlaceFollower::stop() {
    if (connection_ != nullptr) QCoreApplication::instance()->removeNativeEventFilter(this);
    connection_ = nullptr;
    frame_ = 0;
    placed_frame_.reset();
}

void X11PlaceFollower::start(const QWidget& window, QPoint place) {
    stop();
    xcb_connection_t* const connection = x11_connection_of(window);
    if (connection == nullptr) return;
    const std::optional<xcb_window_t> frame =
        parent_of(connection, static_cast<xcb_window_t>(window.internalWinId()));
    if (!frame) return;
    connection_ = connection;
    frame_ = *frame;
    place_ = place;
    // The frame's moves, told to this client as well (the window manager's own choice of events
    // on its window is its own), from before its place is read: a placement between the two is
    // then either read or told.
    QCoreApplication::instance()->installNativeEventFilter(this);
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, frame_, XCB_CW_EVENT_MASK, &mask);
    frame_now_ = origin_on_root(connection_, frame_).value_or(QPoint(0, 0));
    // A frame made elsewhere than at the root's origin was made where it was placed.
    if (frame_now_ != QPoint(0, 0)) placed_frame_ = frame_now_;
}

bool X11PlaceFollower::placed() const { return connection_ != nullptr && placed_frame_; }

std::optional<QPoint> X11PlaceFollower::place() const {
    if (connection_ == nullptr) return std::nullopt;
    if (!placed_frame_) return place_;
    return place_ + (frame_now_ - *placed_frame_);
}

bool X11PlaceFollower::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) != XCB_CONFIGURE_NOTIFY) return false;
    const auto* configure = static_cast<const xcb_configure_notify_event_t*>(message);
    if (configure->window != frame_) return false;
    // The frame is a child of the root: its position is on the root window.
    frame_now_ = QPoint(configure->x, configure->y);
    if (!placed_frame_ && frame_now_ != QPoint(0, 0)) placed_frame_ = frame_now_;
    return false;
}

}  // namespace orvalis
