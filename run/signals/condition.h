#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mu {
class Parser;
}

namespace pasteurizer {

/// A name a condition can use, bound to the double that holds its value.
struct ConditionVariable {
    std::string_view name;
    const double* value;
};

/// A condition over named values, such as "valve && pump" or "level == 0 && seconds > 0", in muparser's
/// expression language with "!" for not and true/false. It is compiled once: holds() reads the bound
/// doubles as they stand and costs a few tens of nanoseconds.
class Condition {
public:
    /// Compiles `text` over `variables`, whose doubles must outlive the condition. On a bad expression,
    /// the text that says what is wrong ("unknown signal \"fill\"", ...).
    static std::variant<Condition, std::string> compile(std::string_view text,
                                                        const std::vector<ConditionVariable>& variables);
    ~Condition();
    Condition(Condition&&) noexcept;
    Condition& operator=(Condition&&) noexcept;
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    /// True when the expression is not zero for the values as they stand.
    [[nodiscard]] bool holds() const;
    [[nodiscard]] const std::string& text() const { return m_text; }

private:
    Condition(std::string text, std::unique_ptr<mu::Parser> parser);

    std::string m_text;
    std::unique_ptr<mu::Parser> m_parser;
};

} // namespace pasteurizer
