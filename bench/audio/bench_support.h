#pragma once
#include <algorithm>
#include <chrono>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace audio_bench {

// Peak resident set size of this process so far, in KiB (0 where unknown).
inline long peakRssKiB() {
#ifndef _WIN32
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
#else
  return 0;
#endif
}

// Best wall time in seconds of `runs` calls of f.
template <typename F>
double bestSeconds(int runs, F&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace audio_bench
