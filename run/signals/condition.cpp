#include "run/signals/condition.h"

#include <cctype>
#include <cfenv>
#include <cmath>
#include <muParser.h>

namespace pasteurizer {
namespace {

// The floating-point exceptions by which a step of an expression had no number, even where the end value
// is one ("1/0 > 2" is 1, "0/0 < 1" is 0): a division by zero, an invalid operation (0/0, a comparison
// with NaN, sqrt(-1)), an overflow to infinity. They are flags of the thread, clear before each
// evaluation.
constexpr int numberFaults = FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW;

bool numberFaultRaised() {
    return std::fetestexcept(numberFaults) != 0;
}

// Clearing the flags stores and loads the whole x87 environment, several times the cost of looking at
// them: only a step that had no number leaves one to clear.
void clearNumberFaults() {
    if (numberFaultRaised()) {
        std::feclearexcept(numberFaults);
    }
}

mu::value_type notOf(mu::value_type value) {
    return value == 0.0 ? 1.0 : 0.0;
}

// A single "=" assigns in the expression language: a condition only compares.
bool hasAssignment(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '=') {
            continue;
        }
        const bool partOfComparison =
            (i + 1 < text.size() && text[i + 1] == '=') ||
            (i > 0 && std::string_view("=<>!").find(text[i - 1]) != std::string_view::npos);
        if (!partOfComparison) {
            return true;
        }
    }
    return false;
}

std::string namesOf(const std::vector<ConditionVariable>& variables) {
    std::string names;
    for (const ConditionVariable& v : variables) {
        names += (names.empty() ? "" : " ") + std::string(v.name);
    }
    return names;
}

std::string problemIn(const mu::ParserError& e, const std::vector<ConditionVariable>& variables) {
    const std::string& token = e.GetToken();
    switch (e.GetCode()) {
    case mu::ecUNASSIGNABLE_TOKEN:
        if (!token.empty() &&
            (std::isalpha(static_cast<unsigned char>(token.front())) != 0 || token.front() == '_')) {
            return "unknown signal \"" + token + "\" (the signals: " + namesOf(variables) + ")";
        }
        break;
    case mu::ecUNEXPECTED_EOF:
        return "the expression ends too early";
    default:
        break;
    }
    return "bad expression: " + e.GetMsg();
}

} // namespace

Condition::Condition(std::string text, std::unique_ptr<mu::Parser> parser)
    : m_text(std::move(text))
    , m_parser(std::move(parser)) {}

Condition::~Condition() = default;
Condition::Condition(Condition&&) noexcept = default;
Condition& Condition::operator=(Condition&&) noexcept = default;

Expected<Condition> Condition::compile(std::string_view text,
                                       const std::vector<ConditionVariable>& variables) {
    if (text.find_first_not_of(" \t") == std::string_view::npos) {
        return Failure("empty expression");
    }
    if (hasAssignment(text)) {
        return Failure("bad expression \"" + std::string(text) + "\": use == to compare");
    }
    auto parser = std::make_unique<mu::Parser>();
    try {
        parser->DefineInfixOprt("!", notOf);
        parser->DefineConst("true", 1.0);
        parser->DefineConst("false", 0.0);
        for (const ConditionVariable& v : variables) {
            // muparser takes a writable pointer; a condition never assigns (refused above).
            parser->DefineVar(std::string(v.name), const_cast<double*>(v.value)); // NOLINT(*-const-cast)
        }
        parser->SetExpr(std::string(text));
        clearNumberFaults();
        const double value = parser->Eval(); // parses now, so that every mistake shows at loading
        const bool noNumber = !std::isfinite(value) || numberFaultRaised();
        if (parser->GetNumResults() != 1) {
            return Failure("bad expression \"" + std::string(text) + "\": one condition, without commas");
        }
        if (noNumber && parser->GetUsedVar().empty()) {
            return Failure("\"" + std::string(text) + "\" " + std::string(noNumberWords) +
                           ": a condition must be true or false");
        }
    } catch (const mu::ParserError& e) {
        return Failure(problemIn(e, variables) + " in \"" + std::string(text) + "\"");
    }
    return Condition(std::string(text), std::move(parser));
}

Condition::Value Condition::evaluate() const {
    clearNumberFaults();
    const double value = m_parser->Eval();
    if (!std::isfinite(value) || numberFaultRaised()) {
        return Value::NotANumber;
    }
    return value != 0.0 ? Value::True : Value::False;
}

void Condition::beginRow() {
    clearNumberFaults();
}

Condition::Value Condition::evaluateInRow() const {
    const double value = m_parser->Eval();
    if (!std::isfinite(value)) {
        return Value::NotANumber;
    }
    return value != 0.0 ? Value::True : Value::False;
}

bool Condition::rowHadNoNumber() {
    return numberFaultRaised();
}

} // namespace pasteurizer
