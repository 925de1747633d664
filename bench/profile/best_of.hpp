#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

// The best of runs, in milliseconds: the least other load on the machine adds.
inline double best_ms(int runs, const std::function<void()>& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}
