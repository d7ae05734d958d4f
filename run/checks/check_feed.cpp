#include "run/checks/check_feed.h"

#include <algorithm>

namespace pasteurizer {
namespace {

// Room for a failure's reason and the signals at its tick, made before the run starts.
constexpr std::size_t reasonRoom = 256;

} // namespace

CheckFeed::CheckFeed(const Checker& checker, RunFeed& feed)
    : m_checker(checker) {
    prepare([&checker](ChecksView& view) {
        view.outcomes = checker.outcomes();
        for (CheckOutcome& outcome : view.outcomes) {
            outcome.reason.reserve(reasonRoom);
            outcome.values.reserve(reasonRoom);
        }
        view.changes = checker.changes();
    });
    feed.addPart(*this);
}

bool CheckFeed::refresh(ChecksView& now) {
    if (!m_first && now.changes == m_checker.changes()) {
        return false;
    }
    m_first = false;
    now.outcomes = m_checker.outcomes(); // as many rules as ever: the strings' room is reused
    now.changes = m_checker.changes();
    return true;
}

bool CheckFeed::anyFailed(const ChecksView& view) {
    return std::any_of(view.outcomes.begin(), view.outcomes.end(),
                       [](const CheckOutcome& outcome) { return outcome.state == CheckState::Failed; });
}

} // namespace pasteurizer
