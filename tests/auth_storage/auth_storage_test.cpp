/*
 * Drives a TokenStore against real files in a temporary config folder and checks both what its
 * calls return and what they leave on disk. The fixture's store and any second store a test builds
 * share one path, so hooks or failing system calls can be put into one store while the other
 * prepares the file. Contents are mostly checked by parsing the file directly, which keeps a wrong
 * read in the store from hiding a wrong write. The cases run from plain round trips through
 * damaged files, one-time seeding and threads to a broken lock, failed calls, the size cap and
 * leftover temporary files.
 */
#include "auth_storage/auth_storage.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <barrier>
#include <stdexcept>
#include <thread>

#include "auth_storage/lock.hpp"
#include "base/fs/fs.hpp"
#include "base/json/read.hpp"
#include "base/json/write.hpp"
#include "support/failing_syscalls.hpp"
#include "support/log_capture.hpp"
#include "support/temp_config.hpp"

namespace zarn::auth_storage {
namespace {

using zarn::testing::LogCapture;

class AuthStorage : public zarn::testing::TempConfigHome {
 protected:
  std::filesystem::path file() const { return zarn_dir() / "auth-storage.json"; }
  // Nothing but the token file is left in the folder.
  std::vector<std::string> folder() const {
    // Directory order is unspecified, so a test that expects more than one name must sort the
    // result before comparing.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(zarn_dir()))
      names.push_back(e.path().filename());
    return names;
  }
  // Goes round the store and its lock, so it still works when the lock is broken. The file must
  // exist and hold an object of strings.
  AuthMap stored() { return json::read_text<AuthMap>(read(file())).value(); }
  // Initialised right after the base class is constructed, so zarn_dir() must already be usable
  // then and not only after SetUp.
  TokenStore store_{file()};
};

TEST_F(AuthStorage, a_get_without_a_file_creates_the_folder_but_no_file) {
  EXPECT_EQ(store_.get("k").value(), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(zarn_dir()));
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(AuthStorage, set_get_and_remove_round_trip_through_a_private_pretty_file) {
  // A mask of 0 strips nothing from a requested mode, so the 0600 checked below has to come from
  // the store itself.
  const mode_t old = ::umask(0);
  ASSERT_TRUE(store_.set("b", "2"));
  ASSERT_TRUE(store_.set("a", "line\n\"q\""));
  ::umask(old);
  // The keys were set as b, then a, but are written in sorted order. The newline and the quotes
  // are escaped, and no line break ends the file.
  EXPECT_EQ(read(file()), "{\n  \"a\": \"line\\n\\\"q\\\"\",\n  \"b\": \"2\"\n}");
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(folder(), std::vector<std::string>{"auth-storage.json"});
  EXPECT_EQ(store_.get("a").value(), "line\n\"q\"");
  ASSERT_TRUE(store_.remove("a"));
  EXPECT_EQ(stored(), (AuthMap{{"b", "2"}}));
}

TEST_F(AuthStorage, removing_an_absent_key_without_a_file_writes_an_empty_object) {
  ASSERT_TRUE(store_.remove("nothing"));
  // Removing a missing key is a success and still saves the map, which is why a file appears.
  EXPECT_EQ(read(file()), "{}");
  EXPECT_EQ(mode_of(file()), 0600u);
}

TEST_F(AuthStorage, the_parse_warning_never_quotes_stored_values) {
  // All three are valid JSON of the wrong shape, so the parser has a real value in hand when it
  // reports the mismatch, the moment at which it could quote one.
  for (const char* bad :
       {R"("eyJhbGciOi.secret.sig")", R"({"k":123456789})", R"({"k":"tok\"en","j":1.5e3})"}) {
    LogCapture log;
    write(file(), bad);
    EXPECT_EQ(store_.get("k").value(), std::nullopt);
    const auto lines = log.matching("[auth-storage] Failed to parse auth storage");
    ASSERT_EQ(lines.size(), 1u) << bad;
    // 1.5e3 is searched for both as written and as 1500, since a message could print the converted
    // number.
    for (const char* secret : {"secret", "123456789", "tok", "1.5", "1500"}) {
      EXPECT_EQ(lines[0].find(secret), std::string::npos) << lines[0];
    }
    // Leaving out the value must not empty the message: the kind of error still has to be named.
    EXPECT_NE(lines[0].find("invalid type"), std::string::npos) << lines[0];
  }
}

TEST_F(AuthStorage, a_zero_byte_file_is_an_empty_store_without_a_warning) {
  LogCapture log;
  write(file(), "");
  EXPECT_EQ(store_.get("k").value(), std::nullopt);
  // Zero bytes count as no data, unlike a file of blanks, which the next test expects to be
  // reported.
  EXPECT_TRUE(log.matching("[auth-storage]").empty());
}

TEST_F(AuthStorage, an_unparsable_file_reads_as_empty_with_a_warning_and_the_next_set_replaces_it) {
  for (const char* bad : {"not json", " \n ", R"({"a":1})", R"(["a"])"}) {
    LogCapture log;
    write(file(), bad);
    EXPECT_EQ(store_.get("a").value(), std::nullopt) << bad;
    // A read leaves the damaged text alone; only a write replaces it.
    EXPECT_EQ(read(file()), bad);
    EXPECT_EQ(log.matching("[auth-storage] Failed to parse auth storage, using empty map: ").size(), 1u)
        << bad;
  }
  // The file still holds the last bad text, the array, so this set starts from an empty map and k
  // ends up as the only key.
  ASSERT_TRUE(store_.set("k", "v"));
  EXPECT_EQ(stored(), (AuthMap{{"k", "v"}}));
}

struct SeedCase {
  const char* name;
  std::optional<AuthMap> before;  // none: no file
  AuthMap entries;
  // The expected result of seed_if_empty, which does not say whether the file changes: an overlap
  // gives false yet still adds the marker.
  bool seeded;
  AuthMap after;
};

class Seed : public AuthStorage, public ::testing::WithParamInterface<SeedCase> {};

TEST_P(Seed, imports_once_and_never_over_stored_values) {
  const auto& c = GetParam();
  if (c.before) write(file(), json::write_text_pretty(*c.before));
  const auto before_text = c.before ? read(file()) : "";
  EXPECT_EQ(store_.seed_if_empty(c.entries).value(), c.seeded);
  EXPECT_EQ(stored(), c.after);
  // With the marker present the text must stay the same byte for byte, not just parse to the same
  // map.
  if (c.before && c.before->contains("__legacyAuthMigrationDone")) EXPECT_EQ(read(file()), before_text);
}

// One shared key refuses the whole import: with b stored, a is not added either. With only c
// stored nothing overlaps, so a joins it. No file and no entries still counts as seeded and writes
// the marker alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, Seed,
    ::testing::Values(
        SeedCase{"marker_present",
                 AuthMap{{"__legacyAuthMigrationDone", "1"}, {"x", "y"}},
                 {{"a", "1"}},
                 false,
                 AuthMap{{"__legacyAuthMigrationDone", "1"}, {"x", "y"}}},
        SeedCase{"overlap_keeps_stored",
                 AuthMap{{"b", "stored"}},
                 {{"a", "1"}, {"b", "new"}},
                 false,
                 AuthMap{{"__legacyAuthMigrationDone", "1"}, {"b", "stored"}}},
        SeedCase{"disjoint_adds",
                 AuthMap{{"c", "3"}},
                 {{"a", "1"}},
                 true,
                 AuthMap{{"__legacyAuthMigrationDone", "1"}, {"a", "1"}, {"c", "3"}}},
        SeedCase{"nothing_anywhere", std::nullopt, {}, true, AuthMap{{"__legacyAuthMigrationDone", "1"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuthStorage, concurrent_sets_of_different_keys_all_survive) {
  constexpr int kThreads = 8;
  constexpr int kEach = 10;
  // Lets all eight threads begin together. Every set changes one shared file, so two overlapping
  // updates without a lock would lose a key.
  std::barrier start(kThreads);
  {
    // jthread joins when destroyed, so the inner scope ends only after the last set and the count
    // of 8 * 10 = 80 keys is final.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is copied because the loop goes on changing it while the thread runs.
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int i = 0; i < kEach; ++i) {
          EXPECT_TRUE(store_.set("k" + std::to_string(t) + "_" + std::to_string(i), "v"));
        }
      });
    }
  }
  EXPECT_EQ(stored().size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST_F(AuthStorage, a_holder_that_fails_inside_the_lock_breaks_it_for_everyone_after) {
  ASSERT_TRUE(store_.set(std::string(kAccountTokenKey), "jwt"));
  bool fail_inside = true;
  // The hook runs with the lock held and reads the flag by reference, so the same store can be
  // made to fail once and then behave.
  TokenStore store(file(), {.inside_lock = [&] {
                     if (fail_inside) throw std::runtime_error("disk vanished");
                   }});
  auto failed = store.set("k", "v");
  ASSERT_FALSE(failed);
  // The failing call reports its own error; the broken-lock text is for the calls after it.
  EXPECT_NE(failed.error(), kPoisonedLockText);
  // From here the hook does nothing, so the errors below come from the state of the lock alone.
  fail_inside = false;

  EXPECT_EQ(store.get("k").error(), kPoisonedLockText);
  EXPECT_EQ(store.set("k", "v").error(), kPoisonedLockText);
  EXPECT_EQ(store.remove("k").error(), kPoisonedLockText);
  EXPECT_EQ(store.seed_if_empty({}).error(), kPoisonedLockText);
  EXPECT_EQ(store.current_jwt().error(), kPoisonedLockText);
  EXPECT_EQ(stored(), (AuthMap{{std::string(kAccountTokenKey), "jwt"}}));
}

TEST_F(AuthStorage, a_failed_file_call_fails_the_cycle_loses_nothing_and_leaves_the_lock_usable) {
  // Whichever single file-system call of a set fails, the file holds the old map or the new one
  // (a failure after the rename may still be reported), nothing else is left in the folder, and
  // the lock is not broken for the next caller.
  ASSERT_TRUE(store_.set("kept", "1"));
  const AuthMap before{{"kept", "1"}};
  const AuthMap after{{"k", "v"}, {"kept", "1"}};
  // Call n is the one that fails. There is no fixed bound: the loop ends at the first n that a
  // whole set finishes without reaching, so added system calls are covered without a change here.
  for (std::size_t n = 0;; ++n) {
    // The fixture's store has working system calls and puts the file back to the old map before
    // each round.
    ASSERT_TRUE(store_.set("kept", "1"));
    ASSERT_TRUE(store_.remove("k"));
    testing::FailingSyscalls failing(n);
    TokenStore store(file(), {.syscalls = &failing});
    auto set = store.set("k", "v");
    if (!failing.failed()) {
      ASSERT_TRUE(set) << "call " << n;
      break;
    }
    EXPECT_TRUE(stored() == before || stored() == after) << "call " << n;
    // Success is the stricter case: a reported failure may leave either map, a reported success
    // only the new one.
    if (set) EXPECT_EQ(stored(), after) << "call " << n;
    EXPECT_EQ(folder(), std::vector<std::string>{"auth-storage.json"}) << "call " << n;
    EXPECT_TRUE(store.get("kept")) << "call " << n << ": the lock must stay usable";
  }
  EXPECT_EQ(stored(), (AuthMap{{"k", "v"}, {"kept", "1"}}));
}

TEST_F(AuthStorage, a_file_past_the_read_cap_is_never_written_and_an_old_one_reads_as_empty) {
  ASSERT_TRUE(store_.set("kept", "1"));
  // The value alone is as long as the cap, so the braces, key and quotes around it push the file
  // past it.
  const auto refused = store_.set(std::string(kAccountTokenKey), std::string(fs::kDefaultReadCap, 'x'));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().ends_with("nothing was stored.")) << refused.error();
  // Every later call still reads the file.
  EXPECT_EQ(store_.get("kept").value(), "1");
  EXPECT_TRUE(store_.remove("kept"));
  EXPECT_EQ(stored(), AuthMap{});
  EXPECT_EQ(folder(), std::vector<std::string>{"auth-storage.json"});

  // One written past the cap by an older build is unreadable as a whole: empty, and replaced.
  LogCapture log;
  // Well-formed JSON of the right shape, so only its size can make it unreadable.
  write(file(), "{\"k\": \"" + std::string(fs::kDefaultReadCap, 'x') + "\"}");
  EXPECT_EQ(store_.get("k").value(), std::nullopt);
  EXPECT_EQ(log.matching("[auth-storage] Failed to parse auth storage, using empty map").size(), 1u);
  ASSERT_TRUE(store_.set("k", "v"));
  EXPECT_EQ(stored(), (AuthMap{{"k", "v"}}));
}

TEST_F(AuthStorage, the_temporary_files_of_a_killed_save_are_removed_at_start_and_nothing_else) {
  ASSERT_TRUE(store_.set("kept", "1"));
  // Near misses of the temporary name. The last three have upper-case digits, four digits instead
  // of sixteen, and neither a leading dot nor a random part.
  const std::vector<std::string> others{
      ".settings.json.0123456789abcdef.tmp",      // another file's save
      ".auth-storage.json.0123456789abcdef.bak",  // not a temporary name
      ".auth-storage.json.0123456789ABCDEF.tmp", ".auth-storage.json.0123.tmp", "auth-storage.json.tmp",
  };
  for (const auto& name : others) write(zarn_dir() / name, "keep");
  write(zarn_dir() / ".auth-storage.json.0123456789abcdef.tmp", "{\"token\": \"half");
  write(zarn_dir() / ".auth-storage.json.fedcba9876543210.tmp", "");

  // Construction does the cleaning. The fixture's store was built before these files existed, so
  // it cannot have removed them.
  TokenStore started(file());
  auto names = folder();
  std::ranges::sort(names);
  std::vector<std::string> expected = others;
  expected.push_back("auth-storage.json");
  std::ranges::sort(expected);
  EXPECT_EQ(names, expected);
  EXPECT_EQ(started.get("kept").value(), "1");
}

TEST_F(AuthStorage, current_jwt_is_trimmed_and_blank_means_none) {
  const std::string key(kAccountTokenKey);
  EXPECT_EQ(store_.current_jwt().value(), std::nullopt);
  ASSERT_TRUE(store_.set(key, " \n a.b.c\t\r\n"));
  EXPECT_EQ(store_.current_jwt().value(), "a.b.c");
  // The three bytes are U+3000, the ideographic space in UTF-8, so trimming has to know more than
  // ASCII blanks.
  ASSERT_TRUE(store_.set(key, " \n\xe3\x80\x80\t"));
  EXPECT_EQ(store_.current_jwt().value(), std::nullopt);
}

}  // namespace
}  // namespace zarn::auth_storage
