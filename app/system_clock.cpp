/*
 * Turns the system time into local seconds since midnight, keeping the fraction that time_t drops.
 */
#include "app/system_clock.h"

#include <chrono>
#include <ctime>

namespace pasteurizer {

float SystemClock::secondsSinceMidnight() const {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t whole = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&whole, &local);
    const auto fraction = duration_cast<microseconds>(now - system_clock::from_time_t(whole)).count();
    // 13:30:15.25 gives 46800 + 1800 + 15 + 0.25 = 48615.25.
    const double seconds =
        local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + static_cast<double>(fraction) / 1e6;
    // Late in the day a float steps by 1/128 s.
    return static_cast<float>(seconds);
}

} // namespace pasteurizer
