// The update road on packages of our own: scripts/package.sh builds version N's AppDir and a
// signed N+1 package from the test tree's binary (N+1 is a copy whose version slot is rewritten),
// N runs from its installed AppDir on the private desktop, installs N+1 from the fake download
// site and comes back as N+1 with the user's settings and database; a tampered N+1 is refused
// and N runs on. Also the script's refusals of a missing binary or key.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto/base64.hpp"
#include "base/db/db.hpp"
#include "base/process/process.hpp"
#include "base/version/version.hpp"
#include "fakes/test_ca.hpp"
#include "fakes/update_feed.hpp"
#include "fakes/update_package.hpp"
#include "support/control_client.hpp"
#include "support/desktop.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;
using zarn::testing::read_file;

// Takes packages built by the real script through an installed application's updater. packages()
// builds N and N+1 once, and the fixture copies N's AppDir into a new private desktop for each
// test, so a swap never alters the shared build. The environment made in SetUp points the
// application at the fake feed, the test CA and the public half of the key that signed N+1. A test
// starts the application, publishes a release to the feed and then asks for the installation over
// the command channel. Results are read from replies, exit codes, the bundle's files and /proc,
// because a relaunched application is not a child of the test.
zarn::process::Output run(std::vector<std::string> argv, std::chrono::milliseconds within = 120s) {
  zarn::process::Command command{.argv = std::move(argv)};
  // Large enough for with_a_byte_changed, which collects a whole decompressed tar from gzip's
  // standard output.
  command.max_output = 256u << 20;
  auto out = zarn::process::run(command, within);
  // Only a run that yields no Output throws. A non-zero exit status is returned inside the Output,
  // which the refusal cases in PackageScript rely on.
  if (!out) throw std::runtime_error(command.argv.front() + ": " + out.error());
  return *out;
}

// A final newline adds no empty line: "a\nb\n" and "a\nb" both give {"a", "b"}, and "" gives no
// lines. Empty lines in the middle are kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

