// A meeting track's signed upload against a plain PUT of the same 16 MiB file to the same
// loopback object store over HTTPS. The signed upload adds the header checks and the idle
// watchdog that ends a transfer without progress; the goal is a throughput at least 0.9 of the
// plain PUT's.
//
// Counter: throughput_ratio is the plain PUT's time per iteration over the signed upload's, both
// from this run (the baseline runs first; read the signed upload's row; 1.0 is equal speed).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/net/transport.hpp"
#include "fakes/object_storage.hpp"
#include "fakes/test_ca.hpp"
#include "meeting_job_runner/upload.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kFileBytes = 16u << 20;

struct World {
  World() {
    char pattern[] = "/tmp/zarn-upload-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    file = dir / "meeting-mic.opus";
    std::string bytes(kFileBytes, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 131 + (i >> 9));
    std::ofstream(file, std::ios::binary) << bytes;
  }
  ~World() {
    std::error_code ec;
    stdfs::remove_all(dir, ec);
  }
  stdfs::path dir;
  stdfs::path file;
  zarn::fakes::ObjectStorage storage;
  zarn::net::CurlTransport curl{zarn::fakes::TestCa::shared().ca_file()};
};

World& world() {
  static World w;
  return w;
}

double g_plain_seconds = 0;

void BM_PlainPut(benchmark::State& state) {
  auto& w = world();
  std::int64_t n = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const int fd = ::open(w.file.c_str(), O_RDONLY | O_CLOEXEC);
    zarn::net::Request request;
    request.method = zarn::net::Method::Put;
    request.url = w.storage.url("plain");
    request.timeout = 60s;
    request.body =
        zarn::net::StreamBody{[fd](std::span<char> buf) -> zarn::Result<std::size_t> {
                                auto got = ::read(fd, buf.data(), std::min<std::size_t>(buf.size(), 65536));
                                if (got < 0) return std::unexpected(std::string("read failed"));
                                return std::size_t(got);
                              },
                              std::uint64_t(kFileBytes), ""};
    auto res = w.curl.perform(request);
    ::close(fd);
    if (!res || res->status != 200) state.SkipWithError("plain PUT failed");
    ++n;
  }
  g_plain_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / double(n);
  state.SetBytesProcessed(std::int64_t(kFileBytes) * n);
}
BENCHMARK(BM_PlainPut)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SignedUpload(benchmark::State& state) {
  auto& w = world();
  std::int64_t n = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto done = zarn::meeting_job_runner::put_signed(w.curl, w.file, w.storage.url("signed"),
                                                     {{"x-amz-meta-intent", "1"}},
                                                     zarn::meeting_job_runner::kSignedUploadTimeout);
    if (!done) state.SkipWithError("signed upload failed");
    ++n;
  }
  const double per = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / double(n);
  if (per > 0 && g_plain_seconds > 0) state.counters["throughput_ratio"] = g_plain_seconds / per;
  state.SetBytesProcessed(std::int64_t(kFileBytes) * n);
}
BENCHMARK(BM_SignedUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
