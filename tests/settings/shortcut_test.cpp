/*
 * Checks the rules for a shortcut, the shared copy that a matcher polls, and the JSON form. The
 * rule tests run from a table of exact error texts, so they fix which rule wins as well as its
 * wording. The shared-copy tests follow one protocol: compare version() with the number kept, and
 * call snapshot() only when they differ, taking config and number as a pair. The JSON tests fix
 * how an absent key is written and which inputs are refused.
 */
#include "settings/shortcut.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zarn::settings {
namespace {

using M = ModifierKey;

struct ValidateCase {
  std::vector<ModifierKey> modifiers;
  // Absent for a modifier-only shortcut, which needs two modifiers unless it is Hyper alone.
  std::optional<std::string> key;
  std::optional<std::string> error;  // none: valid
};

class ShortcutValidation : public ::testing::TestWithParam<ValidateCase> {};

// Some rows break two rules at once and so fix the order of the checks. No modifiers and no key
// breaks both the count rule and the anchor rule, and kTooFew must be the answer.
TEST_P(ShortcutValidation, gives_the_first_failing_rule) {
  const auto& c = GetParam();
  auto result = validate(ShortcutConfig{c.modifiers, c.key});
  if (c.error) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), *c.error);
  } else {
    // The streamed error() is evaluated only when the expectation fails, which is just when the
    // result holds an error.
    EXPECT_TRUE(result.has_value()) << result.error();
  }
}

// These texts are compared whole, so rewording a message in validate needs the same change here.
const std::string kTooFew = "Modifier-only shortcut must include at least 2 modifiers";
const std::string kKeyNeedsOne = "Shortcut with a key must include at least 1 modifier";
const std::string kDup = "Shortcut cannot have duplicate modifiers";
// Hyper's position does not matter: the table has it both before and after Control.
const std::string kHyper = "Hyper cannot be combined with other modifiers";
// Option and Shift do not satisfy this rule, neither together without a key nor Option alone with
// "A".
const std::string kAnchor = "Shortcut must include Control, Command, or Hyper";

INSTANTIATE_TEST_SUITE_P(Rules, ShortcutValidation,
                         ::testing::Values(ValidateCase{{}, std::nullopt, kTooFew},
                                           ValidateCase{{}, "A", kKeyNeedsOne},
                                           ValidateCase{{M::Control}, std::nullopt, kTooFew},
                                           ValidateCase{{M::Control, M::Option}, std::nullopt, std::nullopt},
                                           ValidateCase{{M::Option, M::Shift}, std::nullopt, kAnchor},
                                           ValidateCase{{M::Shift, M::Shift}, std::nullopt, kDup},
                                           ValidateCase{{M::Hyper}, std::nullopt, std::nullopt},
                                           ValidateCase{{M::Hyper}, "Space", std::nullopt},
                                           ValidateCase{{M::Hyper, M::Control}, std::nullopt, kHyper},
                                           ValidateCase{{M::Control, M::Hyper}, "K", kHyper},
                                           ValidateCase{{M::Hyper, M::Hyper}, std::nullopt, kDup},
                                           ValidateCase{{M::Option}, "A", kAnchor},
                                           ValidateCase{{M::Command}, "A", std::nullopt},
                                           // An empty key is still a key.
                                           ValidateCase{{M::Command}, "", std::nullopt},
                                           // Duplicates are found before the anchor rule.
                                           ValidateCase{{M::Option, M::Option}, std::nullopt, kDup}));

TEST(ShortcutDefault, is_control_and_option_without_a_key) {
  ShortcutConfig config;
  // Vector equality also fixes the order, which describe() and the JSON writer show as it stands.
  EXPECT_EQ(config.modifiers, (std::vector<ModifierKey>{M::Control, M::Option}));
  EXPECT_FALSE(config.key.has_value());
  EXPECT_EQ(describe(config), "ShortcutConfig { modifiers: [control, option], key: None }");
}