// The stream is a temporary, so the file is closed by the end of the statement and callers can run
// or read it straight away.
void write_file(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// "Zarn 1.2.3\n" → "1.2.3".
std::string reported_version(const fs::path& binary) {
  const auto out = run({binary.string(), "--version"}, 30s);
  std::string text = out.out;
  // Prefix and newline are each removed only when present, so unexpected output is passed on as it
  // came and shows up in the later version comparisons.
  if (text.starts_with("Zarn ")) text.erase(0, 5);
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

// A copy of `binary` that reports `version`: its version slot rewritten in place.
void write_release(const fs::path& binary, const std::string& from, const std::string& to,
                   const fs::path& copy) {
  std::string bytes = read_file(binary);
  // The closing NUL ends the match at the full version: looking for 1.2.3 does not find a slot
  // that holds 1.2.30.
  const std::string slot = std::string(zarn::kVersionSlotMarker) + from + '\0';
  const auto at = bytes.find(slot);
  ASSERT_NE(at, std::string::npos) << "no version slot in " << binary;
  // With two matches it would be unclear which slot the binary reports from, so the copy is made
  // only when there is exactly one.
  ASSERT_EQ(bytes.find(slot, at + 1), std::string::npos) << "two version slots in " << binary;
  // Marker, new version and at least one closing NUL have to fit, or the replacement below would
  // run past the slot into the bytes after it.
  ASSERT_LE(zarn::kVersionSlotMarker.size() + to.size() + 1, zarn::kVersionSlotSize);
  std::string filled = std::string(zarn::kVersionSlotMarker) + to;
  // Padding to the full slot size makes the replacement exactly as long as what it overwrites, so
  // no later offset in the executable moves. Going from 1.2.9 to 1.2.10 just uses up one byte of
  // padding.
  filled.resize(zarn::kVersionSlotSize, '\0');
  bytes.replace(at, filled.size(), filled);
  fs::create_directories(copy.parent_path());
  write_file(copy, bytes);
  // A file written through a stream has no execute permission, and the copy has to be runnable.
  fs::permissions(copy, fs::perms(0755));
}

// Counts the last component up as a number, not as text: "1.2.9" becomes "1.2.10". stoi throws if
// no number follows the last dot.
std::string next_patch_version(const std::string& version) {
  const auto dot = version.rfind('.');
  return version.substr(0, dot + 1) + std::to_string(std::stoi(version.substr(dot + 1)) + 1);
}

// The packages, built once for the whole program: version N's AppDir and the signed N+1.
struct Packages {
  // The spaces in this name and in the folders below make the script cope with paths that need
  // quoting.
  zarn::testing::TempDir dir{"zarn e2e package"};
  // A pointer because the key's folder has to be created first, which build() does.
  std::unique_ptr<zarn::fakes::SigningKey> key;
  std::string version;       // N
  std::string next_version;  // N+1
  fs::path appdir;           // N's Zarn.AppDir
  fs::path next_package;
  // Stays empty when an assertion ends build() early; SetUp tests for exactly that.
  std::string next_signature;
  std::string next_binary;

  // An ASSERT here returns from build() at the first failure and leaves the later fields empty, so
  // the fields are filled in the order the steps succeed.
  void build() {
    fs::create_directories(dir / "key dir");
    key = std::make_unique<zarn::fakes::SigningKey>(dir / "key dir");
    version = reported_version(ZARN_BINARY);
    next_version = next_patch_version(version);

    // No --key and no --version: the script names the archive after the version the binary itself
    // reports, and prints that one path and no signature.
    const auto current =
        run({"bash", ZARN_PACKAGE_SCRIPT, "--binary", ZARN_BINARY, (dir / "out N").string()});
    ASSERT_TRUE(current.exit.success()) << current.err;
    ASSERT_EQ(
        lines_of(current.out),
        std::vector<std::string>{(dir / "out N" / ("Zarn_" + version + "_amd64.AppDir.tar.gz")).string()});
    // The script leaves the unpacked AppDir beside the archive; this is the tree each test
    // installs from.
    appdir = dir / "out N" / "Zarn.AppDir";

    write_release(ZARN_BINARY, version, next_version, dir / "next build" / "zarn");
    const auto next =
        run({"bash", ZARN_PACKAGE_SCRIPT, "--binary", (dir / "next build" / "zarn").string(), "--version",
             next_version, "--key", (dir / "key dir" / "key.sec").string(), (dir / "out N+1").string()});
    ASSERT_TRUE(next.exit.success()) << next.err;
    // With a key the script prints two lines, the package first and its .minisig second.
    const auto printed = lines_of(next.out);
    ASSERT_EQ(printed.size(), 2u) << next.out;
    next_package = printed[0];
    ASSERT_EQ(printed[1], next_package.string() + ".minisig");
    next_signature = read_file(printed[1]);
    next_binary = read_file(dir / "next build" / "zarn");
  }
};

// Built on first use, removed when the program ends.
Packages& packages() {
  static Packages shared;
  // The static's initialiser runs build() once, and the comma expression turns its void result
  // into true. After a failed assertion the build counts as done and is not repeated, so every
  // later SetUp fails on the empty signature. After an exception the initialisation is tried again
  // on the next call.
  static const bool built = (shared.build(), true);
  (void)built;
  return shared;
}

// Gives each test its own desktop, feed and installed copy of N. SetUp only prepares these; the
// test itself calls start_installed, so it decides when N begins to run.
class PackageUpdateEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // This first call to packages() also triggers the build, before any desktop is started.
    ASSERT_FALSE(packages().next_signature.empty()) << "the packages were not built";
    const auto failed =
        desktop_.start(fs::path(::testing::TempDir()) / ("zarn-e2e-package-" + std::to_string(getpid())));
    ASSERT_FALSE(failed) << *failed;
    base_ = desktop_.base();
    bundle_ = base_ / "home" / "My Apps" / "Zarn.AppDir";
    fs::create_directories(bundle_.parent_path());
    // The update replaces files in the bundle, so it works on a copy. Symbolic links are copied as
    // links, which keeps the AppDir's layout as packaged.
    fs::copy(packages().appdir, bundle_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    control_ = base_ / "run" / "control.sock";
    env_ = desktop_.env();
    env_.push_back("ZARN_TEST_CONTROL_SOCKET=" + control_.string());
    env_.push_back("ZARN_TEST_BUILTIN_DOWNLOAD_BASE_URL=" + feed_.base_url());
    env_.push_back("ZARN_TEST_CA_FILE=" + zarn::fakes::TestCa::shared().ca_file().string());
    env_.push_back("ZARN_TEST_UPDATER_PUBKEY=" + packages().key->public_key_base64());
  }

  void TearDown() override {
    // Before the desktop goes: a relaunched N+1, or a relaunch still waiting, is unknown to app_
    // and would outlive the test.
    stop_running_from_bundle();
    app_.stop();
    desktop_.stop();
    std::error_code ec;
    // googletest runs TearDown even when SetUp stopped at an assertion, and base_ may not have
    // been set by then.
    if (!base_.empty()) fs::remove_all(base_, ec);
  }

  // Starts N from its AppDir and waits for its command channel.
  void start_installed(zarn::testing::ControlClient& client) {
    // Goes through AppRun, the AppDir's entry point, as a user's launch would, not through
    // usr/bin/zarn directly.
    ASSERT_TRUE(app_.start({(bundle_ / "AppRun").string(), "--hidden"}, env_));
    ASSERT_TRUE(client.connect(control_, 60s)) << "no command channel";
  }

  // Version and package name are the genuine N+1's whatever bytes are passed, so a tampered
  // release differs from the real one only in its content or signature.
  void publish(const std::string& package, const std::string& signature) {
    zarn::fakes::FeedRelease r;
    r.version = packages().next_version;
    r.package_name = packages().next_package.filename().string();
    r.package = package;
    r.signature_file = signature;
    feed_.publish("latest.json", r);
  }

  static json call(zarn::testing::ControlClient& client, const std::string& command,
                   json args = json::object()) {
    // The limit has to cover a whole installation, since the download happens before the command
    // is answered.
    auto reply = client.call(command, std::move(args), 90s);
    EXPECT_TRUE(reply) << command << ": no reply";
    return reply ? *reply : json();
  }

  // The processes running the bundle's binary (the one the relaunch started is no child of
  // ours), and with `Relaunch::Included` also a relaunch still waiting to start it, which is
  // handed the bundle as an argument.
  enum class Relaunch { Excluded, Included };
  std::vector<pid_t> running_from_bundle(Relaunch relaunch = Relaunch::Excluded) const {
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      const std::string name = e.path().filename().string();
      // Entries of /proc that are not purely digits are not processes.
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code link_ec;
      // A process that has ended or may not be inspected gives an empty path, which matches
      // nothing. One whose executable was deleted reads with " (deleted)" appended and is not
      // counted either.
      bool ours = fs::read_symlink(e.path() / "exe", link_ec) == bundle_ / "usr" / "bin" / "zarn";
      if (!ours && relaunch == Relaunch::Included) {
        const std::string args = read_file(e.path() / "cmdline");
        // Arguments in cmdline are separated by NULs. Requiring one on both sides matches the
        // bundle path only as a whole argument after the program name, so the path of a file
        // inside the bundle does not count.
        ours = args.find('\0' + bundle_.string() + '\0') != std::string::npos;
      }
      if (ours) pids.push_back(std::stoi(name));
    }
    return pids;
  }
  // Asks first, waits up to 50 × 100 ms = 5 s, then kills what is left. Waiting relaunches are
  // included because one left alone could start the application after the sweep. The list is read
  // anew each time, as processes come and go in between.
  void stop_running_from_bundle() {
    for (pid_t pid : running_from_bundle(Relaunch::Included)) ::kill(pid, SIGTERM);
    for (int i = 0; i < 50 && !running_from_bundle(Relaunch::Included).empty(); ++i)
      std::this_thread::sleep_for(100ms);
    for (pid_t pid : running_from_bundle(Relaunch::Included)) ::kill(pid, SIGKILL);
  }

  zarn::e2e::PrivateDesktop desktop_;
  fs::path base_;
  fs::path bundle_;
  // N and the relaunched N+1 open their command channel at this same path.
  fs::path control_;
  std::vector<std::string> env_;
  zarn::fakes::UpdateFeed feed_;
  // Knows only the process the test started, which is N; N+1 is found through running_from_bundle.
  zarn::e2e::Child app_;
};

