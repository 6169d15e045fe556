/*
 * Checks a store that holds one worker token together with the account it was issued for. The
 * tests change the signed-in account through `accounts_`, which the token store consults, and then
 * store, clear or read the token. Commands run as coroutines on a local event loop, and a counting
 * callback stands in for closing the cached connections. The last test reads from several threads
 * while account and token keep changing.
 */
#include "worker_token/worker_token.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <thread>

#include "support/jwt.hpp"
#include "support/temp_config.hpp"

namespace zarn::worker_token {
namespace {

namespace asio = boost::asio;
using zarn::testing::jwt_for;
using zarn::testing::sign_in;
using zarn::testing::sign_out;

// An owner is the issuer and the account as JSON text. The sign-ins below use subjects such as
// `alice|s1`, whose part after the bar is the session and does not count towards the owner.
const std::string kAliceOwner = R"(["https://id","alice"])";
const std::string kBobOwner = R"(["https://id","bob"])";

class WorkerTokenTest : public zarn::testing::TempConfigHome {
 protected:
  void SetUp() override { TempConfigHome::SetUp(); }

  zarn::Result<void> command(std::optional<std::string> token, std::optional<std::string> owner) {
    // `run` returns once the coroutine has finished and its handler has filled `out`, so the
    // dereference at the end has a value. An exception rethrown in the handler leaves through
    // `run` instead.
    asio::io_context io;
    std::optional<zarn::Result<void>> out;
    asio::co_spawn(io, tokens_.set_command(std::move(token), std::move(owner)),
                   [&](std::exception_ptr e, zarn::Result<void> r) {
                     if (e) std::rethrow_exception(e);
                     out = r;
                   });
    io.run();
    return *out;
  }

  void alice_signs_in() { sign_in(accounts_, jwt_for("https://id", "alice|s1")); }
  void bob_signs_in() { sign_in(accounts_, jwt_for("https://id", "bob|s1")); }

