/*
 * Decides, before the window toolkit starts, whether a window can be shown, from three environment
 * variables and, where X is certain to be used, a trial connection. The constructor leaves either
 * an open connection, a problem text, or neither when the toolkit is to find out for itself.
 */
#include "app/display_check.h"

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <xcb/xcb.h>

namespace pasteurizer {
namespace {

// An unset variable and an empty one look the same to the caller. The view points into the
// environment, so it holds only until that variable is changed.
std::string_view variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string_view() : std::string_view(value);
}

// A connection that fails at once is tried a few times: an X server that is resetting refuses
// clients for a moment.
constexpr int attempts = 3;
constexpr auto betweenAttempts = std::chrono::milliseconds(200);

} // namespace

struct DisplayCheck::Connection {
    xcb_connection_t* xcb = nullptr;
    // xcb_connect returns an object even when it fails, so a failed attempt needs this disconnect
    // too.
    ~Connection() { xcb_disconnect(xcb); }
};

DisplayCheck::DisplayCheck() {
    const std::string_view platform = variable("QT_QPA_PLATFORM");
    const std::string_view display = variable("DISPLAY");
    const std::string_view wayland = variable("WAYLAND_DISPLAY");
    // A prefix match, so that xcb followed by options still counts as X.
    if (!platform.empty() && !platform.starts_with("xcb")) {
        return; // offscreen, wayland, ...: the toolkit's own
    }
    if (display.empty()) {
        if (platform.empty() && !wayland.empty()) {
            return;
        }
        m_problem = platform.empty()
                        ? "pasteurizer-sim: no display to show the window on (neither DISPLAY nor "
                          "WAYLAND_DISPLAY is set): start it in a desktop session\n"
                        : "pasteurizer-sim: no display to show the window on (QT_QPA_PLATFORM is xcb but "
                          "DISPLAY is not set): start it in a desktop session\n";
        return;
    }
    if (platform.empty() && !wayland.empty()) {
        return; // the toolkit may take the Wayland display
    }
    for (int attempt = 0; attempt < attempts; ++attempt) {
        auto connection = std::make_unique<Connection>();
        connection->xcb = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection->xcb) == 0) {
            m_connection = std::move(connection);
            return;
        }
        // No wait after the last attempt: three failures sleep 400 ms in all.
        if (attempt + 1 < attempts) {
            std::this_thread::sleep_for(betweenAttempts);
        }
    }
    m_problem = "pasteurizer-sim: cannot reach the X display DISPLAY=" + std::string(display) +
                " names (no X server answers there: a desktop session that has ended, or ssh without "
                "X forwarding): start it in a desktop session or with ssh -X\n";
}

// Defined here because unique_ptr needs the complete Connection to delete it.
DisplayCheck::~DisplayCheck() = default;

// Does nothing when no connection was kept.
void DisplayCheck::release() {
    m_connection.reset();
}

} // namespace pasteurizer
