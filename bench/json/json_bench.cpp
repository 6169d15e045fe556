// The JSON value's cost, each figure read as a ratio against baselines measured in the same run:
// "old" is the earlier layout (a string, two vectors and positions in every node; old_layout.hpp)
// with the same parser and writer, "nlohmann" is nlohmann/json.
//
// The document is a transcript as the transcription service returns it: segments with speakers,
// times and words, plus a settings-like header; about 400 kB.
//
// Counters: bytes_per_value is the heap held by the parsed document divided by its number of
// values (objects, arrays, members' values and scalars alike), so it includes strings, vectors
// and positions.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "base/json/parse.hpp"
#include "base/json/value.hpp"
#include "base/json/write.hpp"
#include "old_layout.hpp"

namespace {

// Heap bytes held right now, counted by the operators below.
std::atomic<long long> g_live{0};

}  // namespace

// Stores the requested size in a header in front of each block, because the unsized delete gets
// only a pointer and must know how much to subtract. The header is a whole
// sizeof(std::max_align_t), not just a size_t, so that the pointer handed out stays aligned for
// ordinary types. Only n enters g_live; header and malloc overhead stay out of the figures.
void* operator new(std::size_t n) {
  auto* p = static_cast<std::size_t*>(std::malloc(n + sizeof(std::max_align_t)));
  if (!p) throw std::bad_alloc();
  *p = n;
  g_live.fetch_add(static_cast<long long>(n), std::memory_order_relaxed);
  return reinterpret_cast<char*>(p) + sizeof(std::max_align_t);
}
// Steps back over the header to reach both the size and the address malloc returned; freeing q
// itself would be undefined. Null has no header, so it must leave first.
void operator delete(void* q) noexcept {
  if (!q) return;
  auto* p = reinterpret_cast<std::size_t*>(static_cast<char*>(q) - sizeof(std::max_align_t));
  g_live.fetch_sub(static_cast<long long>(*p), std::memory_order_relaxed);
  std::free(p);
}
// The header already holds the size, so the sized form drops its argument and both forms keep
// g_live balanced.
void operator delete(void* q, std::size_t) noexcept { operator delete(q); }

namespace {

// Built once, on the first call, and then shared, so all parsers read the same bytes. Callers
// fetch it before their timed loop, which keeps its construction out of the timings and heap
// deltas.
const std::string& document() {
  static const std::string doc = [] {
    // The fixed seed makes the text repeat from run to run.
    std::mt19937 rng(7);
    // Sixteen entries, matching pick's inclusive range 0 to 15; change both together. The accented
    // words put multi-byte UTF-8 into the strings.
    const char* words[] = {"the",   "meeting", "starts", "now",  "thanks", "everyone", "for",  "joining",
                           "let's", "review",  "budget", "über", "naïve",  "résumé",   "okay", "next"};
    std::uniform_int_distribution<int> pick(0, 15), len(3, 14);
    std::string out = R"({"version":3,"language":"en","model":"zarn-meeting-2","settings":{)"
                      R"("useCapitalization":true,"usePunctuation":true,"punctuationStyle":"full",)"
                      R"("dictionaryHints":["Zarn","Opus","WebKitGTK"]},"segments":[)";
    double t = 0.0;
    for (int s = 0; s < 600; ++s) {
      if (s) out += ',';
      const int n = len(rng);
      std::string text, list;
      double w0 = t;
      for (int w = 0; w < n; ++w) {
        const std::string word = words[pick(rng)];
        text += (w ? " " : "") + word;
        if (w) list += ',';
        // pick adds 0 to 15 to 900, so confidences run from 0.900 to 0.915. Each word lasts 0.31
        // and the next starts 0.37 after it, which leaves a gap of 0.06.
        list += R"({"word":")" + word + R"(","start":)" + std::to_string(w0) + R"(,"end":)" +
                std::to_string(w0 + 0.31) + R"(,"confidence":0.)" + std::to_string(900 + pick(rng)) + "}";
        w0 += 0.37;
      }
      out += R"({"id":)" + std::to_string(s) + R"(,"speaker":"SPEAKER_0)" + std::to_string(s % 3) +
             R"(","start":)" + std::to_string(t) + R"(,"end":)" + std::to_string(w0) + R"(,"text":")" + text +
             R"(","words":[)" + list + "]}";
      t = w0 + 0.2;
    }
    out += "]}";
    return out;
  }();
  return doc;
}

// Counts the node itself plus everything below it; keys are not counted. [1,{"a":2}] gives 4: the
// array, the 1, the object and the 2.
template <class V>
std::size_t count_values(const V& v) {
  std::size_t n = 1;
  if (v.is_array())
    for (const auto& item : v.as_array()) n += count_values(item);
  if (v.is_object())
    for (const auto& m : v.as_object()) n += count_values(m.value);
  return n;
}

// Being a non-template, this overload wins over the template above for ordered_json. Iterating
// over an nlohmann object yields its member values, so one loop serves arrays and objects and the
// counts match the template's.
std::size_t count_values(const nlohmann::ordered_json& v) {
  std::size_t n = 1;
  if (v.is_structured())
    for (const auto& item : v) n += count_values(item);
  return n;
}

