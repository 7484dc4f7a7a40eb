// Reading a typical `resolve` request and writing its `resolved` response,
// against nlohmann-json parsing the same bytes and dumping an equivalent
// response object.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "bench_util.hpp"
#include "tresk/proto/wire/request.hpp"
#include "tresk/proto/wire/response.hpp"

namespace {

using namespace tresk::proto;
using tresk::base::SecretString;

// Each benchmark turns one fixed request into one response per iteration, and main divides the two
// times the reporter captured. Our side decodes into typed structs and writes from them, while the
// reference builds a full JSON tree, copies out the name and id, and dumps a second tree. Nothing
// carries over between iterations except the constant input.
constexpr std::string_view kRequest =
    R"({"id":"3f2a9c4e-1b7d-4e2a-9f61-0c5d8e7a1b23","protocol_version":13,"method":{"method":"resolve",)"
    R"("name":"STRIPE_SECRET_KEY","role":"exec","session_id":"c0ffee00-1234-4abc-8def-00112233aabb","field":null}})";

// A 40-byte value, base64.
constexpr std::string_view kValueB64 = "c2tfbGl2ZV81MWFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6MDEyMzQ1";

void BM_Ours(benchmark::State& state) {
  for (auto _ : state) {
    auto request = ipc::read_request(kRequest);
    if (!request) state.SkipWithError("request did not read");
    const auto& resolve = std::get<ipc::method::Resolve>(request->method);
    benchmark::DoNotOptimize(resolve.name.data());
    // The id is moved out of the request, so each iteration has to read a fresh one; `resolve`
    // refers to the method member, which the move leaves alone.
    ipc::Response response{std::move(request->id), ipc::result::Resolved{.value_b64 = SecretString(kValueB64)}};
    SecretString body = ipc::write_response(response);
    benchmark::DoNotOptimize(body.data());
  }
}
BENCHMARK(BM_Ours);

void BM_Reference(benchmark::State& state) {
  for (auto _ : state) {
    auto request = nlohmann::json::parse(kRequest);
    const auto& method = request.at("method");
    std::string name = method.at("name").get<std::string>();
    benchmark::DoNotOptimize(name.data());
    // ordered_json keeps insertion order, so the keys come out as id, status, result.
    nlohmann::ordered_json response;
    response["id"] = request.at("id").get<std::string>();
    response["status"] = "ok";
    response["result"]["kind"] = "resolved";
    response["result"]["value_b64"] = kValueB64;
    std::string body = response.dump();
    benchmark::DoNotOptimize(body.data());
  }
}
BENCHMARK(BM_Reference);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tresk::bench::CapturingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The strings must match the benchmark function names, since ns() looks them up by prefix and
  // gives 0 when none fits. With 500 ns against 2000 ns the line shows 0.25.
  tresk::bench::print_ratio("request_read", reporter.ns("BM_Ours"), reporter.ns("BM_Reference"));
  return 0;
}
