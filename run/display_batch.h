#pragma once

#include "window/indicators.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace pasteurizer {

/// The logic's indicator writes kept for a display on another thread: recorded in order on the run's
/// thread, taken whole and replayed in the same order on the display's.
class DisplayBatch final : public Indicators {
public:
    /// One write, as the logic made it.
    struct Write {
        enum class Kind : std::uint8_t { Text, BackColor, FillColor };
        Kind kind = Kind::Text;
        Indicator id{};
        Colour colour{};
        std::string text; // Text only
    };

    /// `pending` is called, on the writer's thread and outside the lock, by the write that finds the
    /// batch empty: the display's thread should take it soon.
    explicit DisplayBatch(std::function<void()> pending);

    void setText(Indicator id, std::string_view text) override;
    void setBackColor(Indicator id, Colour colour) override;
    void setFillColor(Indicator id, Colour colour) override;

    /// Every write recorded since the last take, oldest first; the batch is empty after it. Any thread.
    [[nodiscard]] std::vector<Write> take();
    /// Makes the writes of `writes` on `display`, in their order.
    static void replay(const std::vector<Write>& writes, Indicators& display);

private:
    void record(Write write);

    std::function<void()> m_pending;
    std::mutex m_lock; // guards m_writes
    std::vector<Write> m_writes;
};

} // namespace pasteurizer