// The heap is read while v is alive and after parse has returned, so held covers what the value
// owns and not the parser's released scratch memory. v is destroyed at the end of each iteration,
// so its teardown belongs to the measured time.
template <class Parse>
void parse_bench(benchmark::State& state, Parse parse) {
  const std::string& doc = document();
  std::size_t values = 0;
  long long held = 0;
  for (auto _ : state) {
    const long long before = g_live.load();
    auto v = parse(doc);
    held = g_live.load() - before;
    benchmark::DoNotOptimize(v);
    // The same document gives the same count each time, so one walk in the first iteration is
    // enough.
    if (values == 0) values = count_values(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
  state.counters["bytes_per_value"] = static_cast<double>(held) / static_cast<double>(values);
  state.counters["values"] = static_cast<double>(values);
}

void BM_Parse_Compact(benchmark::State& state) {
  // The result is dereferenced unchecked, which relies on document() being valid JSON. The lambda
  // returns by value, so the tree is moved out of the temporary result before that dies.
  parse_bench(state, [](const std::string& d) { return std::move(*zarn::json::parse(d)); });
}
void BM_Parse_Old(benchmark::State& state) {
  parse_bench(state, [](const std::string& d) { return std::move(*zarn::bench_old::parse(d)); });
}
void BM_ParsePayload_Compact(benchmark::State& state) {
  parse_bench(state, [](const std::string& d) { return std::move(*zarn::json::parse_payload(d)); });
}
// The payload form records no positions but hashes each key to merge repeats, so its time differs
// from BM_Parse_Old in both directions.
void BM_ParsePayload_Old(benchmark::State& state) {
  parse_bench(state, [](const std::string& d) { return std::move(*zarn::bench_old::parse_payload(d)); });
}
// ordered_json keeps members in document order, as the vector-based layout does.
void BM_Parse_Nlohmann(benchmark::State& state) {
  parse_bench(state, [](const std::string& d) { return nlohmann::ordered_json::parse(d); });
}

// Throughput is based on the size of the text produced, not of the document parsed, since the
// writers may format numbers differently. Each dump makes a new string, so its allocation is timed
// too.
template <class Value, class Dump>
void write_bench(benchmark::State& state, const Value& v, Dump dump) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = dump(v);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_Write_Compact(benchmark::State& state) {
  // Parsed before the timed loop, so only writing is measured.
  const auto v = *zarn::json::parse_payload(document());
  write_bench(state, v, [](const auto& x) { return zarn::json::dump(x); });
}
void BM_Write_Old(benchmark::State& state) {
  const auto v = *zarn::bench_old::parse_payload(document());
  write_bench(state, v, [](const auto& x) { return zarn::bench_old::dump(x); });
}
void BM_Write_Nlohmann(benchmark::State& state) {
  const auto v = nlohmann::ordered_json::parse(document());
  write_bench(state, v, [](const auto& x) { return x.dump(); });
}

// Building a reply in code, the most common use: no positions are ever set.
template <class Value>
Value build_reply() {
  // Yields 1002 values: the outer object, the segments array, and 200 segments of one object plus
  // four members each.
  Value segments = Value::array();
  for (int s = 0; s < 200; ++s) {
    Value seg = Value::object();
    seg.push("id", Value(s));
    seg.push("speaker", Value("SPEAKER_01"));
    // s * 1.5 is a double, so even whole results such as 3.0 are stored as floats.
    seg.push("start", Value(s * 1.5));
    seg.push("text", Value("let's review the budget"));
    // Moving hands over the segment's members; a copy would duplicate all four and distort the
    // timing.
    segments.push_back(std::move(seg));
  }
  Value out = Value::object();
  out.push("segments", std::move(segments));
  return out;
}

// Value cannot be deduced from the arguments, so callers name it. The root sits on the stack and
// only what it owns enters held; sizeof_value shows the inline size of a node next to that.
template <class Value>
void build_bench(benchmark::State& state) {
  long long held = 0;
  std::size_t values = 0;
  for (auto _ : state) {
    const long long before = g_live.load();
    auto v = build_reply<Value>();
    held = g_live.load() - before;
    benchmark::DoNotOptimize(v);
    values = count_values(v);
  }
  state.counters["bytes_per_value"] = static_cast<double>(held) / static_cast<double>(values);
  state.counters["sizeof_value"] = sizeof(Value);
}

void BM_Build_Compact(benchmark::State& state) { build_bench<zarn::json::Value>(state); }
void BM_Build_Old(benchmark::State& state) { build_bench<zarn::bench_old::Value>(state); }

}  // namespace

BENCHMARK(BM_Parse_Compact);
BENCHMARK(BM_Parse_Old);
BENCHMARK(BM_Parse_Nlohmann);
BENCHMARK(BM_ParsePayload_Compact);
BENCHMARK(BM_ParsePayload_Old);
BENCHMARK(BM_Write_Compact);
BENCHMARK(BM_Write_Old);
BENCHMARK(BM_Write_Nlohmann);
BENCHMARK(BM_Build_Compact);
BENCHMARK(BM_Build_Old);
BENCHMARK_MAIN();
