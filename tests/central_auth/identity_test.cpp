/*
 * Tests how an owner identity is derived from an account token, and how work is kept to the
 * account it is bound to. An identity is a JSON array of the issuer and the part of the sub claim
 * before its first bar. The guard tests sign tokens into a store under a temporary config
 * directory and then call require_jwt or with_worker_owner, which have to refuse when the stored
 * token belongs to someone else. The coroutine tests run on one thread, so the order of queued
 * handlers decides which account is signed in when a guard looks.
 */
#include "central_auth/identity.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "support/jwt.hpp"
#include "support/temp_config.hpp"

namespace zarn::central_auth {
namespace {

namespace asio = boost::asio;
using zarn::testing::base64url;
using zarn::testing::jwt_for;
using zarn::testing::jwt_with_payload;

struct JwtCase {
  // Becomes part of the test's name, so it has to be unique and made of letters, digits and
  // underscores.
  const char* name;
  std::string token;
  std::string result;  // the identity, or the error text
  bool ok;
};

class OwnerIdentity : public ::testing::TestWithParam<JwtCase> {};

TEST_P(OwnerIdentity, derives_issuer_and_account_or_names_the_first_failure) {
  const auto& c = GetParam();
  auto r = jwt_owner_identity(c.token);
  if (c.ok) {
    // An ASSERT, because the next check dereferences r.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.result);
  } else {
    ASSERT_FALSE(r) << *r;
    EXPECT_EQ(r.error(), c.result);
  }
}

// A payload that would pass by itself, so the rows with two parts, four parts or an empty
// signature fail for their shape alone.
const std::string kPayload = R"({"iss":"https://id.zarn.ai","sub":"acct|sess"})";

// The rows follow the stages of the derivation: three non-empty parts, then base64url, then the
// claims, then the bar. In bad_trailing_bits, e31 holds the bits of {} with 01 left over, so it
// fails as a payload and not for its missing claims. Only the first bar splits sub: a|b|c gives
// the account a. An issuer of " iss" keeps its space, while one of spaces alone counts as empty.
INSTANTIATE_TEST_SUITE_P(
    Tokens, OwnerIdentity,
    ::testing::Values(
        JwtCase{"plain", jwt_for("https://id.zarn.ai", "acct|sess"), R"(["https://id.zarn.ai","acct"])",
                true},
        JwtCase{"bars_in_session", jwt_for("iss", "a|b|c"), R"(["iss","a"])", true},
        JwtCase{"issuer_kept_untrimmed", jwt_for(" iss", "a|b"), R"([" iss","a"])", true},
        JwtCase{"escapes_and_utf8", jwt_with_payload(R"({"sub":"\u00e9t\"|s","iss":"a/b"})"),
                "[\"a/b\",\"\xc3\xa9t\\\"\"]", true},
        JwtCase{"two_parts", "a." + base64url(kPayload), "Invalid account token format", false},
        JwtCase{"four_parts", "a." + base64url(kPayload) + ".c.d", "Invalid account token format", false},
        JwtCase{"empty_middle", "a..c", "Invalid account token format", false},
        JwtCase{"empty_signature", "a." + base64url(kPayload) + ".", "Invalid account token format", false},
        JwtCase{"padded_payload", "a." + base64url(R"({"iss":"i","sub":"a|b"})", true) + ".c",
                "Invalid account token payload", false},
        JwtCase{"standard_alphabet", "a.+/8.c", "Invalid account token payload", false},
        JwtCase{"bad_trailing_bits", "a.e31.c", "Invalid account token payload", false},
        JwtCase{"no_sub", jwt_with_payload(R"({"iss":"i"})"), "Account token has no account identity", false},
        JwtCase{"sub_not_text", jwt_with_payload(R"({"iss":"i","sub":5})"),
                "Account token has no account identity", false},
        JwtCase{"duplicate_sub", jwt_with_payload(R"({"iss":"i","sub":"a|b","sub":"c|d"})"),
                "Account token has no account identity", false},
        JwtCase{"not_json", jwt_with_payload("{nope"), "Account token has no account identity", false},
        JwtCase{"invalid_utf8", jwt_with_payload("{\"iss\":\"\xff\",\"sub\":\"a|b\"}"),
                "Account token has no account identity", false},
        JwtCase{"array_payload", jwt_with_payload(R"(["i","a|b"])"), "Account token has no account identity",
                false},
        JwtCase{"no_bar", jwt_for("i", "acct"), "Account token has no session identity", false},
        JwtCase{"bar_first", jwt_for("i", "|sess"), "Account token has an empty account identity", false},
        JwtCase{"bar_last", jwt_for("i", "acct|"), "Account token has an empty account identity", false},
        JwtCase{"blank_issuer", jwt_for("  ", "a|b"), "Account token has an empty account identity", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The part after the bar is left out of the identity, so both tokens give ["i","acct"] and work
// bound to that owner stays usable after a new sign-in.
TEST(OwnerIdentitySessions, a_new_sign_in_to_the_same_account_keeps_the_identity) {
  EXPECT_EQ(jwt_owner_identity(jwt_for("i", "acct|one")).value(),
            jwt_owner_identity(jwt_for("i", "acct|two")).value());
}

class Guard : public zarn::testing::TempConfigHome {
 protected:
  const std::string alice_ = jwt_for("https://id", "alice|s1");
  // Written out and not derived from the token, so a change in how jwt_owner_identity spells its
  // result makes the guard tests fail.
  const std::string alice_owner_ = R"(["https://id","alice"])";
  const std::string bob_owner_ = R"(["https://id","bob"])";
  // Needs zarn_dir(), which is ready because the base class is constructed before the members.
  auth_storage::TokenStore accounts_{zarn_dir() / auth_storage::kFileName};
};

TEST_F(Guard, require_jwt_hands_out_the_token_only_to_its_bound_owner) {
  auto none = require_jwt(accounts_, OwnerContext::bound_to(alice_owner_));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, StepErrorKind::Auth);
  EXPECT_EQ(none.error().message, "No auth token in store");

  // A stored token of nothing but white space counts as no token.
  zarn::testing::sign_in(accounts_, " \n\t ");
  EXPECT_EQ(require_jwt(accounts_, OwnerContext::bound_to(alice_owner_)).error().message,
            "No auth token in store");

  // White space around a token is removed before it is handed out, so the value equals alice_
  // exactly.
  zarn::testing::sign_in(accounts_, "\n" + alice_ + " ");
  EXPECT_EQ(require_jwt(accounts_, OwnerContext::bound_to(alice_owner_)).value(), alice_);

  const std::string other = "Sign in with the account that recorded this meeting to resume it.";
  // A context without an owner is no wildcard: it is refused with the same message as one bound to
  // somebody else.
  for (const auto& ctx : {OwnerContext::unbound(), OwnerContext::bound_to(bob_owner_)}) {
    auto refused = require_jwt(accounts_, ctx);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, StepErrorKind::Auth);
    EXPECT_EQ(refused.error().message, other);
  }

  // A token without a derivable identity is refused with the derivation's own error, still of kind
  // Auth.
  zarn::testing::sign_in(accounts_, "garbage");
  auto bad = require_jwt(accounts_, OwnerContext::bound_to(alice_owner_));
  EXPECT_EQ(bad.error().kind, StepErrorKind::Auth);
  EXPECT_EQ(bad.error().message, "Invalid account token format");
}

TEST_F(Guard, an_unreadable_store_is_an_ordinary_error) {
  // Makes auth-storage.json a directory, so reading it as a file fails. That is kind Ordinary,
  // because it says nothing about who is signed in.
  std::filesystem::create_directories(zarn_dir() / "auth-storage.json" / "x");
  auto r = require_jwt(accounts_, OwnerContext::bound_to(alice_owner_));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, StepErrorKind::Ordinary);
  EXPECT_TRUE(r.error().message.starts_with("Failed to read auth store: ")) << r.error().message;
}

template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  // Filled by the completion handler, which holds it by reference. It stays alive long enough
  // because io.run() does not return before the queued work is done. An exception from the task is
  // rethrown in the handler and leaves through io.run().
  std::optional<T> out;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
    if (e) std::rethrow_exception(e);
    out = std::move(v);
  });
  io.run();
  // A context that has run out of work is stopped, and another run() would return at once. The
  // restart lets a test call this helper again with the same context.
  io.restart();
  return std::move(*out);
}

