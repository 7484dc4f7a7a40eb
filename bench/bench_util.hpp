#pragma once
// Runs the registered benchmarks and keeps each one's time per iteration, so
// a program can print its "NAME ratio=X" lines after the table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tresk/base/testing/temp_dir.hpp"

namespace tresk::bench {

using base::testing::TempDir;

inline double ns_per_unit(benchmark::TimeUnit u) {
  switch (u) {
    case benchmark::kNanosecond: return 1;
    case benchmark::kMicrosecond: return 1e3;
    case benchmark::kMillisecond: return 1e6;
    case benchmark::kSecond: return 1e9;
  }
  return 1;
}

// Initializes the library with the benchmarks' repetitions interleaved at
// random, so other work on the machine slows all of them alike; `argv` may
// add flags of its own.
inline void initialize_interleaved(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
}

// Keeps the fastest repetition of each benchmark, by its name and, where it
// has them, its arguments ("BM_add/1000").
class FastestReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      const double ns = r.GetAdjustedRealTime() * ns_per_unit(r.time_unit);
      std::string name = r.run_name.function_name;
      if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
      auto [it, fresh] = fastest_.try_emplace(std::move(name), ns);
      if (!fresh) it->second = std::min(it->second, ns);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double ns(const std::string& name) const {
    auto it = fastest_.find(name);
    return it == fastest_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> fastest_;
};

class CapturingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      // A run that failed gives no time, so its ratio shows 0 rather than a wrong figure.
      if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !r.error_occurred)
        ns_[r.benchmark_name()] = r.GetAdjustedRealTime() * ns_per_unit(r.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Time per iteration of the first benchmark whose name starts with `prefix`.
  double ns(const std::string& prefix) const {
    for (const auto& [name, v] : ns_) {
      if (name.starts_with(prefix)) return v;
    }
    return 0.0;
  }

 private:
  std::map<std::string, double> ns_;
};

inline void print_ratio(const char* name, double ours_ns, double reference_ns) {
  double ratio = reference_ns > 0 ? ours_ns / reference_ns : 0;
  std::printf("%s ratio=%.2f (ours/reference, lower is better)\n", name, ratio);
}

}  // namespace tresk::bench
