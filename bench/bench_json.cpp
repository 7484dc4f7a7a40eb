// The JSON reader against nlohmann-json's DOM parse of the same ~1 MiB
// request-shaped document.
#include <nlohmann/json.hpp>

#include <string>

#include "bench_util.hpp"
#include "tresk/base/json.hpp"

namespace {

std::string make_document() {
  std::string s = R"({"id":"6f1c2a9e-3b7d-4c55-9a0e-2d4b8f1e7a31","protocol_version":13,"method":{"method":"add_with_fields","role":"cli","name":"PROD_DATABASE","kind":"database","fields":[)";
  // The size is checked before each field, at a limit of 1,048,576 - 512 bytes. A field is about
  // 290 bytes, so the last one and the closing brackets still fit within 1 MiB.
  for (int i = 0; s.size() < (1u << 20) - 512; ++i) {
    if (i != 0) s += ',';
    s += R"({"name":"field_)" + std::to_string(i) + R"(","kind":"password","label":"Service \"primary\" credential \u00e9",)";
    s += R"("value_b64":"c2VjcmV0LXZhbHVlLWZvci1iZW5jaG1hcmstcHVycG9zZXMtb25seQ==","order":)" + std::to_string(i);
    // Field 7 gets the weight 7.25, a fraction beside the integer order.
    s += R"(,"weight":)" + std::to_string(i) + R"(.25,"tags":["prod","db","rotated"],"meta":{"created_at":"2026-01-02T03:04:05Z","enabled":true,"note":null}})";
  }
  s += "]}}";
  return s;
}

const std::string& document() {
  // Built on first use and then shared. Both benchmarks fetch it before their loops, so building
  // it is not timed.
  static const std::string doc = make_document();
  return doc;
}

void BM_ours(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    // The result is destroyed at the end of each pass, so freeing it is timed here as in
    // BM_nlohmann.
    auto doc = tresk::base::json::Document::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_nlohmann(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_ours)->MinTime(1.0);
BENCHMARK(BM_nlohmann)->MinTime(1.0);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tresk::bench::CapturingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  tresk::bench::print_ratio("json_read", reporter.ns("BM_ours"), reporter.ns("BM_nlohmann"));
  benchmark::Shutdown();
}