TEST_F(PackageUpdateEndToEnd, version_n_installs_n_plus_1_and_comes_back_as_it_with_the_users_data) {
  const auto& p = packages();
  zarn::testing::ControlClient old_client;
  start_installed(old_client);
  EXPECT_EQ(call(old_client, "get_system_info")["value"]["appVersion"], p.version);

  // What the user has: a changed setting and a row in the database.
  const bool auto_paste = call(old_client, "get_auto_paste_setting")["value"].get<bool>();
  // The setting is inverted, not set to a fixed value, so an N+1 that fell back to the value found
  // at the start would fail the check after the update.
  ASSERT_EQ(call(old_client, "set_auto_paste_setting", {{"value", !auto_paste}})["ok"], true);
  const fs::path data = base_ / "data" / "ai.zarn.desktop";
  {
    // A second connection beside the running application's own, scoped so that it is closed before
    // the update begins.
    auto db = zarn::db::open_connection(data);
    ASSERT_TRUE(db) << db.error();
    auto done = db->execute_batch(
        "CREATE TABLE e2e_kept (v TEXT); INSERT INTO e2e_kept VALUES ('before the update');");
    ASSERT_TRUE(done) << done.error().text();
  }

  publish(read_file(p.next_package), p.next_signature);
  // The reply races the exit the installation asks for; when it comes, it says so.
  const auto installed = old_client.call("install_update_on_channel", json::object(), 90s);
  if (installed) EXPECT_EQ((*installed)["ok"], true) << installed->dump();
  const auto code = app_.wait(60s);  // reaped at once: the relaunch waits for this process to be gone
  ASSERT_TRUE(code) << "N did not exit after installing";
  EXPECT_EQ(*code, 0);
  // Exactly one package download: neither skipped nor repeated.
  EXPECT_EQ(feed_.requests_to("/packages/"), 1u);
  // Compared whole, not printed: a diff of two binaries is no help.
  EXPECT_TRUE(read_file(bundle_ / "usr" / "bin" / "zarn") == p.next_binary) << "the swap put N+1 in place";

  zarn::testing::ControlClient new_client;
  // N was seen to exit above, so whatever answers on this path now is a new process.
  ASSERT_TRUE(new_client.connect(control_, 90s)) << "N+1 was not relaunched\n"
                                                 << read_file(zarn::testing::app_log_file(base_));
  EXPECT_EQ(call(new_client, "get_system_info")["value"]["appVersion"], p.next_version);
  // One process, so the relaunch did not start N+1 twice.
  EXPECT_EQ(running_from_bundle().size(), 1u);
  EXPECT_EQ(call(new_client, "get_auto_paste_setting")["value"], !auto_paste);
  auto db = zarn::db::open_connection(data);
  ASSERT_TRUE(db) << db.error();
  auto row = db->prepare("SELECT v FROM e2e_kept");
  ASSERT_TRUE(row) << row.error().text();
  // An error and a missing row both end the test here, before the column is read.
  ASSERT_TRUE(row->step().value_or(false));
  EXPECT_EQ(row->text(0).value_or(""), "before the update");

  // Listing the whole folder also catches staging folders or archives left beside the bundle, not
  // only the old bundle.
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(bundle_.parent_path()))
    beside.push_back(e.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"Zarn.AppDir"}) << "the old bundle was removed";
}

