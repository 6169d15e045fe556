/*
 * Exercises the plugins a page can call: files, paths, dialogs, permissions, clipboard, updater
 * and the error reporter script. File and path commands are called directly with JSON arguments,
 * while the permission, clipboard and updater plugins get an Invoke and answer through its
 * responder. File tests run on a temporary tree that environment variables point the plugin at,
 * and check the disk as well as the answer. Fakes stand in for the application, the pasteboard and
 * the update backend.
 */
#include "platform/shell/plugins.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/json/parse.hpp"
#include "base/json/write.hpp"
#include "platform/pasteboard/simulated_pasteboard.hpp"
#include "platform/shell/context.hpp"
#include "platform/shell/plugins_internal.hpp"

namespace zarn::shell {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The tests write arguments and read answers in nlohmann's terms; the plugins take ours.
Args args_of(const json& j) { return Args(zarn::json::parse_payload(j.dump()).value()); }
// Turns a plugin's answer into nlohmann's type by writing it out and parsing it again. An error
// text passes through unchanged, so tests can match it exactly.
template <class R>
zarn::Result<json> in_test_terms(R r) {
  if (!r) return std::unexpected(r.error());
  return json::parse(zarn::json::dump(*r));
}

// The plugins resolve their folders through the environment, as the application does.
class FilePlugin : public testing::Test {
 protected:
  // Builds a tree with two folders in scope, tmp/zarn and meeting-audio, and a home folder outside
  // it. The old variables are saved before they are overwritten, and the link "escape" gives the
  // tests a way out of the scope that starts inside it.
  void SetUp() override {
    base_ = fs::path(testing::TempDir()) / ("shell-fs-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_ / "data/ai.zarn.desktop/meeting-audio");
    fs::create_directories(base_ / "tmp/zarn");
    fs::create_directories(base_ / "home");
    saved_data_ = getenv_or("XDG_DATA_HOME");
    saved_tmp_ = getenv_or("TMPDIR");
    setenv("XDG_DATA_HOME", (base_ / "data").c_str(), 1);
    setenv("TMPDIR", (base_ / "tmp").c_str(), 1);
    std::ofstream(base_ / "home/secret") << "secret";
    fs::create_symlink(base_ / "home", base_ / "tmp/zarn/escape");
  }
  void TearDown() override {
    restore("XDG_DATA_HOME", saved_data_);
    restore("TMPDIR", saved_tmp_);
    fs::remove_all(base_);
  }
  // Keeps an unset variable apart from an empty one, so that restore can unset it again instead of
  // leaving it empty.
  static std::optional<std::string> getenv_or(const char* n) {
    const char* v = std::getenv(n);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
  static void restore(const char* n, const std::optional<std::string>& v) {
    if (v)
      setenv(n, v->c_str(), 1);
    else
      unsetenv(n);
  }
  // Runs one command as a page would. The handle table is shared by the calls of a test, so an id
  // from "open" is still known to a later "write".
  zarn::Result<json> call(std::string_view command, json args) {
    return in_test_terms(plugins::fs_command(command, args_of(args), context_, *handles_));
  }
  // Joins without normalising, so ".." and "." reach the plugin as written. The argument must be
  // relative, because an absolute path would replace the base.
  std::string in_temp(std::string_view rel) { return (base_ / "tmp/zarn" / rel).string(); }
  static std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path base_;
  std::optional<std::string> saved_data_, saved_tmp_;
  // Built before SetUp changes the environment, so the file commands must look up their folders
  // when they run and not take them from here.
  AppContext context_ = generate_context().value();
  std::shared_ptr<plugins::FileHandles> handles_ = plugins::file_handles();
};

TEST_F(FilePlugin, writes_reads_stats_and_removes_inside_the_scope) {
  const std::string take = in_temp("take.wav");
  // The bytes include a zero and 255, which is not valid UTF-8. Handling the data as a C string or
  // as text would lose one of them.
  ASSERT_TRUE(call("write_file", {{"path", take}, {"data", json::array({0, 1, 255})}}));
  EXPECT_EQ(call("exists", {{"path", take}}).value(), true);
  auto back = call("read_file", {{"path", take}});
  ASSERT_TRUE(back);
  // The answer of read_file goes back through bytes_arg, the reader of byte arguments, so what a
  // page reads it can also pass on as bytes.
  const auto box = zarn::json::parse_payload(back->dump()).value();
  // The length is given because the literal starts with a zero byte and would otherwise make an
  // empty string.
  EXPECT_EQ(plugins::bytes_arg(&box), std::string("\x00\x01\xff", 3));
  auto st = call("stat", {{"path", take}});
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)["size"], 3);
  EXPECT_EQ((*st)["isFile"], true);
  // Relative to a base folder: 12 is the temporary folder, 14 the application data folder.
  EXPECT_EQ(call("exists", {{"path", "zarn/take.wav"}, {"options", {{"baseDir", 12}}}}).value(), true);
  // File contents may be a plain string as well as a list of byte values.
  ASSERT_TRUE(
      call("write_file", {{"path", "meeting-audio/a.ogg"}, {"data", "ogg"}, {"options", {{"baseDir", 14}}}}));
  EXPECT_TRUE(fs::exists(base_ / "data/ai.zarn.desktop/meeting-audio/a.ogg"));

