// Small helpers shared by the benchmark programs.
#pragma once

#include <algorithm>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench_support {

// Initializes Google Benchmark with the repetitions of all benchmarks interleaved, so that drift
// on a shared machine hits both sides of a ratio alike (a flag on the command line still wins).
// Returns false on an unrecognized argument.
inline bool InitializeInterleaved(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  return !benchmark::ReportUnrecognizedArguments(n, args.data());
}

// The "min" statistic of repetitions.
inline double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace bench_support
