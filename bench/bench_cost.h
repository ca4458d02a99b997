// What the benchmarks measure of each contender: wall time and CPU time
// (user and system, of the process and the children it waited for), and
// the best of several rounds.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

struct Cost {
  double wall = 0;  // seconds
  double cpu = 0;   // seconds
};

inline double cpu_seconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    getrusage(who, &u);
    total += double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
             double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

// Measures one call of `f` (false: it failed, and so does the measure).
template <typename F>
bool measure(F&& f, Cost* cost) {
  const double cpu = cpu_seconds();
  const auto start = Clock::now();
  if (!f()) return false;
  cost->wall = std::chrono::duration<double>(Clock::now() - start).count();
  cost->cpu = cpu_seconds() - cpu;
  return true;
}

// The best wall and the best CPU time of the rounds.
inline Cost best(const std::vector<Cost>& rounds) {
  Cost b = rounds.front();
  for (const Cost& c : rounds) {
    b.wall = std::min(b.wall, c.wall);
    b.cpu = std::min(b.cpu, c.cpu);
  }
  return b;
}

}  // namespace bench
