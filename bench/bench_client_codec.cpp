// The client codec: writing a typical `resolve` request and reading a `list`
// response of 50 secrets into its records, against nlohmann-json building
// and dumping the same request and parsing the same response bytes into its
// DOM. Each runs in several repetitions, interleaved at random; the ratio
// takes the fastest of each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "bench_util.hpp"
#include "tresk/base/secret.hpp"
#include "tresk/ipc/client.hpp"
#include "tresk/proto/wire/client_codec.hpp"

namespace {

using namespace tresk::proto;
using tresk::base::SecretString;

constexpr std::string_view kId = "3f2a9c4e-1b7d-4e2a-9f61-0c5d8e7a1b23";
constexpr std::string_view kSession = "c0ffee00-1234-4abc-8def-00112233aabb";

// A secret as a developer's vault typically holds it: a purpose, tags, an
// environment, a rotation schedule and a little inventory.
SecretMeta typical_secret(int i) {
  SecretMeta m;
  m.name = "SERVICE_" + std::to_string(i) + "_API_KEY";
  m.kind = i % 5 == 0 ? SecretKind::Login : SecretKind::ApiKey;
  m.scope = "work";
  m.created_at = "2026-01-02T03:04:05Z";
  m.last_used_at = "2026-03-01T10:11:12.345678Z";
  m.purpose = "Deploys the billing service " + std::to_string(i) + " to production";
  m.tags = {"prod", "billing"};
  m.env = SecretEnv::Prod;
  m.tier = SecretTier::Paid;
  m.rotation = RotationSchedule{90, "2026-01-02T03:04:05Z", "2026-04-02T03:04:05Z", 31};
  m.approval = i % 3 == 0 ? ApprovalMode::Ask : ApprovalMode::Always;
  m.allowed_paths = {"/home/dev/src/billing"};
  m.inventory.provider = "stripe";
  m.inventory.project = "billing";
  m.inventory.usages = {UsageRef{.platform = "github", .project_name = "billing-api"}};
  if (m.kind == SecretKind::Login) {
    m.fields = {SecretFieldMeta{"username", FieldKind::Email, "User", 0},
                SecretFieldMeta{"otp", FieldKind::Totp, std::nullopt, 1}};
  }
  return m;
}

std::string list_response() {
  ipc::result::List list;
  for (int i = 0; i < 50; ++i) list.secrets.push_back(typical_secret(i));
  return std::string(ipc::write_response(ipc::Response{std::string(kId), std::move(list)}).view());
}

const std::string& list_bytes() {
  static const std::string bytes = list_response();
  return bytes;
}

void BM_WriteResolve_Ours(benchmark::State& state) {
  for (auto _ : state) {
    ipc::Method m = ipc::method::Resolve{"STRIPE_SECRET_KEY", ipc::CallerRole::Exec, std::string(kSession), std::nullopt};
    SecretString body = ipc::write_request(kId, m);
    benchmark::DoNotOptimize(body.data());
  }
}
BENCHMARK(BM_WriteResolve_Ours)->MinTime(0.2)->Repetitions(5);

void BM_WriteResolve_Reference(benchmark::State& state) {
  for (auto _ : state) {
    nlohmann::ordered_json request;
    request["id"] = kId;
    request["protocol_version"] = 13;
    auto& method = request["method"];
    method["method"] = "resolve";
    method["name"] = "STRIPE_SECRET_KEY";
    method["role"] = "exec";
    method["session_id"] = kSession;
    std::string body = request.dump();
    benchmark::DoNotOptimize(body.data());
  }
}
BENCHMARK(BM_WriteResolve_Reference)->MinTime(0.2)->Repetitions(5);

void BM_ReadList_Ours(benchmark::State& state) {
  const std::string& bytes = list_bytes();
  const auto body = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  for (auto _ : state) {
    auto result = tresk::ipc::read_call_response(body, kId);
    if (!result) state.SkipWithError("list did not read");
    benchmark::DoNotOptimize(std::get<ipc::result::List>(*result).secrets.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_ReadList_Ours)->MinTime(0.2)->Repetitions(5);

void BM_ReadList_Reference(benchmark::State& state) {
  const std::string& bytes = list_bytes();
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(bytes);
    benchmark::DoNotOptimize(doc.at("result").at("secrets").size());
  }
}
BENCHMARK(BM_ReadList_Reference)->MinTime(0.2)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  tresk::bench::initialize_interleaved(argc, argv);
  tresk::bench::FastestReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // One request written and one response read, as a call does.
  tresk::bench::print_ratio("client_codec", reporter.ns("BM_WriteResolve_Ours") + reporter.ns("BM_ReadList_Ours"),
                            reporter.ns("BM_WriteResolve_Reference") + reporter.ns("BM_ReadList_Reference"));
  return 0;
}
