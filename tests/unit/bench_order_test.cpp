// The benchmarks' case order and spread (bench/stats.h): a fixed order or
// a fixed alternation puts one case always after the same neighbour and
// biases every ratio the benchmarks print, so the orders must be random,
// balanced and repeatable from their seed.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "stats.h"

namespace {

using bench::order_check;
using bench::quantile;
using bench::ratio_spread;
using bench::shuffler;

TEST(BenchOrder, TheSameSeedGivesTheSameOrdersAndAnotherSeedOthers) {
  shuffler a(42), b(42), c(43);
  bool differs = false;
  for (int r = 0; r < 20; ++r) {
    const auto first = a.order(6);
    EXPECT_EQ(first, b.order(6));
    differs = differs || first != c.order(6);
  }
  EXPECT_TRUE(differs);
}

TEST(BenchOrder, EveryOrderIsBalancedOverRounds) {
  // Every permutation of three cases, and every case after every other, about
  // equally often: neither a fixed order nor a turned-around one is.
  shuffler s(7);
  constexpr int rounds = 6000;
  std::map<std::vector<std::size_t>, int> orders;
  int follows[3][3] = {};
  for (int r = 0; r < rounds; ++r) {
    const auto o = s.order(3);
    ASSERT_EQ(std::set<std::size_t>(o.begin(), o.end()).size(), 3u);
    ++orders[o];
    for (std::size_t k = 1; k < o.size(); ++k) ++follows[o[k - 1]][o[k]];
  }
  ASSERT_EQ(orders.size(), 6u);
  for (const auto& [order, count] : orders) EXPECT_NEAR(count, rounds / 6, rounds / 6 / 5);
  for (int x = 0; x < 3; ++x) {
    for (int y = 0; y < 3; ++y) {
      if (x != y) {
        EXPECT_NEAR(follows[x][y], rounds / 3, rounds / 3 / 5) << x << " then " << y;
      }
    }
  }
}

TEST(BenchOrder, QuartilesAndPerRoundRatios) {
  struct row {
    std::vector<double> values;
    double q, expect;
  };
  const row rows[] = {{{5, 1, 3, 2, 4}, 0.5, 3},  {{5, 1, 3, 2, 4}, 0.25, 2}, {{5, 1, 3, 2, 4}, 0.75, 4},
                      {{1, 2, 3, 4}, 0.5, 2.5},   {{1, 2, 3, 4}, 0.25, 1.75}, {{7}, 0.75, 7}};
  for (const row& r : rows) EXPECT_DOUBLE_EQ(quantile(r.values, r.q), r.expect);
  // Quotients are taken round by round: a slow round slows both cases.
  const auto s = ratio_spread({2, 40, 6, 8}, {1, 20, 3, 4});
  EXPECT_DOUBLE_EQ(s.median, 2);
  EXPECT_DOUBLE_EQ(s.low, 2);
  EXPECT_DOUBLE_EQ(s.high, 2);
  EXPECT_EQ(s.rounds, 4u);
  EXPECT_EQ(s.text(), "2.000 [2.000-2.000] n=4");
}

TEST(BenchOrder, TheOrderCheckFailsOnlyWhenOneLiesOutsideTheSpread) {
  EXPECT_NE(order_check(ratio_spread({1.0, 1.1, 0.9, 1.05}, {1, 1, 1, 1})).find("passed"), std::string::npos);
  EXPECT_NE(order_check(ratio_spread({1.3, 1.4, 1.35, 1.5}, {1, 1, 1, 1})).find("FAILED"), std::string::npos);
}

}  // namespace
