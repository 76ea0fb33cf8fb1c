// SPDX-License-Identifier: GPL-3.0-or-later
#include "display_check.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "terminal_text.h"

namespace orvalis {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string quoted(std::string_view text) { return '"' + terminal_text(text) + '"'; }

// Why the X11 platform would not connect; nothing when it would.
std::optional<std::string> x11_problem(const std::string& argument) {
    const std::string name = argument.empty() ? environment("DISPLAY") : argument;
    if (name.empty()) return "DISPLAY is not set";
    xcb_connection_t* connection = xcb_connect(name.c_str(), nullptr);
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    switch (error) {
        case 0:
            return std::nullopt;
        case XCB_CONN_CLOSED_PARSE_ERR:
            return quoted(name) + " is not the name of an X display";
        case XCB_CONN_CLOSED_INVALID_SCREEN:
            return "the X display " + quoted(name) + " has no such screen";
        default:
            return "the X server " + quoted(name) + " does not answer or refuses the connection";
    }
}

// Why the Wayland platform would not connect: the socket libwayland's client opens, from
// WAYLAND_DISPLAY (wayland-0 when not set) in XDG_RUNTIME_DIR.
std::optional<std::string> wayland_problem() {
    if (!environment("WAYLAND_SOCKET").empty()) return std::nullopt;  // handed over, connected
    const std::string set = environment("WAYLAND_DISPLAY");
    const std::string name = set.empty() ? "wayland-0" : set;
    std::string path = name;
    if (!name.starts_with('/')) {
        const std::string runtime = environment("XDG_RUNTIME_DIR");
        if (runtime.empty()) return "XDG_RUNTIME_DIR is not set, where the Wayland socket lies";
        path = runtime + "/" + name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return "the Wayland socket path is too long";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool answered =
        fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    if (fd >= 0) close(fd);
    if (answered) return std::nullopt;
    if (set.empty()) return "WAYLAND_DISPLAY is not set";
    return "no Wayland compositor answers at " + quoted(name);
}

std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(';', start), list.size());
        if (end > start) parts.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

}  // namespace

std::optional<std::string> display_problem(const DisplayRequest& request) {
    std::vector<std::string> platforms = split(request.platforms);
    if (platforms.empty()) platforms.emplace_back("xcb");
    std::string reasons;
    for (const std::string& platform : platforms) {
        const std::string_view name = std::string_view(platform).substr(0, platform.find(':'));
        std::optional<std::string> problem;
        if (name == "xcb") {
            problem = x11_problem(request.x_display);
        } else if (name.starts_with("wayland")) {
            problem = wayland_problem();
        }
        if (!problem) return std::nullopt;
        if (!reasons.empty()) reasons += "; ";
        reasons += *problem;
    }
    return reasons;
}

}  // namespace orvalis
