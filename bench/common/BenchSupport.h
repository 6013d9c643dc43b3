// Small helpers shared by the benchmark programs.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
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

// Reads and removes a program's own flags ("--name=value") from argv before Google Benchmark
// reads the rest, handing each value to its flag's setter.
//   TakeOwnFlags(argc, argv, {{"--clients", [](const char* v) { g_clients = std::max(1, std::atoi(v)); }}});
inline void TakeOwnFlags(int& argc, char** argv,
                         const std::vector<std::pair<std::string, std::function<void(const char*)>>>& flags) {
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    bool taken = false;
    for (const auto& [name, set] : flags) {
      const std::string prefix = name + "=";
      if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
        set(argv[i] + prefix.size());
        taken = true;
        break;
      }
    }
    if (!taken) argv[out++] = argv[i];
  }
  argc = out;
}

// The "min" statistic of repetitions.
inline double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

}  // namespace bench_support