// One of the package's bytes changed in place, so the archive stays whole and only the
// signature can tell.
std::string with_a_byte_changed(const fs::path& package, const fs::path& work) {
  // The tar is unpacked first because a change in the compressed stream would already fail gzip's
  // own checksum, before any signature mattered.
  const auto tar = run({"gzip", "-dc", package.string()});
  if (!tar.exit.success()) throw std::runtime_error("gzip -dc: " + tar.err);
  std::string bytes = tar.out;
  // Flipping the lowest bit is certain to alter the byte and keeps the length, so the tar's
  // headers still fit.
  bytes[bytes.size() / 2] ^= 0x01;  // inside usr/bin/zarn, by far the largest member
  write_file(work / "tampered.tar", bytes);
  // Replaces tampered.tar with tampered.tar.gz. Level 1 is the fastest, and the compressed size is
  // of no interest here.
  if (!run({"gzip", "-1", "-f", (work / "tampered.tar").string()}).exit.success())
    throw std::runtime_error("gzip failed");
  return read_file(work / "tampered.tar.gz");
}

// `signature` with its key id replaced by the one of `public_key_file`, so only the signature
// itself can tell.
std::string claiming_key_of(const std::string& signature, const std::string& public_key_file) {
  auto sig_lines = lines_of(signature);
  auto sig = zarn::crypto::decode_base64(sig_lines.at(1));
  auto key = zarn::crypto::decode_base64(lines_of(public_key_file).at(1));
  if (!sig || !key) throw std::runtime_error("not a minisign key or signature");
  // In the decoded data of both files, bytes 0 and 1 name the algorithm and bytes 2 to 9 are the
  // key id; the signature or key follows. Only the id is exchanged.
  sig->replace(2, 8, key->substr(2, 8));
  sig_lines[1] = zarn::fakes::base64_text(*sig);
  std::string out;
  for (const auto& l : sig_lines) out += l + "\n";
  return out;
}

