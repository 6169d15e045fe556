// g++ 12 destroys a brace-initialised temporary passed by value into a coroutine call inside
// co_await twice, and does the same to a capturing lambda handed by value to co_spawn. A compiler
// change that brings this back must fail here, not as heap corruption in an actor.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <string>

namespace zarn::runtime {
namespace {

namespace asio = boost::asio;

// Counts lives and catches a second destruction of the same object.
struct Tracked {
  static inline std::atomic<int> live{0};
  static inline std::atomic<int> bad_destroys{0};
  static constexpr unsigned kAlive = 0xA11CEu;

  explicit Tracked(std::string t) : text(std::move(t)) { ++live; }
  Tracked(const Tracked& o) : text(o.text) { ++live; }
  Tracked(Tracked&& o) noexcept : text(std::move(o.text)) { ++live; }
  ~Tracked() {
    if (magic != kAlive) ++bad_destroys;
    magic = 0;
    --live;
  }

  std::string text;
  unsigned magic = kAlive;
};

struct Cmd {
  std::string name;
  Tracked payload;
};

asio::awaitable<std::size_t> consume(Cmd cmd) {
  // Suspend for real so the caller's temporaries outlive a resumption on another turn.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  co_return cmd.name.size() + cmd.payload.text.size();
}

// The two shapes that went wrong: a brace-initialised temporary passed by value into a coroutine
// call inside co_await, and a capturing lambda passed by value into co_spawn.
asio::awaitable<std::size_t> exercise(const std::string& name, const std::string& text) {
  std::size_t sum = co_await consume(Cmd{name, Tracked{text}});
  sum += co_await asio::co_spawn(
      co_await asio::this_coro::executor,
      [held = Tracked{text}]() -> asio::awaitable<std::size_t> {
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        co_return held.text.size();
      },
      asio::use_awaitable);
  co_return sum;
}

TEST(CoroutineTemporaries, brace_initialised_temporaries_and_captured_lambdas_are_destroyed_once) {
  Tracked::live = 0;
  Tracked::bad_destroys = 0;
  const std::string long_name(64, 'n');  // past the small-string buffer, so a double free is a heap fault
  const std::string long_text(96, 't');

  // A private single-threaded context: once run() returns every frame is gone, so the counts
  // are final.
  asio::io_context context;
  std::size_t total = 0;
  asio::co_spawn(context, exercise(long_name, long_text), [&](std::exception_ptr error, std::size_t sum) {
    EXPECT_FALSE(error);
    total = sum;
  });
  context.run();

  EXPECT_EQ(total, long_name.size() + 2 * long_text.size());
  EXPECT_EQ(Tracked::bad_destroys.load(), 0);
  EXPECT_EQ(Tracked::live.load(), 0);
}

}  // namespace
}  // namespace zarn::runtime
