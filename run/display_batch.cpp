/*
 * Queues indicator calls on one thread for another to make later. The three setters differ only in
 * the Write they build; record() appends it under m_lock, and take() swaps the whole queue out
 * under the same lock. replay() works on a list already taken, so it needs no lock.
 */
#include "run/display_batch.h"

#include <utility>

namespace pasteurizer {

DisplayBatch::DisplayBatch(std::function<void()> pending)
    : m_pending(std::move(pending)) {}

void DisplayBatch::setText(Indicator id, std::string_view text) {
    record({Write::Kind::Text, id, Colour{}, std::string(text)});
}

void DisplayBatch::setBackColor(Indicator id, Colour colour) {
    record({Write::Kind::BackColor, id, colour, {}});
}

void DisplayBatch::setFillColor(Indicator id, Colour colour) {
    record({Write::Kind::FillColor, id, colour, {}});
}

void DisplayBatch::record(Write write) {
    bool first = false;
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        first = m_writes.empty();
        m_writes.push_back(std::move(write));
    }
    // Called with the lock released, so `pending` may itself call take() without deadlocking.
    // Three writes in a row before a take give one call, made by the first.
    if (first && m_pending) {
        m_pending();
    }
}

std::vector<DisplayBatch::Write> DisplayBatch::take() {
    std::vector<Write> taken;
    const std::lock_guard<std::mutex> lock(m_lock);
    taken.swap(m_writes);
    return taken;
}

void DisplayBatch::replay(const std::vector<Write>& writes, Indicators& display) {
    for (const Write& write : writes) {
        switch (write.kind) {
        case Write::Kind::Text:
            display.setText(write.id, write.text);
            break;
        case Write::Kind::BackColor:
            display.setBackColor(write.id, write.colour);
            break;
        case Write::Kind::FillColor:
            display.setFillColor(write.id, write.colour);
            break;
        }
    }
}

} // namespace pasteurizer
