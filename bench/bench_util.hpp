#pragma once
// Runs the registered benchmarks and keeps each one's time per iteration, so
// a program can print its "NAME ratio=X" lines after the table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace tresk::bench {

class CapturingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        ns_[r.benchmark_name()] = r.GetAdjustedRealTime() * unit_ns(r.time_unit);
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
  static double unit_ns(benchmark::TimeUnit u) {
    switch (u) {
      case benchmark::kNanosecond: return 1;
      case benchmark::kMicrosecond: return 1e3;
      case benchmark::kMillisecond: return 1e6;
      case benchmark::kSecond: return 1e9;
    }
    return 1;
  }
  std::map<std::string, double> ns_;
};

inline void print_ratio(const char* name, double ours_ns, double reference_ns) {
  double ratio = reference_ns > 0 ? ours_ns / reference_ns : 0;
  std::printf("%s ratio=%.2f (ours/reference, lower is better)\n", name, ratio);
}

}  // namespace tresk::bench
