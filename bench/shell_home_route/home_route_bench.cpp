// How soon the main window shows its home route after a signed-in start of the real binary: the
// page greets the user by the hosted backend's name and shows the clip list's heading. Each start
// is a fresh process on a private desktop, its web views through the test proxy to the fake
// hosted backend; the page is asked through the command channel every 20 ms, and each start
// gives two figures: the page's own clock at the first answer that says so (from the document's
// start, as the rig's bench measures) and the time since the process was started. The baseline,
// in the same run, is a signed-out start to the sign-in page's heading.
//
// Before the runs each case's folders are warmed by one start: the signed-in case signs in from
// its page once (the fake identity provider and product API hand out a session of the hosted
// backend's user), so that every measured start finds its database, web storage and tokens.
//
//   build/ci/bench/shell_home_route/bench_shell_home_route [--runs 7] [--binary path/to/zarn]
//
// `--binary` starts another build of the binary (another tree's, for paired runs against this
// one); by default, this tree's.
//
// Reported per case: the medians over the runs, the ratio to the baseline's medians, and the
// share of the 1.5 s budget. Cases are interleaved, so that a slow moment of the machine falls on
// both alike.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/net/transport.hpp"
#include "fakes/identity_provider.hpp"
#include "fakes/product_api.hpp"
#include "fakes/test_ca.hpp"
#include "support/app_page.hpp"
#include "support/callback_port_lock.hpp"
#include "support/control_client.hpp"
#include "support/desktop.hpp"
#include "support/fake_browser.hpp"
#include "support/hosted_backend.hpp"
#include "support/process.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace zarn;

constexpr double kBudgetMs = 1500;
constexpr const char* kClientId = "BenchClient0123456789abcdefghiJK";
constexpr const char* kRedirectUri = "http://127.0.0.1:41764/oauth/callback";

struct Start {
  double page_ms = 0;
  double process_ms = 0;
};

// One case's desktop and folders, and the binary started on them.
class Case {
 public:
  Case(std::string name, std::string shown, const fs::path& base, std::string binary)
      : name_(std::move(name)), shown_(std::move(shown)), binary_(std::move(binary)) {
    if (auto failed = desktop_.start(base)) throw std::runtime_error(*failed);
    opener_.emplace(base);
  }
  ~Case() {
    app_.stop();
    desktop_.stop();
    std::error_code ec;
    fs::remove_all(desktop_.base(), ec);
  }

  const std::string& name() const { return name_; }

  testing::ControlClient& client() { return *client_; }

  bool start(const std::vector<std::string>& extra) {
    std::vector<std::string> env = desktop_.env();
    env.push_back(opener_->path_variable());
    env.push_back("ZARN_TEST_CONTROL_SOCKET=" + (desktop_.base() / "run" / "control.sock").string());
    for (const auto& v : extra) env.push_back(v);
    client_ = std::make_unique<testing::ControlClient>();
    started_ = std::chrono::steady_clock::now();
    return app_.start({binary_, "--hidden"}, env, false) &&
           client_->connect(desktop_.base() / "run" / "control.sock", 60s);
  }
  void stop() { app_.stop(); }
  testing::AppPage page() { return testing::AppPage(*client_); }
  testing::RecordingOpener& opener() { return *opener_; }

