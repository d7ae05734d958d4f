#pragma once

#include <stdexcept>
#include <string>

namespace pasteurizer {

/// An error that ends the run: the program shows its number and message and stops. Nothing in the
/// handlers catches it; the shell that calls the handlers reports it.
class RunError : public std::runtime_error {
public:
    RunError(int number, const std::string& message)
        : std::runtime_error(message)
        , m_number(number) {}

    [[nodiscard]] int number() const noexcept { return m_number; }

private:
    int m_number;
};

/// The number of the one error the program raises itself: a failed port access.
inline constexpr int portAccessError = 999;

/// The number of the error a simulated board raises when the firmware on it stops.
inline constexpr int firmwareStoppedError = 998;

} // namespace pasteurizer