  ASSERT_TRUE(call("remove", {{"path", take}}));
  EXPECT_EQ(call("exists", {{"path", take}}).value(), false);
  // A second remove fails with the system's own reason after the path, so a page can tell a
  // missing file from a forbidden one.
  EXPECT_EQ(call("remove", {{"path", take}}).error(),
            "failed to remove path: " + take + ": No such file or directory");
  // Only the file went; no stray temporary files were left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(base_ / "tmp/zarn"), fs::directory_iterator{}), 1);
}

TEST_F(FilePlugin, refuses_paths_outside_the_scope_and_through_links) {
  // Five ways out of the scope: a plain outside path, a link inside the scope, a step up with
  // "..", a file next to the allowed meeting-audio folder, and a system file.
  for (const std::string& p :
       {(base_ / "home/secret").string(), in_temp("escape/secret"), in_temp("../x"),
        (base_ / "data/ai.zarn.desktop/settings.json").string(), std::string("/etc/passwd")}) {
    for (std::string_view command : {"read_file", "exists", "remove", "stat"}) {
      auto r = call(command, {{"path", p}});
      ASSERT_FALSE(r) << command << " " << p;
      // The error repeats the path as the page spelled it, not the place it resolves to.
      EXPECT_EQ(r.error(), "forbidden path: " + p);
    }
    EXPECT_FALSE(call("write_file", {{"path", p}, {"data", "x"}}));
  }
  // The loop also tried to remove this file, both directly and through the link.
  EXPECT_TRUE(fs::exists(base_ / "home/secret"));
}

TEST_F(FilePlugin, a_dangling_link_in_the_scope_cannot_create_its_target_outside) {
  // The link's target does not exist, so a test for existence finds nothing there, yet creating
  // the file through the link would make it in home.
  fs::create_symlink(base_ / "home/planted", in_temp("dangling"));
  fs::create_directory_symlink(base_ / "home/newdir", in_temp("dangling-dir"));
  // The rows vary how the file would be created: an appending write, a write below a linked
  // folder, and an open with create for writing and for appending.
  const json cases[] = {
      {{"cmd", "write_file"},
       {"args", {{"path", in_temp("dangling")}, {"data", "x"}, {"options", {{"append", true}}}}}},
      {{"cmd", "write_file"}, {"args", {{"path", in_temp("dangling-dir/f")}, {"data", "x"}}}},
      {{"cmd", "open"},
       {"args", {{"path", in_temp("dangling")}, {"options", {{"write", true}, {"create", true}}}}}},
      {{"cmd", "open"},
       {"args", {{"path", in_temp("dangling")}, {"options", {{"append", true}, {"create", true}}}}}},
  };
  for (const auto& c : cases) {
    auto r = call(c["cmd"].get<std::string>(), c["args"]);
    ASSERT_FALSE(r) << c.dump();
    EXPECT_EQ(r.error(), "forbidden path: " + c["args"]["path"].get<std::string>());
  }
  EXPECT_FALSE(fs::exists(base_ / "home/planted"));
  EXPECT_FALSE(fs::exists(base_ / "home/newdir"));
}

TEST_F(FilePlugin, a_recursive_remove_never_takes_a_scope_folder_by_any_spelling) {
  std::ofstream(in_temp("take.wav")) << "audio";
  std::ofstream(base_ / "data/ai.zarn.desktop/meeting-audio/mic.ogg") << "audio";
  // Each spelling comes down to a scope folder itself: the first three to tmp/zarn, the last to
  // meeting-audio. "missing" and "job" do not exist, so the check cannot depend on the system
  // resolving them.
  const std::string roots[] = {
      in_temp("missing/.."),
      in_temp("."),
      (base_ / "tmp/zarn/").string(),
      (base_ / "data/ai.zarn.desktop/meeting-audio/job/..").string(),
  };
  for (const auto& p : roots) {
    auto r = call("remove", {{"path", p}, {"options", {{"recursive", true}}}});
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error(), "forbidden path: " + p);
  }
  // Contents are checked too, since a removal that failed halfway could leave the folder but take
  // its files.
  EXPECT_TRUE(fs::exists(in_temp("take.wav")));
  EXPECT_TRUE(fs::exists(base_ / "data/ai.zarn.desktop/meeting-audio/mic.ogg"));
  // A folder inside the scope still goes whole.
  fs::create_directories(base_ / "tmp/zarn/session/a");
  ASSERT_TRUE(call("remove", {{"path", in_temp("session")}, {"options", {{"recursive", true}}}}));
  EXPECT_FALSE(fs::exists(base_ / "tmp/zarn/session"));
}

