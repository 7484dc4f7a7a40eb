// Password health: a breach check of ten passwords through the daemon's
// handler against ten direct HTTPS GETs on one reused libcurl connection to
// the same loopback range service, and the strength report over 1,000
// secrets against reading the same 1,000 values.
//
// The direct GETs do the HTTPS work the check must do: they trust the
// system's roots and the test CA (loading the roots is most of a first
// request), and they are spaced as the check's fetches are, since a
// connection left idle between requests answers more slowly than one kept
// busy. The spacing is then taken off both sides.

#include <curl/curl.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "bench_util.hpp"
#include "tresk/crypto/testing.hpp"
#include "tresk/daemon/breach.hpp"
#include "tresk/daemon/dispatch.hpp"
#include "tresk/daemon/state.hpp"
#include "tresk/daemon/strength.hpp"
#include "tresk/net/testing/https_server.hpp"

namespace {

using tresk::bench::TempDir;
namespace daemon = tresk::daemon;
namespace ipc = tresk::proto::ipc;

constexpr int kBreachPasswords = 10;
constexpr int kStrengthSecrets = 1000;

template <class T>
T run(asio::awaitable<T> coro) {
  asio::io_context io;
  std::optional<T> out;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { out = co_await std::move(coro); }, asio::detached);
  io.run();
  if (!out) std::abort();
  return std::move(*out);
}

std::shared_ptr<daemon::State> make_state(const TempDir& tmp, daemon::BreachService service) {
  tresk::crypto::testing::ScopedCheapKdf cheap;
  auto log = tresk::audit::AuditLog::open_with(tmp.path(), true, 0);
  if (!log) std::abort();
  daemon::StateOptions options;
  options.breach_service = std::move(service);
  auto state = daemon::State::create(tmp.path() / "vault.tresk", std::move(*log), std::move(options));
  if (!run(state->init_or_unlock(tresk::base::SecretString(std::string_view("bench"))))) std::abort();
  return state;
}

void add_passwords(daemon::State& state, int n, std::string_view stem) {
  auto step = [n, stem = std::string(stem)](tresk::vault::Vault& v) -> std::expected<void, tresk::vault::VaultError> {
    for (int i = 0; i < n; ++i) {
      const std::string value = stem + "-password-" + std::to_string(i * 7919);
      auto added = v.add("secret-" + std::to_string(i), tresk::proto::SecretKind::Password, std::nullopt,
                         std::nullopt, tresk::base::to_secret_bytes(value));
      if (!added) return added;
    }
    return {};
  };
  if (!run(state.with_vault_mut(step))) std::abort();
}

// ---- breach_check_10 ----------------------------------------------------------

struct BreachFixture {
  BreachFixture() {
    if (!server.ok()) std::abort();
    state = make_state(tmp, {server.base_url(), server.ca_file()});
    add_passwords(*state, kBreachPasswords, "breach");
    // Every prefix is served: a padded range with the value's own suffix.
    auto step = [](tresk::vault::Vault& v) { return daemon::health::breach_candidates(v, std::nullopt); };
    auto candidates = run(state->with_vault_mut(step));
    if (!candidates) std::abort();
    for (const auto& c : *candidates) {
      std::string body;
      for (int i = 0; i < 800; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%035X:%d\r\n", i, i % 3);
        body += line;
      }
      body += std::string(c.suffix.view()) + ":3\r\n";
      server.put_file("range/" + std::string(c.prefix.view()), body);
      prefixes.emplace_back(c.prefix.view());
    }
    write_roots();
  }

  // libcurl's default roots followed by the test CA, for the direct GETs.
  void write_roots() {
    CURL* c = curl_easy_init();
    char* system_roots = nullptr;
    if (c == nullptr || curl_easy_getinfo(c, CURLINFO_CAINFO, &system_roots) != CURLE_OK || system_roots == nullptr)
      std::abort();
    std::ostringstream all;
    for (const std::string path : {std::string(system_roots), server.ca_file().string()}) {
      std::ifstream in(path, std::ios::binary);
      if (!in) std::abort();
      all << in.rdbuf() << "\n";
    }
    curl_easy_cleanup(c);
    roots = tmp.path() / "roots.pem";
    std::ofstream(roots, std::ios::binary) << all.str();
  }