  int closes_ = 0;
  auth_storage::TokenStore accounts_{zarn_dir() / auth_storage::kFileName};
  // The body of an awaitable starts only when it is awaited, so `closes_` counts callbacks that
  // really ran. `tokens_` is built from `accounts_` and has to be declared after it.
  WorkerTokenStore tokens_{accounts_, [this]() -> asio::awaitable<void> {
                             ++closes_;
                             co_return;
                           }};
};

TEST_F(WorkerTokenTest, a_token_is_stored_only_for_the_signed_in_account) {
  // A missing owner is reported before a missing sign-in, and the accounts are compared only when
  // someone is signed in.
  EXPECT_EQ(command("t1", std::nullopt).error(), "Worker token has no issuing account");
  EXPECT_EQ(command("t1", kAliceOwner).error(), "Worker token requires sign-in");
  alice_signs_in();
  EXPECT_EQ(command("t1", kBobOwner).error(), "Worker token belongs to a different account");
  EXPECT_EQ(tokens_.get(), std::nullopt);
  EXPECT_EQ(closes_, 0);

  ASSERT_TRUE(command("t1", kAliceOwner));
  EXPECT_EQ(tokens_.get(), "t1");
  EXPECT_EQ(closes_, 1);

  // A refused store keeps the old token and its connections.
  EXPECT_EQ(command("t2", kBobOwner).error(), "Worker token belongs to a different account");
  EXPECT_EQ(tokens_.get(), "t1");
  EXPECT_EQ(closes_, 1);

  sign_in(accounts_, "not-a-jwt");
  EXPECT_EQ(command("t2", kAliceOwner).error(), "Invalid account token format");
}

TEST_F(WorkerTokenTest, only_a_changed_token_text_closes_the_cached_connections) {
  alice_signs_in();
  ASSERT_TRUE(command("t1", kAliceOwner));
  ASSERT_TRUE(command("t1", kAliceOwner));
  EXPECT_EQ(closes_, 1);
  ASSERT_TRUE(command("t2", kAliceOwner));
  EXPECT_EQ(closes_, 2);
  // An empty token text is an ordinary token.
  ASSERT_TRUE(command("", kAliceOwner));
  // An empty token differs from none: the read gives an empty string, not `nullopt`.
  EXPECT_EQ(tokens_.get(), "");
  EXPECT_EQ(closes_, 3);

  // Clearing needs no sign-in, and clearing an empty slot closes nothing.
  sign_out(accounts_);
  // The slot holds alice's token, yet naming bob does not stop the clearing: the owner is not
  // checked when there is no token to store.
  ASSERT_TRUE(command(std::nullopt, kBobOwner));
  EXPECT_EQ(tokens_.get(), std::nullopt);
  EXPECT_EQ(closes_, 4);
  ASSERT_TRUE(command(std::nullopt, std::nullopt));
  EXPECT_EQ(closes_, 4);
}

TEST_F(WorkerTokenTest, the_owner_bound_read_refuses_other_owners_and_changed_sign_ins) {
  EXPECT_EQ(tokens_.get_for_owner(kAliceOwner).error(), "Meeting transcription requires a Worker token");
  alice_signs_in();
  ASSERT_TRUE(tokens_.set("t1", kAliceOwner));
  EXPECT_EQ(tokens_.get_for_owner(kAliceOwner).value(), "t1");
  // A new session of the same account is the same owner.
  sign_in(accounts_, jwt_for("https://id", "alice|s2"));
  EXPECT_EQ(tokens_.get_for_owner(kAliceOwner).value(), "t1");

  EXPECT_EQ(tokens_.get_for_owner(kBobOwner).error(),
            "Worker token belongs to a different recording account");
  // Bob is now signed in but the token is still alice's. His read fails on the stored owner; hers
  // passes that check and fails on the current account.
  bob_signs_in();
  EXPECT_EQ(tokens_.get_for_owner(kBobOwner).error(),
            "Worker token belongs to a different recording account");
  EXPECT_EQ(tokens_.get_for_owner(kAliceOwner).error(), "Meeting account changed before transcription");
  sign_out(accounts_);
  EXPECT_EQ(tokens_.get_for_owner(kAliceOwner).error(), "Meeting transcription requires sign-in");
  // The plain read after sign-out still has the old token until the front end clears it.
  EXPECT_EQ(tokens_.get(), "t1");
}

// Stores of (tokenA, alice) and (tokenB, bob) alternate with the matching sign-ins; a reader
// bound to alice may be refused, but may never be handed bob's token.
TEST_F(WorkerTokenTest, readers_racing_stores_see_the_old_or_the_new_pair_never_a_mix) {
  // Long, uniform texts make a half-replaced token visible, as it would equal neither string.
  const std::string token_a(4096, 'a');
  const std::string token_b(4096, 'b');
  std::atomic<bool> stop{false};
  std::atomic<int> handed_out{0};
  std::vector<std::jthread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        if (auto t = tokens_.get_for_owner(kAliceOwner)) {
          ASSERT_EQ(*t, token_a);
          ++handed_out;
        }
        // The plain read is bound to no owner, so either token is right, provided it is whole.
        if (auto plain = tokens_.get()) ASSERT_TRUE(*plain == token_a || *plain == token_b);
      }
    });
  }
  for (int i = 0; i < 150; ++i) {
    alice_signs_in();
    ASSERT_TRUE(tokens_.set(token_a, kAliceOwner));
    bob_signs_in();
    ASSERT_TRUE(tokens_.set(token_b, kBobOwner));
  }
  // Ends on a state in which alice's read must succeed; the loop itself leaves bob signed in, and
  // her reads refused.
  alice_signs_in();
  ASSERT_TRUE(tokens_.set(token_a, kAliceOwner));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (handed_out.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // The readers leave their loops only on this flag, and the `jthread` destructors wait for them.
  stop = true;
  // Without this the test would also pass if every bound read had been refused.
  EXPECT_GT(handed_out.load(), 0);
}

}  // namespace
}  // namespace zarn::worker_token
