#pragma once

#include "model/clock.h"

namespace pasteurizer {

/// The computer's clock in local time.
class SystemClock : public Clock {
public:
    [[nodiscard]] float secondsSinceMidnight() const override;
};

} // namespace pasteurizer