// Two stores follow the snapshot taken at version 1, so the reader goes straight from 1 to 3. It
// must copy once, not once per store, and end with "B".
TEST(SharedShortcut, each_store_raises_the_version_and_a_stale_reader_resnapshots_once) {
  SharedShortcutConfig shared(ShortcutConfig{});
  EXPECT_EQ(shared.version(), 0u);
  ASSERT_TRUE(shared.store(ShortcutConfig{{M::Hyper}, std::nullopt}));
  const auto [seen_config, seen_version] = shared.snapshot();
  EXPECT_EQ(seen_version, 1u);
  ASSERT_TRUE(shared.store(ShortcutConfig{{M::Command}, "A"}));
  ASSERT_TRUE(shared.store(ShortcutConfig{{M::Command}, "B"}));
  EXPECT_EQ(shared.version(), 3u);

  // The matcher's loop: compare without the lock, snapshot only when the number moved.
  int snapshots = 0;
  // Copies, because the loop assigns to both and the bindings above are const.
  std::uint64_t kept = seen_version;
  ShortcutConfig current = seen_config;
  for (int event = 0; event < 5; ++event) {
    if (shared.version() != kept) {
      // Config and number are replaced together; if the old number stayed, each later event would
      // copy again.
      std::tie(current, kept) = shared.snapshot();
      ++snapshots;
    }
  }
  EXPECT_EQ(snapshots, 1);
  EXPECT_EQ(current, (ShortcutConfig{{M::Command}, "B"}));
}

// Store i writes the text of i as its key and raises the version to i, so key and version can be
// compared as numbers.
TEST(SharedShortcut, a_reader_racing_stores_never_misses_the_last_change) {
  SharedShortcutConfig shared(ShortcutConfig{});
  constexpr int kStores = 2000;
  std::thread writer([&] {
    for (int i = 1; i <= kStores; ++i) {
      ASSERT_TRUE(shared.store(ShortcutConfig{{M::Command}, std::to_string(i)}));
    }
  });
  std::uint64_t kept = 0;
  ShortcutConfig current;
  std::uint64_t last_key_seen = 0;
  // Starting from 0, the version before any store, means the first copy is taken after a store, so
  // the keyless initial config does not reach the key check.
  while (kept < kStores) {
    if (shared.version() != kept) {
      std::tie(current, kept) = shared.snapshot();
      ASSERT_TRUE(current.key.has_value());
      const auto n = std::stoull(*current.key);
      // The copy is never older than the number it came with.
      EXPECT_GE(n, kept);
      // Stores may be skipped between two copies, but the keys must not go backwards.
      EXPECT_GE(n, last_key_seen);
      last_key_seen = n;
    }
  }
  writer.join();
  EXPECT_EQ(current.key, std::to_string(kStores));
}

}  // namespace
}  // namespace zarn::settings

namespace zarn::settings {
namespace {

TEST(ShortcutJson, writes_the_key_only_when_there_is_one) {
  // No key leaves the field out, while an empty key is written as "", so the two stay distinct in
  // the text.
  EXPECT_EQ(json::write_text(ShortcutConfig{}), R"({"modifiers":["control","option"]})");
  EXPECT_EQ(json::write_text(ShortcutConfig{{ModifierKey::Hyper}, ""}),
            R"({"modifiers":["hyper"],"key":""})");
}

TEST(ShortcutJson, reads_every_modifier_and_a_missing_or_null_key_as_none) {
  // The unknown field `other` must be ignored, not refused.
  auto all = json::read_text<ShortcutConfig>(
      R"({"modifiers":["control","option","command","shift","hyper"],"other":1})");
  ASSERT_TRUE(all) << all.error().to_string();
  EXPECT_EQ(all->modifiers,
            (std::vector<ModifierKey>{M::Control, M::Option, M::Command, M::Shift, M::Hyper}));
  EXPECT_FALSE(all->key.has_value());
  // The reader does not apply the rules of validate: an empty modifier list is read here, though
  // validate refuses it.
  auto null_key = json::read_text<ShortcutConfig>(R"({"modifiers":[],"key":null})");
  ASSERT_TRUE(null_key);
  EXPECT_FALSE(null_key->key.has_value());
}

TEST(ShortcutJson, refuses_other_modifier_texts_and_a_missing_modifier_list) {
  auto upper = json::read_text<ShortcutConfig>(R"({"modifiers":["Control"]})");
  ASSERT_FALSE(upper);
  // Only the start of the message is fixed. Matching is case-sensitive: "control" is read above,
  // "Control" is not.
  EXPECT_TRUE(upper.error().message.starts_with("unknown variant `Control`")) << upper.error().message;
  auto missing = json::read_text<ShortcutConfig>(R"({"key":"A"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `modifiers`");
  // Repeating the field is an error even when both values are the same.
  auto twice = json::read_text<ShortcutConfig>(R"({"modifiers":[],"modifiers":[]})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "duplicate field `modifiers`");
}

}  // namespace
}  // namespace zarn::settings
