#pragma once

#include "run/expected.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mu {
class Parser;
}

namespace pasteurizer {

/// What a condition that evaluates to no number is said to do, after its text.
inline constexpr std::string_view noNumberWords = "divides by zero or gives no number";

/// A name a condition can use, bound to the double that holds its value.
struct ConditionVariable {
    std::string_view name;
    const double* value;
};

/// A condition over named values, such as "valve && pump" or "level == 0 && seconds > 0", in muparser's
/// expression language with "!" for not and true/false. An expression that reads no signal and divides by
/// zero or gives no number ("0/0", "1/0 > 2") is refused when it is compiled. It is compiled once: holds()
/// reads the bound doubles as they stand and costs a few tens of nanoseconds.
class Condition {
public:
    /// Compiles `text` over `variables`, whose doubles must outlive the condition. On a bad expression,
    /// what is wrong ("unknown signal \"fill\"", ...).
    static Expected<Condition> compile(std::string_view text,
                                       const std::vector<ConditionVariable>& variables);
    ~Condition();
    Condition(Condition&&) noexcept;
    Condition& operator=(Condition&&) noexcept;
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    /// What the expression gives for the values as they stand.
    enum class Value {
        False,      // zero
        True,       // a number other than zero
        NotANumber, // a step divided by zero or gave no number (0/0, sqrt(-1), an overflow)
    };
    [[nodiscard]] Value evaluate() const;

    /// A row of evaluations that looks at the floating-point flags once, at its end, for many conditions
    /// on every tick: beginRow() clears the flags, evaluateInRow() answers from the end value alone
    /// ("1/0 > 2" is True there), and rowHadNoNumber() tells whether a step of any of them had no number;
    /// evaluate() then tells which. No other floating-point work may come between them on the thread.
    static void beginRow();
    [[nodiscard]] Value evaluateInRow() const;
    [[nodiscard]] static bool rowHadNoNumber();
    /// True when the expression is a number other than zero for the values as they stand; a value that is
    /// not a number (a division by zero) does not hold.
    [[nodiscard]] bool holds() const { return evaluate() == Value::True; }
    [[nodiscard]] const std::string& text() const { return m_text; }

private:
    Condition(std::string text, std::unique_ptr<mu::Parser> parser);

    std::string m_text;
    std::unique_ptr<mu::Parser> m_parser;
};

} // namespace pasteurizer
