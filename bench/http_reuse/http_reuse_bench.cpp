// Ten consecutive REST calls to a loopback TLS fake, as a job runner's step makes them: through one
// transport, which keeps its connection between calls, against a transport made for every call,
// which connects and shakes hands each time. The counters give the connections the server accepted
// per ten calls; the times are read as the ratio of the two rows.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "base/net/transport.hpp"
#include "fakes/loopback_server.hpp"
#include "fakes/test_ca.hpp"

namespace {

using namespace std::chrono_literals;
using zarn::fakes::LoopbackServer;
using zarn::fakes::RecordedRequest;
using zarn::fakes::Reply;
using zarn::fakes::TestCa;

constexpr int kCalls = 10;

LoopbackServer& server() {
  static LoopbackServer* s = [] {
    auto* made = new LoopbackServer();
    made->route("GET", "/v1/jobs", [](const RecordedRequest&) {
      return Reply::json(200, R"({"jobs":[{"id":"job_1","state":"uploading"}]})");
    });
    return made;
  }();
  return *s;
}

void call(zarn::net::Transport& http) {
  zarn::net::Request r;
  r.url = server().url("/v1/jobs");
  r.timeout = 5s;
  auto res = http.perform(r);
  if (!res || res->status != 200) std::abort();
}

void count_connections(benchmark::State& state, std::size_t before) {
  state.counters["connections_per_10_calls"] = benchmark::Counter(
      static_cast<double>(server().connection_count() - before) / static_cast<double>(state.iterations()));
}

void BM_TenCallsTransportPerCall(benchmark::State& state) {
  const auto before = server().connection_count();
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      zarn::net::CurlTransport http{TestCa::shared().ca_file()};
      call(http);
    }
  }
  count_connections(state, before);
}
BENCHMARK(BM_TenCallsTransportPerCall)->Unit(benchmark::kMillisecond);

void BM_TenCallsOneTransport(benchmark::State& state) {
  const auto before = server().connection_count();
  for (auto _ : state) {
    zarn::net::CurlTransport http{TestCa::shared().ca_file()};
    for (int i = 0; i < kCalls; ++i) call(http);
  }
  count_connections(state, before);
}
BENCHMARK(BM_TenCallsOneTransport)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