TEST_F(FilePlugin, a_whole_file_write_never_opens_a_planted_link_and_leaves_no_temporary_file) {
  const std::string take = in_temp("take.wav");
  std::ofstream(take) << "old";
  // Links at the names a predictable temporary file would take.
  for (const std::string& suffix :
       {".zarn-write-" + std::to_string(::getpid()), std::string(".tmp"), std::string("~")})
    fs::create_symlink(base_ / "home/overwritten", take + suffix);
  // Must succeed although those names are taken, so the write uses another name for its temporary
  // file.
  ASSERT_TRUE(call("write_file", {{"path", take}, {"data", "new"}}));
  EXPECT_EQ(contents(take), "new");
  // If a planted link had been opened for creating, its target would exist now.
  EXPECT_FALSE(fs::exists(base_ / "home/overwritten"));
  EXPECT_EQ(fs::status(take).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(base_ / "tmp/zarn")) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 5u);  // escape, the take and the three planted links
}

TEST_F(FilePlugin, a_whole_file_write_replaces_the_file_whole_or_names_it_in_its_error_and_changes_nothing) {
  const std::string take = in_temp("take.wav");
  std::ofstream(take) << "old content, longer than the new";
  fs::permissions(
      take, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(call("write_file", {{"path", take}, {"data", "new"}}));
  EXPECT_EQ(contents(take), "new");
  // The file had wider permissions before the write and is open to its owner alone afterwards. The
  // old mode is not carried over to the replacement.
  EXPECT_EQ(fs::status(take).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The parent folder is missing. The write must not create it, and the error names the path asked
  // for instead of a temporary one.
  const std::string lost = in_temp("missing/take.wav");
  auto r = call("write_file", {{"path", lost}, {"data", "x"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("failed to write file " + lost + ": ")) << r.error();
  EXPECT_FALSE(fs::exists(in_temp("missing")));

  // A link at the target is neither followed nor replaced.
  fs::create_symlink(take, in_temp("link.wav"));
  // The link leads to a file inside the scope and is refused all the same: the target of a write
  // may not be a link, wherever it points.
  EXPECT_EQ(call("write_file", {{"path", in_temp("link.wav")}, {"data", "x"}}).error(),
            "forbidden path: " + in_temp("link.wav"));
  EXPECT_TRUE(fs::is_symlink(in_temp("link.wav")));
  EXPECT_EQ(contents(take), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(base_ / "tmp/zarn"), fs::directory_iterator{}),
            3);  // escape, the take and the link
}

// A handle from "open", written with "write" and closed with "plugin:resources|close".
class FileHandlesTest : public FilePlugin {
 protected:
  zarn::Result<json> open(const std::string& path, json options) {
    return call("open", {{"path", path}, {"options", std::move(options)}});
  }
  zarn::Result<json> write(const json& rid, std::string_view bytes) {
    return call("write", {{"rid", rid}, {"data", std::string(bytes)}});
  }
};

TEST_F(FileHandlesTest, a_whole_file_write_replaces_the_target_only_on_close) {
  const std::string take = in_temp("take.ogg");
  std::ofstream(take) << "old";
  // The answer is a number that stands for the open file in later calls. Asking for truncate does
  // not empty the old file at this point.
  auto rid = open(take, {{"write", true}, {"create", true}, {"truncate", true}});
  ASSERT_TRUE(rid) << rid.error();
  // Two writes add up in order: "new " and "bytes" become "new bytes" when the handle is closed.
  ASSERT_TRUE(write(*rid, "new "));
  ASSERT_TRUE(write(*rid, "bytes"));
  // Until the page closes the handle, readers see the old file whole.
  EXPECT_EQ(contents(take), "old");
  // Closing puts the new contents in place, so its result has to be checked as well as that of the
  // writes.
  ASSERT_TRUE(handles_->close(rid->get<std::int64_t>()));
  EXPECT_EQ(contents(take), "new bytes");
  EXPECT_EQ(std::distance(fs::directory_iterator(base_ / "tmp/zarn"), fs::directory_iterator{}),
            2);  // + escape
  // After closing, the number is dead: a write names it as invalid and a second close reports
  // failure.
  EXPECT_EQ(write(*rid, "x").error(), "resource id " + rid->dump() + " is invalid");
  EXPECT_FALSE(handles_->close(rid->get<std::int64_t>()));
}

TEST_F(FileHandlesTest, append_adds_at_once_and_read_handles_refuse_writes) {
  const std::string log = in_temp("chunks.bin");
  std::ofstream(log) << "a";
  auto rid = open(log, {{"append", true}});
  ASSERT_TRUE(rid) << rid.error();
  // The answer is the number of bytes written. Appending goes straight to the file, so "abc" can
  // be read before the handle is closed, unlike a whole-file write.
  EXPECT_EQ(write(*rid, "bc").value(), 2);
  EXPECT_EQ(contents(log), "abc");
  ASSERT_TRUE(handles_->close(rid->get<std::int64_t>()));

  auto reader = open(log, {{"read", true}});
  ASSERT_TRUE(reader);
  // Opening for reading succeeds and the refusal comes at the write, naming the file and not the
  // handle.
  EXPECT_EQ(write(*reader, "x").error(), "file was not opened for writing: " + log);
  ASSERT_TRUE(handles_->close(reader->get<std::int64_t>()));
  EXPECT_EQ(contents(log), "abc");
}

TEST_F(FileHandlesTest, open_refuses_missing_existing_and_outside_files_as_asked) {
  const std::string missing = in_temp("missing"), present = in_temp("present");
  std::ofstream(present) << "keep";
  // Compared again at the end: an open that fails must not leave an entry in the table, as the
  // page gets no number to close it with.
  const std::size_t before = handles_->open_count();
  EXPECT_EQ(open(missing, {{"read", true}}).error(),
            "failed to open file at path: " + missing + ": No such file or directory");
  // createNew demands that the file is not there yet, so an existing file is an error and keeps
  // its contents.
  EXPECT_EQ(open(present, {{"write", true}, {"createNew", true}}).error(),
            "failed to open file at path: " + present + ": File exists");
  EXPECT_EQ(open((base_ / "home/secret").string(), {{"write", true}}).error(),
            "forbidden path: " + (base_ / "home/secret").string());
  EXPECT_EQ(call("write", {{"data", "x"}}).error(), "missing rid");
  EXPECT_EQ(handles_->open_count(), before);
  EXPECT_EQ(contents(present), "keep");
  EXPECT_FALSE(fs::exists(missing));
}

TEST(ErrorReporter, reports_errors_and_rejections_as_envelopes_without_eval_or_console) {
  // The script is checked as text and is not run. The version is passed in as a quoted argument of
  // the call at its end, which is why the expected text is ("1.1.195");
  const std::string script = plugins::error_reporter_script("1.1.195");
  for (std::string_view needed : {"\"plugin:sentry|envelope\"", "\"plugin:sentry|breadcrumb\"",
                                  "addEventListener(\"error\"", "addEventListener(\"unhandledrejection\"",
                                  "\"Zarn@\" + version", "(\"1.1.195\");", "{ type: \"event\" }"})
    EXPECT_NE(script.find(needed), std::string::npos) << needed;
  for (std::string_view refused : {"eval(", "new Function", "console.", "debug: true"})
    EXPECT_EQ(script.find(refused), std::string::npos) << refused;
}

TEST_F(FilePlugin, bad_arguments_get_an_error_and_change_nothing) {
  EXPECT_EQ(call("read_file", json::object()).error(), "missing path");
  // 300 does not fit in a byte. It must be refused and not wrapped round to 44, and the valid 1
  // before it must not be written either.
  EXPECT_EQ(call("write_file", {{"path", in_temp("a")}, {"data", json::array({1, 300})}}).error(),
            "invalid file contents");
  EXPECT_EQ(call("write_file", {{"path", in_temp("a")}, {"data", 12}}).error(), "invalid file contents");
  // With create set to false a missing file is an error, and the last check shows that none was
  // made.
  EXPECT_EQ(
      call("write_file", {{"path", in_temp("a")}, {"data", "x"}, {"options", {{"create", false}}}}).error(),
      "failed to open file at path: " + in_temp("a"));
  EXPECT_FALSE(fs::exists(in_temp("a")));
}

TEST(DialogAnswer, a_chosen_name_without_a_utf8_form_is_an_error_not_a_crash) {
  // Builds the kind of list a GTK file chooser returns. Here the names are literals and
  // g_slist_free releases the list cells alone, so chosen_files must free neither.
  auto chosen = [](std::vector<const char*> names, bool multiple) {
    GSList* list = nullptr;
    for (const char* n : names) list = g_slist_append(list, const_cast<char*>(n));
    auto r = in_test_terms(plugins::chosen_files(list, multiple));
    g_slist_free(list);
    return r;
  };
  EXPECT_EQ(chosen({"/home/u/a.wav"}, false).value(), "/home/u/a.wav");
  EXPECT_EQ(chosen({"/home/u/a.wav", "/home/u/é.wav"}, true).value(),
            json({"/home/u/a.wav", "/home/u/é.wav"}));
  // An empty choice is a JSON null and not an error, so a page can tell a closed dialog from a
  // failure.
  EXPECT_EQ(chosen({}, false).value(), nullptr);
  // The bytes ff and fe never occur in UTF-8, though Linux allows them in file names. One such
  // name fails the whole answer, even with a usable name before it.
  auto bad = chosen({"/home/u/a.wav", "/home/u/\xff\xfe.wav"}, true);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("the chosen file name cannot be used: /home/u/")) << bad.error();
}

TEST(PathPlugin, joins_splits_and_resolves_folders) {
  auto path_command = [](std::string_view command, const json& args) {
    return in_test_terms(plugins::path_command(command, args_of(args)));
  };
  EXPECT_EQ(path_command("join", {{"paths", {"/tmp", "zarn", "a.wav"}}}).value(), "/tmp/zarn/a.wav");
  // Works on the text alone: "." is dropped and "b/.." cancels out, leaving /a/c without any of
  // these folders existing.
  EXPECT_EQ(path_command("normalize", {{"path", "/a/./b/../c"}}).value(), "/a/c");
  // The given extension is cut off the name. extname below answers without the dot.
  EXPECT_EQ(path_command("basename", {{"path", "/a/b.wav"}, {"ext", ".wav"}}).value(), "b");
  EXPECT_EQ(path_command("dirname", {{"path", "/a/b.wav"}}).value(), "/a");
  EXPECT_EQ(path_command("extname", {{"path", "/a/b.wav"}}).value(), "wav");
  EXPECT_EQ(path_command("is_absolute", {{"path", "a/b"}}).value(), false);
  EXPECT_EQ(path_command("extname", {{"path", "/a/b"}}).error(), "path has no extension: /a/b");
  EXPECT_EQ(path_command("resolve_directory", {{"directory", 99}}).error(), "unknown path");
  EXPECT_EQ(path_command("join", {{"paths", "x"}}).error(), "invalid paths");
  // An empty error text marks a command this plugin does not know, as opposed to a known one that
  // failed.
  EXPECT_EQ(path_command("nothing", {{"path", "/"}}).error(), "");
}

// Keeps what a plugin answered. A resolved value is JSON text and a rejection is a plain message;
// with neither set, the call was left unanswered.
class Answer final : public InvokeResponder {
 public:
  void resolve(std::string v) override { value = std::move(v); }
  void reject(std::string m) override { error = std::move(m); }
  std::optional<std::string> value, error;
};

// An application without windows, for plugins that need none.
class NoWindows final : public AppHandle {
 public:
  const AppContext& context() const override { return context_; }
  std::shared_ptr<Window> get_window(std::string_view) const override { return nullptr; }
  std::vector<std::shared_ptr<Window>> windows() const override { return {}; }
  std::vector<Monitor> available_monitors() const override { return {}; }
  std::optional<Monitor> primary_monitor() const override { return std::nullopt; }
  std::optional<PhysicalPosition> cursor_position() const override { return std::nullopt; }
  void send(zarn::json::EventMessage) override {}
  void exit(int) override {}
  // There is no loop to hand out. A plugin that asks for one ends the test run at once instead of
  // posting work that would not run.
  runtime::MainLoop& main_loop() override { std::abort(); }

 private:
  AppContext context_ = generate_context().value();
};

TEST(PermissionPlugin, answers_checks_from_the_probe_and_leaves_other_names_unknown) {
  std::vector<std::string> asked;
  // Stands in for the system check. It grants the microphone alone and notes what it was asked,
  // with "!" after a name that came with a prompt.
  auto plugin = plugins::permissions([&](std::string_view name, bool prompt) {
    asked.push_back(std::string(name) + (prompt ? "!" : ""));
    return name == "microphone";
  });
  EXPECT_EQ(plugin->name(), "macos-permissions");
  // Gives back whether the plugin took the command as well as the answer, because an unknown
  // command is turned down by the return value and not by a rejection.
  auto ask = [&](std::string_view command, std::string args = "{}") {
    auto answer = std::make_shared<Answer>();
    Invoke call{.command = std::string(command),
                .payload = {InvokePayload::Kind::Json, args},
                .window_label = "app",
                .document = 1,
                .origin = "zarn-app://localhost",
                .responder = answer};
    NoWindows app;
    bool taken = plugin->handle(command, call, app);
    return std::make_pair(taken, answer);
  };
  EXPECT_EQ(ask("check_microphone_permission").second->value, "true");
  EXPECT_EQ(ask("check_accessibility_permission").second->value, "false");
  // The probe answers false for this name, yet the request resolves to null: it passes the prompt
  // on and does not report the outcome.
  EXPECT_EQ(ask("request_screen_recording_permission").second->value, "null");
  EXPECT_FALSE(ask("check_everything").first);
  // "check_everything" is absent, so an unknown name is turned down before the probe is asked.
  EXPECT_EQ(asked, (std::vector<std::string>{"microphone", "accessibility", "screen_recording!"}));
  EXPECT_EQ(plugins::permissions()->name(), "macos-permissions");
}

TEST(ClipboardPlugin, writes_the_pages_text_onto_the_pasteboard_and_refuses_what_it_cannot_write) {
  platform::pasteboard::SimulatedPasteboard pasteboard;
  // Starts with someone else's text on the pasteboard, so the first write has something to
  // replace.
  pasteboard.set_content(std::string("the user's"));
  auto plugin = plugins::clipboard(pasteboard);
  EXPECT_EQ(plugin->name(), "clipboard-manager");
  auto write = [&](std::string_view command, std::string args) {
    auto answer = std::make_shared<Answer>();
    Invoke call{.command = std::string(command),
                .payload = {InvokePayload::Kind::Json, std::move(args)},
                .window_label = "app",
                .document = 1,
                .origin = "zarn-app://localhost",
                .responder = answer};
    NoWindows app;
    // The command counts as taken even when it fails. The failure reaches the page through the
    // responder.
    EXPECT_TRUE(plugin->handle(command, call, app));
    return answer;
  };
  EXPECT_EQ(write("write_text", R"({"text":"héllo 🎤"})")->value, "null");
  EXPECT_EQ(pasteboard.content(), platform::pasteboard::Content(std::string("héllo 🎤")));
  // Nothing to write is refused and the clipboard keeps what it had.
  for (const char* bad : {"{}", R"({"text":7})", "not json"}) {
    // Three kinds of bad payload come through here: no text field, a field that is not a string,
    // and a payload that is not JSON.
    SCOPED_TRACE(bad);
    EXPECT_TRUE(write("write_text", bad)->error.has_value());
    EXPECT_EQ(pasteboard.content(), platform::pasteboard::Content(std::string("héllo 🎤")));
  }
  // A failure of the pasteboard itself reaches the page with its message unchanged.
  pasteboard.set_write_failure("The clipboard could not be written");
  EXPECT_EQ(write("write_text", R"({"text":"x"})")->error, "The clipboard could not be written");
  NoWindows app;
  Invoke other{.command = "read_text",
               .payload = {InvokePayload::Kind::Json, "{}"},
               .responder = std::make_shared<Answer>()};
  // The plugin writes but does not take "read_text", so a page cannot read the clipboard through
  // it.
  EXPECT_FALSE(plugin->handle("read_text", other, app));
}

// Records which operation each command reached and answers as told.
class FakeUpdater final : public plugins::UpdaterBackend {
 public:
  void check(Done done) override { answer("check", std::move(done)); }
  void download(Done done) override { answer("download", std::move(done)); }
  void install(Done done) override { answer("install", std::move(done)); }
  std::vector<std::string> calls;
  zarn::Result<std::string> next = std::string("null");

 private:
  // Notes the operation and calls done before returning, so the answer is already there when
  // handle comes back. A backend that answered later would need the tests to wait.
  void answer(std::string op, Done done) {
    calls.push_back(std::move(op));
    done(next);
  }
};

TEST(UpdaterPlugin, routes_each_command_to_the_update_module_and_passes_its_answer_on) {
  auto backend = std::make_shared<FakeUpdater>();
  auto plugin = plugins::updater(backend);
  EXPECT_EQ(plugin->name(), "updater");
  NoWindows app;
  auto ask = [&](std::string_view command) {
    auto answer = std::make_shared<Answer>();
    Invoke call{.command = std::string(command),
                .payload = {InvokePayload::Kind::Json, "{}"},
                .window_label = "app",
                .document = 1,
                .origin = "zarn-app://localhost",
                .responder = answer};
    bool taken = plugin->handle(command, call, app);
    return std::make_pair(taken, answer);
  };
  // Set before the command is sent, because the fake answers with it during the call.
  backend->next = std::string(R"({"version":"1.2.0"})");
  EXPECT_EQ(ask("check").second->value, R"({"version":"1.2.0"})");
  backend->next = std::unexpected(std::string("failed to check for update: offline"));
  EXPECT_EQ(ask("download").second->error, "failed to check for update: offline");
  backend->next = std::string("null");
  EXPECT_EQ(ask("install").second->value, "null");
  // This command reaches the backend's install and not its download, which is why "install"
  // appears twice in the calls below.
  EXPECT_EQ(ask("download_and_install").second->value, "null");
  // Not taken and missing from the recorded calls, so the backend never hears of an unknown
  // command.
  EXPECT_FALSE(ask("uninstall").first);
  EXPECT_EQ(backend->calls, (std::vector<std::string>{"check", "download", "install", "install"}));

  // Without a backend the plugin still takes its commands and rejects them with a reason, so the
  // page gets an answer instead of waiting.
  auto alone = plugins::updater();
  auto answer = std::make_shared<Answer>();
  Invoke call{.command = "check",
              .payload = {},
              .window_label = "app",
              .document = 1,
              .origin = "",
              .responder = answer};
  EXPECT_TRUE(alone->handle("check", call, app));
  EXPECT_EQ(answer->error, "the updater is not available");
}

}  // namespace
}  // namespace zarn::shell