  tresk::net::testing::HttpsServer server;
  TempDir tmp;
  std::shared_ptr<daemon::State> state;
  std::vector<std::string> prefixes;
  std::filesystem::path roots;
};

BreachFixture& breach_fixture() {
  static BreachFixture f;
  return f;
}

void BM_breach_check_daemon(benchmark::State& s) {
  auto& f = breach_fixture();
  for (auto _ : s) {
    f.state->breach_cache_clear();
    daemon::Call call{f.state};
    ipc::method::BreachCheck check;
    check.role = ipc::CallerRole::Cli;
    auto outcome = run(daemon::dispatch(call, std::move(check)));
    const auto* body = std::get_if<ipc::ResponseBody>(&outcome);
    const auto* report = body ? std::get_if<ipc::result::BreachReport>(body) : nullptr;
    if (!report || report->failed != 0 || report->results.size() != kBreachPasswords) s.SkipWithError("check failed");
  }
}

std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

void BM_breach_check_reference(benchmark::State& s) {
  auto& f = breach_fixture();
  const std::string ca = f.roots.string();
  for (auto _ : s) {
    CURL* c = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Add-Padding: true");
    for (const auto& prefix : f.prefixes) {
      if (&prefix != &f.prefixes.front()) std::this_thread::sleep_for(daemon::health::kRangeFetchSpacing);
      const std::string url = f.server.base_url() + "/range/" + prefix;
      curl_easy_setopt(c, CURLOPT_URL, url.c_str());
      curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
      curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &discard);
      if (curl_easy_perform(c) != CURLE_OK) s.SkipWithError("reference GET failed");
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
  }
}

// ---- strength_1000 --------------------------------------------------------------

struct StrengthFixture {
  StrengthFixture() {
    state = make_state(tmp, {});
    add_passwords(*state, kStrengthSecrets, "Strength");
  }
  TempDir tmp;
  std::shared_ptr<daemon::State> state;
};

StrengthFixture& strength_fixture() {
  static StrengthFixture f;
  return f;
}

void BM_strength_report(benchmark::State& s) {
  auto& f = strength_fixture();
  for (auto _ : s) {
    auto step = [](tresk::vault::Vault& v, std::span<const std::uint8_t> salt) {
      return daemon::health::strength_report(v, salt);
    };
    auto entries = run(f.state->with_vault_and_strength_salt(step));
    if (!entries || entries->size() != kStrengthSecrets) s.SkipWithError("report failed");
    benchmark::DoNotOptimize(entries);
  }
}

// The same values read in the same vault step, each touched once.
void BM_strength_reference(benchmark::State& s) {
  auto& f = strength_fixture();
  for (auto _ : s) {
    auto step = [](tresk::vault::Vault& v) {
      std::size_t bytes = 0;
      for (const auto& meta : v.list_metadata(false)) {
        if (auto value = v.get_value(meta.name)) bytes += value->size();
      }
      return bytes;
    };
    auto total = run(f.state->with_vault_mut(step));
    benchmark::DoNotOptimize(total);
  }
}

BENCHMARK(BM_breach_check_daemon)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(3);
BENCHMARK(BM_breach_check_reference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Repetitions(3);
BENCHMARK(BM_strength_report)->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(5);
BENCHMARK(BM_strength_reference)->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  tresk::bench::initialize_interleaved(argc, argv);
  tresk::bench::FastestReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Both sides wait between fetches by design; what each does beyond those
  // waits is what is compared.
  const double spacing_ns =
      static_cast<double>(kBreachPasswords - 1) *
      std::chrono::duration<double, std::nano>(daemon::health::kRangeFetchSpacing).count();
  auto beyond_spacing = [spacing_ns](double ns) { return ns > spacing_ns ? ns - spacing_ns : 0.0; };
  tresk::bench::print_ratio("breach_check_10", beyond_spacing(reporter.ns("BM_breach_check_daemon")),
                            beyond_spacing(reporter.ns("BM_breach_check_reference")));
  tresk::bench::print_ratio("strength_1000", reporter.ns("BM_strength_report"), reporter.ns("BM_strength_reference"));
  return 0;
}
