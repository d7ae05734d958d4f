#pragma once

// The program's one form of a recoverable error. Whatever reads a file, an option or a message, or
// starts a device, and can fail returns Expected<T>: the value, or the Failure that says why in the
// words the user reads. It is shaped after C++23's std::expected<T, Failure> (has_value(), *, ->,
// error()), so that it can become one.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace pasteurizer {

/// Why a file, an option, a message or a device could not be used, as one line the user reads:
/// "PATH:LINE: what is wrong" for a mistake at a line of a file, "PATH: what is wrong" for a file or an
/// option as a whole, or a plain sentence with the cause and the fix.
class Failure {
public:
    explicit Failure(std::string message)
        : m_message(std::move(message)) {}

    /// "WHERE:LINE: what": a mistake at a line of a file.
    static Failure at(std::string_view where, int line, std::string_view what) {
        return Failure(std::string(where) + ":" + std::to_string(line) + ": " + std::string(what));
    }
    /// "WHERE: what": a mistake in a file, an option or a device as a whole.
    static Failure in(std::string_view where, std::string_view what) {
        return Failure(std::string(where) + ": " + std::string(what));
    }

    [[nodiscard]] const std::string& message() const& noexcept { return m_message; }
    [[nodiscard]] std::string message() && noexcept { return std::move(m_message); }

    friend bool operator==(const Failure&, const Failure&) = default;

private:
    std::string m_message;
};

/// A `T`, or the Failure that kept it from being made. A Failure converts to the failed state and
/// anything a `T` can be made from to the value, so a function returns either as it is.
template <class T> class [[nodiscard]] Expected {
public:
    using value_type = T;

    template <class U = T>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Failure> &&
             !std::is_same_v<std::remove_cvref_t<U>, Expected>)
        Expected(U&& value) // NOLINT(google-explicit-constructor): returned as it is, like std::expected
        : m_state(std::in_place_index<0>, std::forward<U>(value)) {}
    Expected(Failure failure) // NOLINT(google-explicit-constructor)
        : m_state(std::in_place_index<1>, std::move(failure)) {}

    [[nodiscard]] bool has_value() const noexcept { return m_state.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    /// The value; only when has_value().
    [[nodiscard]] T& operator*() & { return std::get<0>(m_state); }
    [[nodiscard]] const T& operator*() const& { return std::get<0>(m_state); }
    [[nodiscard]] T&& operator*() && { return std::get<0>(std::move(m_state)); }
    [[nodiscard]] T* operator->() { return &std::get<0>(m_state); }
    [[nodiscard]] const T* operator->() const { return &std::get<0>(m_state); }

    /// Why there is no value; only when !has_value().
    [[nodiscard]] const Failure& error() const& { return std::get<1>(m_state); }
    [[nodiscard]] Failure&& error() && { return std::get<1>(std::move(m_state)); }

private:
    std::variant<T, Failure> m_state;
};

/// Something done, or the Failure that kept it from being done.
template <> class [[nodiscard]] Expected<void> {
public:
    using value_type = void;

    Expected() = default;
    Expected(Failure failure) // NOLINT(google-explicit-constructor)
        : m_failure(std::move(failure)) {}

    [[nodiscard]] bool has_value() const noexcept { return !m_failure.has_value(); }
    explicit operator bool() const noexcept { return has_value(); }

    /// Why it was not done; only when !has_value().
    [[nodiscard]] const Failure& error() const& { return m_failure.value(); }
    [[nodiscard]] Failure&& error() && { return std::move(m_failure).value(); }

private:
    std::optional<Failure> m_failure;
};

} // namespace pasteurizer