// Runs the refusals against one running N, so each one also has to leave it fit to take the next
// request.
TEST_F(PackageUpdateEndToEnd, a_tampered_n_plus_1_is_refused_and_n_runs_on) {
  const auto& p = packages();
  const std::string package = read_file(p.next_package);
  zarn::testing::TempDir other_dir{"zarn-e2e-other-key"};
  zarn::fakes::SigningKey other_key{other_dir.path()};
  // A valid signature over the genuine package, naming the right file and version, so the key is
  // the only thing wrong with it.
  const std::string other_signature = other_key.sign(
      package, zarn::fakes::SignatureForm::Prehashed,
      "timestamp:1700000000\tfile:" + p.next_package.filename().string() + "\tversion:" + p.next_version);
  struct Case {
    const char* what;
    std::string package;
    std::string signature;
    const char* error;
  };
  // The cases separate two checks. A foreign key id is refused with a message about the key; a
  // matching id with wrong bytes, or with a signature from another key, gets as far as the
  // signature check and fails there.
  const std::vector<Case> cases = {
      {"a byte changed", with_a_byte_changed(p.next_package, other_dir.path()), p.next_signature,
       "failed to download update: signature verification failed: the package does not match its signature"},
      {"signed by another key", package, other_signature,
       "failed to download update: the package was signed with key"},
      {"signed by another key under the update key's id", package,
       claiming_key_of(other_signature, p.key->public_key_file()),
       "failed to download update: signature verification failed: the package does not match its signature"},
  };

  zarn::testing::ControlClient client;
  start_installed(client);
  // Taken before the first attempt, so every case is compared with the bundle as installed.
  const std::string installed = read_file(bundle_ / "usr" / "bin" / "zarn");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    publish(c.package, c.signature);
    const json reply = call(client, "install_update_on_channel");
    EXPECT_EQ(reply["ok"], false) << reply.dump();
    // Compared as a prefix, because the message about the key goes on after these words.
    EXPECT_TRUE(reply.value("error", std::string()).starts_with(c.error)) << reply.dump();
    // A zero wait only polls: no exit status means the process is still running.
    EXPECT_FALSE(app_.wait(0ms)) << "N runs on";
    EXPECT_EQ(call(client, "get_system_info")["value"]["appVersion"], p.version);
    EXPECT_TRUE(read_file(bundle_ / "usr" / "bin" / "zarn") == installed) << "N's bundle is untouched";
  }
  EXPECT_TRUE(running_from_bundle().size() == 1u) << "nothing else was started from the bundle";
}

TEST(PackageScript, a_missing_binary_key_or_a_version_the_binary_does_not_report_is_refused_clearly) {
  zarn::testing::TempDir dir{"zarn e2e package refusals"};
  const std::string out = (dir / "out").string();
  const std::string version = reported_version(ZARN_BINARY);
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Each case has one thing wrong. All share one output folder, so the check for an AppDir after
  // each case also covers the ones before it.
  const std::vector<Case> cases = {
      {{"--binary", (dir / "no such zarn").string(), out},
       "package.sh: the binary '" + (dir / "no such zarn").string() + "' does not exist"},
      {{"--binary", ZARN_BINARY, "--key", (dir / "no such key").string(), out},
       "package.sh: the signing key '" + (dir / "no such key").string() + "' does not exist"},
      {{"--binary", ZARN_BINARY, "--version", next_patch_version(version), out},
       "package.sh: the binary reports version " + version + ", not " + next_patch_version(version)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<std::string> argv = {"bash", ZARN_PACKAGE_SCRIPT};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto result = run(argv, 60s);
    EXPECT_EQ(result.exit.code, 1);
    // Standard error is compared whole: the one message and nothing from bash or a tool the script
    // calls. Standard output stays empty because callers read package paths from it.
    EXPECT_EQ(result.err, c.error + "\n");
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(fs::exists(dir / "out" / "Zarn.AppDir")) << "nothing was made";
  }
}

}  // namespace
