/*
 * Runs the settings, account storage and worker token commands through a dispatcher and compares
 * each answer as text. A test case is a list of calls made in order on one set of stores in a
 * temporary configuration folder, so a later row sees what an earlier one wrote. The commands keep
 * references to those stores, which therefore have to outlive the registry and the dispatcher.
 * Both the accepted payloads and the exact refusal texts are fixed here.
 */
#include <gtest/gtest.h>

#include "auth_storage/auth_storage.hpp"
#include "command_registry/command_registry.hpp"
#include "lib/settings_command_wiring.hpp"
#include "settings/commands.hpp"
#include "support/dispatch_fixture.hpp"
#include "support/temp_config.hpp"
#include "worker_token/worker_token.hpp"

namespace zarn {
namespace {

// The stores the commands call, one set per test.
struct Stores {
  // The account file goes into the given folder, so each test starts with its own empty store.
  explicit Stores(const std::filesystem::path& config) : accounts(config / auth_storage::kFileName) {}
  settings::SettingsStore settings;
  auth_storage::TokenStore accounts;
  // Built on accounts, so it has to stay declared after it. The closer is left empty, as these
  // tests have no connections to close.
  worker_token::WorkerTokenStore worker_tokens{accounts, worker_token::ConnectionsCloser{}};
};

// The bodies registered as the application registers them.
std::shared_ptr<CommandRegistry> registry(Stores& stores) {
  // The command bodies refer to the given stores, so the caller must keep them alive for as long
  // as the registry is used.
  auto r = std::make_shared<CommandRegistry>();
  register_settings_commands(*r, stores.settings, stores.accounts, stores.worker_tokens);
  // The live-state setters with no shared state installed yet.
  r->add(
       "set_follow_displays",
       [&stores](bool enabled) { return settings::set_follow_displays(stores.settings, nullptr, enabled); },
       Blocking::Yes)
      .add(
          "get_floating_bar_style",
          [&stores] { return settings::get_floating_bar_style(stores.settings, nullptr); }, Blocking::Yes);
  return r;
}

// One call and its complete expected answer. The payload is raw JSON text, which lets a row send
// wrong types and misspelt keys.
struct CallCase {
  const char* name;
  const char* command;
  const char* payload;
  const char* expected;
};

// The temporary configuration home comes first among the bases, so its folder is ready when the
// stores are built from it.
class CommandsThroughDispatcher : public zarn::testing::TempConfigHome,
                                  public ::testing::WithParamInterface<std::vector<CallCase>> {
 protected:
  std::string call(const std::string& command, const std::string& payload) {
    return zarn::testing::call_for_text(dispatcher_, command, payload);
  }
  // Must stay above dispatcher_: the registry is built from it, and members are destroyed in
  // reverse order.
  Stores stores_{zarn_dir()};
  Dispatcher dispatcher_{registry(stores_)};
};

// The whole list runs against one fixture, so the order of rows is part of the test. A mismatch
// does not stop the list, and the command and payload are printed with it.
TEST_P(CommandsThroughDispatcher, read_their_payload_keys_and_answer_in_order) {
  for (const auto& c : GetParam()) {
    EXPECT_EQ(call(c.command, c.payload), c.expected) << c.command << " " << c.payload;
  }
}

// Four independent sequences. In the first, the model changes from "zarn-2" to "zarn-3" and the
// misspelt key model_id is refused by name. In the second, a shortcut without a key needs two
// modifiers, so "option" alone fails. In the third, "a" already holds "1", so seeding it with "2"
// answers false and "a" still reads "1". In the fourth, clearing a worker token needs no owner,
// but setting one needs an owner and a signed-in account.
INSTANTIATE_TEST_SUITE_P(
    Sequences, CommandsThroughDispatcher,
    ::testing::Values(
        std::vector<CallCase>{
            {"", "get_online_model_id", "{}", R"(resolve:"zarn-2")"},
            {"", "set_online_model_id", R"({"modelId":"zarn-3"})", "resolve:null"},
            {"", "get_online_model_id", "{}", R"(resolve:"zarn-3")"},
            {"", "set_online_model_id", R"({"model_id":"x"})",
             "reject:invalid args `modelId` for command `set_online_model_id`: command set_online_model_id "
             "missing required key modelId"},
            {"", "set_auto_paste_setting", R"({"value":true})", "resolve:null"},
            {"", "get_auto_paste_setting", "{}", "resolve:true"},
            {"", "set_auto_paste_setting", R"({"value":"yes"})",
             "reject:invalid args `value` for command `set_auto_paste_setting`: invalid type: string "
             "\"yes\", "
             "expected a boolean"},
            {"", "set_follow_displays", R"({"enabled":true})", "resolve:null"},
            {"", "get_floating_bar_style", "{}", R"(resolve:"compact")"}},
        std::vector<CallCase>{
            {"", "get_recording_shortcut", "{}", R"(resolve:{"modifiers":["control","option"]})"},
            {"", "set_recording_shortcut", R"({"config":{"modifiers":["command"],"key":"K"}})",
             "resolve:null"},
            {"", "get_recording_shortcut", "{}", R"(resolve:{"modifiers":["command"],"key":"K"})"},
            {"", "set_recording_shortcut", R"({"config":{"modifiers":["option"]}})",
             "reject:Modifier-only shortcut must include at least 2 modifiers"},
            {"", "set_recording_shortcut", R"({"config":{"modifiers":["Control"]}})",
             "reject:invalid args `config` for command `set_recording_shortcut`: unknown variant `Control`, "
             "expected one of `control`, `option`, `command`, `shift`, `hyper`"},
            {"", "set_recording_shortcut", R"({"config":{"key":"A"}})",
             "reject:invalid args `config` for command `set_recording_shortcut`: missing field `modifiers`"}},
        std::vector<CallCase>{
            {"", "auth_storage_get", R"({"key":"a"})", "resolve:null"},
            {"", "auth_storage_set", R"({"key":"a","value":"1"})", "resolve:null"},
            {"", "auth_storage_get", R"({"key":"a"})", R"(resolve:"1")"},
            {"", "auth_storage_seed_if_empty", R"({"entries":{"a":"2","b":"3"}})", "resolve:false"},
            {"", "auth_storage_get", R"({"key":"a"})", R"(resolve:"1")"},
            {"", "auth_storage_remove", R"({"key":"a"})", "resolve:null"},
            {"", "auth_storage_get", R"({"key":"__legacyAuthMigrationDone"})", R"(resolve:"1")"},
            {"", "auth_storage_seed_if_empty", R"({"entries":{"a":5}})",
             "reject:invalid args `entries` for command `auth_storage_seed_if_empty`: invalid type: integer "
             "`5`, "
             "expected a string"}},
        std::vector<CallCase>{
            {"", "set_worker_token", R"({"token":null,"ownerIdentity":null})", "resolve:null"},
            {"", "set_worker_token", R"({})", "resolve:null"},
            {"", "set_worker_token", R"({"token":"t"})", "reject:Worker token has no issuing account"},
            {"", "set_worker_token", R"({"token":"t","ownerIdentity":"[\"i\",\"a\"]"})",
             "reject:Worker token requires sign-in"}}));

}  // namespace
}  // namespace zarn
