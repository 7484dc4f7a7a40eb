// The daemon state's lock: what one pass through the vault gate costs when
// nobody else wants the lock, against a bare std::mutex taken inside one
// coroutine call, and how many passes per second 64 tasks get through when
// they all want it at once.

#include <atomic>
#include <cstdio>
#include <mutex>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "bench_util.hpp"
#include "tresk/crypto/testing.hpp"
#include "tresk/daemon/state.hpp"

namespace {

using tresk::bench::TempDir;

// An empty callback is passed through with_vault_mut on one shared, unlocked state, first by a
// single coroutine on one thread, then by many on a pool. The single-thread loop has a mutex twin
// of equal length, so dividing their fastest times compares single passes; the pool run has no
// twin and is reported as a rate.
constexpr int kSteps = 100000;
constexpr int kContendingTasks = 64;
constexpr int kStepsPerTask = 2000;

// The cheap key derivation lasts only as long as the constructor. io.run() blocks until the unlock
// coroutine ends, so `ok` is settled before it is tested.
struct Fixture {
  Fixture() {
    tresk::crypto::testing::ScopedCheapKdf cheap;
    auto log = tresk::audit::AuditLog::open_with(tmp.path(), true, 0);
    if (!log) std::abort();
    state = tresk::daemon::State::create(tmp.path() / "vault.tresk", std::move(*log));
    asio::io_context io;
    bool ok = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          ok = (co_await state->init_or_unlock(tresk::base::SecretString(std::string_view("bench")))).has_value();
        },
        asio::detached);
    io.run();
    if (!ok) std::abort();
  }
  TempDir tmp;
  std::shared_ptr<tresk::daemon::State> state;
};

// Built on the first call and then shared by the benchmarks that use the gate.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Returns once the coroutine has finished, as the context then has no work left. Both
// single-thread benchmarks pay for this set-up, spread over kSteps passes.
void run_loop(asio::awaitable<void> (*loop)()) {
  asio::io_context io;
  asio::co_spawn(io, loop(), asio::detached);
  io.run();
}

asio::awaitable<void> gate_steps() {
  tresk::daemon::State& state = *fixture().state;
  auto noop = [](tresk::vault::Vault&) {};
  for (int i = 0; i < kSteps; ++i) {
    auto r = co_await state.with_vault_mut(noop);
    benchmark::DoNotOptimize(r);
  }
}

std::mutex reference_mutex;
int reference_counter = 0;

// The lock is released before the coroutine ends, with no suspension while it is held.
asio::awaitable<void> reference_step() {
  std::lock_guard lock(reference_mutex);
  benchmark::DoNotOptimize(++reference_counter);
  co_return;
}

asio::awaitable<void> reference_steps() {
  for (int i = 0; i < kSteps; ++i) co_await reference_step();
}

void BM_state_lock_gate(benchmark::State& s) {
  // Creates the vault before timing starts.
  fixture();
  for (auto _ : s) run_loop(gate_steps);
}

void BM_state_lock_reference(benchmark::State& s) {
  for (auto _ : s) run_loop(reference_steps);
}

// 64 tasks on four worker threads, each passing through the gate.
void BM_state_lock_contended(benchmark::State& s) {
  tresk::daemon::State& state = *fixture().state;
  for (auto _ : s) {
    asio::thread_pool pool(4);
    std::atomic<int> done{0};
    for (int t = 0; t < kContendingTasks; ++t) {
      asio::co_spawn(
          pool,
          [&]() -> asio::awaitable<void> {
            auto noop = [](tresk::vault::Vault&) {};
            for (int i = 0; i < kStepsPerTask; ++i) co_await state.with_vault_mut(noop);
            // asio::detached drops exceptions, so a task that throws shows up only as a missing
            // count here.
            ++done;
          },
          asio::detached);
    }
    // Waits for all the tasks, which keeps their references to `done` and `state` valid.
    pool.join();
    if (done.load() != kContendingTasks) s.SkipWithError("tasks did not finish");
  }
}

BENCHMARK(BM_state_lock_reference)->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(7);
BENCHMARK(BM_state_lock_gate)->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(7);
// The work runs on pool threads, so the main thread's processor time would miss it; wall time is
// used instead.
BENCHMARK(BM_state_lock_contended)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  tresk::bench::initialize_interleaved(argc, argv);
  tresk::bench::FastestReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  tresk::bench::print_ratio("state_lock", reporter.ns("BM_state_lock_gate"), reporter.ns("BM_state_lock_reference"));
  const double contended_ns = reporter.ns("BM_state_lock_contended");
  const double steps = static_cast<double>(kContendingTasks) * kStepsPerTask;
  // One iteration is 64 * 2000 = 128000 passes, so 64 ms (6.4e7 ns) gives 2000000 per second.
  std::printf("state_lock_64_tasks steps_per_second=%.0f\n", contended_ns > 0 ? steps * 1e9 / contended_ns : 0.0);
  return 0;
}