TEST_F(Guard, with_worker_owner_never_starts_work_for_another_account) {
  zarn::testing::sign_in(accounts_, alice_);
  asio::io_context io;
  int started = 0;
  auto work = [&](const OwnerContext& ctx) -> asio::awaitable<zarn::Result<std::string>> {
    // An awaitable's body starts only when it is awaited, so this counts work that really began
    // and stays 0 after a refusal.
    ++started;
    // Returns the owner the work was given, which the caller compares with the one it asked for.
    co_return *ctx.owner_identity;
  };
  auto refused = run(io, with_worker_owner(accounts_, bob_owner_, work));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Sign in with the account that recorded this meeting to resume it.");
  EXPECT_EQ(started, 0);

  auto done = run(io, with_worker_owner(accounts_, alice_owner_, work));
  EXPECT_EQ(done.value(), alice_owner_);
  EXPECT_EQ(started, 1);
}

// What a bound step deep inside the work sees.
std::string seen_by_step(const OwnerContext& ctx) { return ctx.owner_identity.value_or("<none>"); }

TEST_F(Guard, two_bound_tasks_on_one_thread_each_see_only_their_own_owner_across_suspensions) {
  const std::string carol = jwt_for("https://id", "carol|s");
  asio::io_context io;  // one thread: the tasks interleave at every suspension
  std::vector<std::string> trace;
  std::vector<std::string> mismatches;
  auto work_for = [&](std::string name) {
    // The name is copied, since the outer lambda's parameter is gone by the time the coroutine
    // runs. The vectors are captured by reference and outlive io.run().
    return [&, name](const OwnerContext& ctx) -> asio::awaitable<zarn::Result<int>> {
      auto ex = co_await asio::this_coro::executor;
      for (int i = 0; i < 5; ++i) {
        asio::steady_timer timer(ex, std::chrono::milliseconds(1));
        // Gives the thread back to the context, so the other task can run before this one records
        // its next entry.
        co_await timer.async_wait(asio::use_awaitable);
        trace.push_back(name);
        if (seen_by_step(ctx).find(name) == std::string::npos)
          mismatches.push_back(name + " saw " + seen_by_step(ctx));
      }
      co_return 0;
    };
  };
  // Both guards must pass, so each owner signs in just before its task passes the guard.
  zarn::testing::sign_in(accounts_, alice_);
  std::optional<zarn::Result<int>> a;
  std::optional<zarn::Result<int>> c;
  asio::co_spawn(io, with_worker_owner(accounts_, alice_owner_, work_for("alice")),
                 [&](std::exception_ptr, auto r) { a = r; });
  // The order of these three calls matters. Their handlers wait for io.run(), and this sign-in is
  // queued between the two tasks so that it replaces alice's token only after her guard has read
  // it and before carol's guard looks.
  asio::post(io, [&] { zarn::testing::sign_in(accounts_, carol); });
  asio::co_spawn(io, with_worker_owner(accounts_, R"(["https://id","carol"])", work_for("carol")),
                 [&](std::exception_ptr, auto r) { c = r; });
  io.run();
  // An empty optional means the task never finished, while a filled one may still hold an error,
  // so both are checked.
  ASSERT_TRUE(a && *a) << (a ? a->error() : "not finished");
  ASSERT_TRUE(c && *c) << (c ? c->error() : "not finished");
  // The message is built only when the check fails, and then the vector has a first entry.
  EXPECT_TRUE(mismatches.empty()) << mismatches.front();
  // They really did interleave on the one thread.
  EXPECT_NE(std::adjacent_find(trace.begin(), trace.end(), std::not_equal_to<>()), trace.end());
  // Two tasks with five rounds each.
  EXPECT_EQ(trace.size(), 10u);
}

}  // namespace
}  // namespace zarn::central_auth
