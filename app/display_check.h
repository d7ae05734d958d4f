#pragma once

#include <memory>
#include <string>

namespace pasteurizer {

/// A connection to the X display the window will be shown on, made before the window toolkit starts:
/// without a display it can reach, the toolkit would abort the program with a core dump, so the program
/// says why in one line instead. Kept open until the toolkit has its own connection, so that an X server
/// that resets once its last client leaves (Xvfb, xvfb-run) does not reset in between.
class DisplayCheck {
public:
    /// Looks for the display: DISPLAY (an X server that must answer) or WAYLAND_DISPLAY, unless
    /// QT_QPA_PLATFORM names a platform other than xcb, which the toolkit checks itself.
    DisplayCheck();
    ~DisplayCheck();
    DisplayCheck(const DisplayCheck&) = delete;
    DisplayCheck& operator=(const DisplayCheck&) = delete;

    /// Empty when there is a display to show the window on; otherwise the line that says why not,
    /// "pasteurizer-sim: ..." with a line end.
    [[nodiscard]] const std::string& problem() const { return m_problem; }
    /// Lets go of the connection, once the toolkit has made its own.
    void release();

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
    std::string m_problem;
};

} // namespace pasteurizer
