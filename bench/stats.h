// Order and spread for every benchmark that compares cases. Cases run in a
// new random order each round, drawn from a printed seed, so that no case
// always follows a heavy one or idle time (a statement or call that follows
// either costs more on a shared machine, whichever module it is). Ratios are
// taken per round, between cases of the same round, and reported as their
// median with the interquartile range and the number of rounds. No system
// headers beyond the standard library: the libfbclient client uses it too.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace bench {

// The seed of a run: "--seed N" repeats a run's orders; without it, a new
// one, printed.
inline std::uint64_t seed_from(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--seed") == 0) return std::strtoull(argv[i + 1], nullptr, 10);
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32 | device()) % 1000000000000ull;
}

// One random order of `n` cases per call.
class shuffler {
 public:
  explicit shuffler(std::uint64_t seed) : engine_(seed) {}
  std::vector<std::size_t> order(std::size_t n) {
    std::vector<std::size_t> at(n);
    std::iota(at.begin(), at.end(), std::size_t{0});
    // Fisher-Yates by hand: std::shuffle's draws differ between standard
    // libraries, and a printed seed must give the same order everywhere.
    for (std::size_t i = n; i > 1; --i) std::swap(at[i - 1], at[engine_() % i]);
    return at;
  }

 private:
  std::mt19937_64 engine_;
};

// Quantile q (0..1) by linear interpolation between the sorted values.
inline double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double at = q * static_cast<double>(v.size() - 1);
  const std::size_t lo = static_cast<std::size_t>(at);
  const std::size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

// A ratio over rounds: the median of the per-round quotients, their
// quartiles, and how many rounds gave them.
struct spread {
  double median = 0, low = 0, high = 0;
  std::size_t rounds = 0;
  // Whether `value` lies within the quartiles.
  bool covers(double value) const { return low <= value && value <= high; }
  // "1.027 [0.981-1.064] n=11"
  std::string text() const {
    char t[64];
    std::snprintf(t, sizeof t, "%.3f [%.3f-%.3f] n=%zu", median, low, high, rounds);
    return t;
  }
};

inline spread spread_of(const std::vector<double>& v) {
  return spread{quantile(v, 0.5), quantile(v, 0.25), quantile(v, 0.75), v.size()};
}

// a[i] / b[i] for every round i.
inline spread ratio_spread(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> r;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (b[i] > 0) r.push_back(a[i] / b[i]);
  return spread_of(r);
}

// The order check: the same case entered twice under two names must come
// out at 1.00. It passes when 1 lies within the quartiles of the per-round
// ratio or the median is within `tolerance` of 1 (a spread can be narrower
// than the median's own shift on a run of few rounds).
inline std::string order_check(const spread& s, double tolerance = 0.03) {
  const bool ok = s.covers(1.0) || (s.median > 1 - tolerance && s.median < 1 + tolerance);
  return s.text() + (ok ? "  order check passed" : "  ORDER CHECK FAILED: the figures of this group carry a bias");
}

}  // namespace bench
