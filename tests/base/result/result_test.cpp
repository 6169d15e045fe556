/*
 * Checks how Result carries a value or an error string through TRY and CO_TRY, and how it compares
 * and converts with std::expected. Two small checks that fail with "negative" or "odd" are chained
 * by doubled_even and by its coroutine twin, so the error text tells which step stopped the chain.
 */
#include "base/result/result.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <memory>
#include <string>

namespace zarn {
namespace {

Result<int> parse_positive(int x) {
  if (x < 0) return std::unexpected(std::string("negative"));
  return x;
}

Result<> check_even(int x) {
  if (x % 2 != 0) return std::unexpected(std::string("odd"));
  return {};
}

// Counts the calls of doubled_even that got past both checks. It is shared state, so the test
// resets it first.
int steps_after_checks = 0;

Result<int> doubled_even(int x) {
  const int v = TRY(parse_positive(x));
  // The error of a Result<> leaves through a function returning Result<int>: the value types may
  // differ because the error is passed on alone.
  TRY(check_even(v));
  ++steps_after_checks;
  return v * 2;
}

TEST(Try, yields_the_value_and_stops_at_the_first_failure) {
  steps_after_checks = 0;
  EXPECT_EQ(doubled_even(4), 8);
  EXPECT_EQ(doubled_even(-2).error(), "negative");
  EXPECT_EQ(doubled_even(3).error(), "odd");
  // Of the inputs 4, -2 and 3, only 4 passes both checks and reaches the increment.
  EXPECT_EQ(steps_after_checks, 1);
}

TEST(Try, moves_a_move_only_value_out) {
  auto make = []() -> Result<std::unique_ptr<int>> { return std::make_unique<int>(7); };
  auto use = [&]() -> Result<int> {
    // A unique_ptr cannot be copied, so this line compiles only if TRY moves the value out.
    std::unique_ptr<int> p = TRY(make());
    return *p;
  };
  EXPECT_EQ(use(), 7);
}

boost::asio::awaitable<Result<int>> co_doubled_even(int x) {
  // A coroutine may not use a plain return, hence a separate macro that leaves with co_return.
  const int v = CO_TRY(parse_positive(x));
  CO_TRY(check_even(v));
  co_return v * 2;
}

TEST(CoTry, propagates_inside_a_coroutine) {
  boost::asio::io_context io;
  auto ok = boost::asio::co_spawn(io, co_doubled_even(6), boost::asio::use_future);
  auto bad = boost::asio::co_spawn(io, co_doubled_even(5), boost::asio::use_future);
  // Both coroutines run here, on this thread. Calling get on a future before this would block
  // forever.
  io.run();
  EXPECT_EQ(ok.get(), 12);
  EXPECT_EQ(bad.get().error(), "odd");
}

// Results compare as results: against a result, a value, an error or the library's own form,
// from either side.
TEST(Result, compares_with_results_values_and_errors_from_either_side) {
  const Result<int> seven = 7;
  const Result<int> also_seven = 7;
  const Result<int> failed = std::unexpected(std::string("no"));
  const std::expected<int, std::string> library_seven = 7;
  EXPECT_TRUE(seven == also_seven);
  EXPECT_FALSE(seven == failed);
  EXPECT_TRUE(seven == 7);
  EXPECT_TRUE(7 == seven);
  EXPECT_FALSE(failed == 7);
  EXPECT_TRUE(failed == std::unexpected(std::string("no")));
  EXPECT_FALSE(seven == std::unexpected(std::string("no")));
  EXPECT_TRUE(seven == library_seven);
  EXPECT_TRUE(library_seven == seven);
  EXPECT_TRUE(Result<>{} == Result<>{});
  EXPECT_FALSE(Result<>{} == Result<>(std::unexpected(std::string("no"))));
}

// The library's form converts both ways, so a step may return either to a caller of the other.
TEST(Result, converts_to_and_from_the_library_form) {
  auto library = []() -> std::expected<int, std::string> { return std::unexpected(std::string("bad")); };
  const Result<int> from_library = library();
  EXPECT_EQ(from_library.error(), "bad");
  const std::expected<int, std::string> back = Result<int>(3);
  EXPECT_EQ(back, 3);
  Result<int> assigned = 1;
  assigned = std::unexpected(std::string("later"));
  EXPECT_EQ(assigned.error(), "later");
  // The trait has to see through const and references, and accept other error types than
  // std::string.
  static_assert(is_expected_v<Result<int>> && is_expected_v<const Result<>&> &&
                is_expected_v<std::expected<int, int>> && !is_expected_v<int>);
}

}  // namespace
}  // namespace zarn