  // The first answer that the page shows what this case waits for.
  std::optional<Start> measure() {
    testing::AppPage page(*client_);
    const std::string probe = "(" + shown_ + ") ? performance.now() : null";
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
      if (auto at = page.value(probe); at && at->is_number()) {
        const std::chrono::duration<double, std::milli> since = std::chrono::steady_clock::now() - started_;
        return Start{at->get<double>(), since.count()};
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

 private:
  std::string name_;
  std::string shown_;
  std::string binary_;
  e2e::PrivateDesktop desktop_;
  std::optional<testing::RecordingOpener> opener_;
  e2e::Child app_;
  std::unique_ptr<testing::ControlClient> client_;
  std::chrono::steady_clock::time_point started_;
};

double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return xs[xs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::string binary = ZARN_BINARY;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--binary") == 0) binary = argv[i + 1];
  }

  testing::CallbackPortLock port;
  fakes::FakeIdentityProvider idp{kClientId, kRedirectUri};
  fakes::FakeProductApi api;
  testing::HostedBackend hosted;
  if (auto failed = hosted.start()) {
    std::fprintf(stderr, "%s\n", failed->c_str());
    return 1;
  }
  const auto session = hosted.session("u_ada");
  if (!session) return std::fprintf(stderr, "the fake hosted backend minted no session\n"), 1;
  api.hand_out(session->token, session->refresh_token);
  std::vector<std::string> env = hosted.env();
  env.push_back("ZARN_TEST_BUILTIN_CENTRAL_ISSUER=" + idp.issuer());
  env.push_back(std::string("ZARN_TEST_BUILTIN_CENTRAL_CLIENT_ID=") + kClientId);
  env.push_back("API_URL=" + api.base_url());

  const fs::path base = fs::temp_directory_path() / ("zarn-bench-home-" + std::to_string(getpid()));
  Case signed_out("baseline: signed out, sign-in page", testing::kSignInShown, base / "signed-out", binary);
  Case signed_in("signed in, home route", testing::kHomeShown, base / "signed-in", binary);

  // Warm-up: the signed-out folders once started, the signed-in ones signed in from the page.
  if (!signed_out.start(env) || !signed_out.measure()) return std::fprintf(stderr, "no sign-in page\n"), 1;
  signed_out.stop();
  {
    if (!signed_in.start(env)) return std::fprintf(stderr, "the binary did not start\n"), 1;
    net::CurlTransport https{fakes::TestCa::shared().ca_file()};
    testing::FakeBrowser browser(https);
    auto page = signed_in.page();
    if (!page.until(testing::kSignInShown) || !page.mark_onboarded() ||
        !testing::sign_in_from_page(page, signed_in.opener(), browser) ||
        !testing::session_renewed(hosted, signed_in.client(), 0))
      return std::fprintf(stderr, "the warm-up sign-in did not land home: %s\n", browser.trouble().c_str()),
             1;
    signed_in.stop();
  }

  std::vector<Case*> cases{&signed_out, &signed_in};
  std::vector<std::vector<Start>> times(cases.size());
  for (int run = 0; run < runs; ++run)
    for (std::size_t c = 0; c < cases.size(); ++c) {
      const std::size_t refreshes = hosted.refreshes();
      if (!cases[c]->start(env)) return std::fprintf(stderr, "the binary did not start\n"), 1;
      auto start = cases[c]->measure();
      if (!start) {
        auto where =
            cases[c]->page().value("location.pathname + ' ' + document.body.innerText.slice(0, 200)");
        return std::fprintf(stderr, "%s: never shown (%s)\n", cases[c]->name().c_str(),
                            where.value_or("no page").dump().c_str()),
               1;
      }
      // A signed-in start may stop only once its session was renewed and stored.
      if (cases[c] == &signed_in && !testing::session_renewed(hosted, cases[c]->client(), refreshes))
        return std::fprintf(stderr, "%s: the session was not renewed\n", cases[c]->name().c_str()), 1;
      cases[c]->stop();
      times[c].push_back(*start);
    }

  auto medians = [&](std::size_t c) {
    std::vector<double> page, process;
    for (const auto& t : times[c]) {
      page.push_back(t.page_ms);
      process.push_back(t.process_ms);
    }
    return std::pair{median(page), median(process)};
  };
  const auto [base_page, base_process] = medians(0);
  std::printf(
      "real shell, start to route shown, over %d runs (median; page clock from the document's start, "
      "process clock from the launch):\n",
      runs);
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const auto [page, process] = medians(c);
    std::printf(
        "  %-36s page %6.0f ms (%.2f of the baseline, %.2f of 1.5 s)   process %6.0f ms (%.2f of the "
        "baseline, %.2f of 1.5 s)\n",
        cases[c]->name().c_str(), page, page / base_page, page / kBudgetMs, process, process / base_process,
        process / kBudgetMs);
  }
  return 0;
}
