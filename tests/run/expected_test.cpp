/*
 * Checks Expected, which holds either a value or a Failure, by building both states and reading
 * each back. The half function gives the first test both outcomes, and the other tests cover
 * conversion, move-only values and Expected<void>.
 */
#include "run/expected.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace pasteurizer {
namespace {

Expected<int> half(int n) {
    if (n % 2 != 0) {
        return Failure::at("numbers.txt", 3, std::to_string(n) + " is odd");
    }
    return n / 2;
}

TEST(Expected, HoldsTheValueOrTheFailureInTheFileLineReasonForm) {
    const Expected<int> even = half(8);
    ASSERT_TRUE(even);
    EXPECT_EQ(*even, 4);

    const Expected<int> odd = half(7);
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().message(), "numbers.txt:3: 7 is odd");
    EXPECT_EQ(Failure::in("--speed", "not a number").message(), "--speed: not a number");
}

TEST(Expected, TakesWhatTheValueIsMadeFromAndMovesItOut) {
    // A string value and a string failure stay apart: only a Failure makes the failed state.
    Expected<std::string> text = "beer";
    ASSERT_TRUE(text.has_value());
    Expected<std::unique_ptr<int>> owned = std::make_unique<int>(5);
    // Dereferencing an rvalue hands the unique_ptr out by move, as it cannot be copied.
    const std::unique_ptr<int> taken = *std::move(owned);
    EXPECT_EQ(*taken, 5);
}

TEST(Expected, OfNothingSaysWhetherItWasDone) {
    // Default construction is the success state, since there is no value to give.
    const Expected<void> done;
    EXPECT_TRUE(done);
    const Expected<void> refused = Failure("no access to I/O ports (run as root?)");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "no access to I/O ports (run as root?)");
}

} // namespace
} // namespace pasteurizer
