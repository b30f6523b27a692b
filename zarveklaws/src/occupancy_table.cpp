// Both tails of the occupancy law, P(D_m >= n) and P(D_m < n), for every n
// and every number of attempts m up to a width: the tables the mixtures
// over a negative binomial number of attempts read.
#include "occupancy_table.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace zarveklaws {

namespace {

// Steps over this many entries in all, since the last look, take long
// enough to look for an interrupt.
constexpr double kLongWork = 1e7;

// Probabilities below this carry nothing and are dropped: left in, the
// smallest subnormal numbers times a factor above 1/2 round to themselves,
// so the law's far tail would never reach 0 and every later step would run
// at the speed of subnormal arithmetic.
constexpr double kNegligible = 1e-320;

}  // namespace

void occupancy_tails_table(int items, int columns, double* above,
                           double* below, void (*poll)()) {
  const std::size_t h = static_cast<std::size_t>(items);
  const double total = static_cast<double>(items);
  std::vector<double> row(h + 1, 0.0), stay(h + 1), move(h + 1);
  for (std::size_t d = 0; d <= h; ++d) {
    stay[d] = static_cast<double>(d) / total;
    move[d] = (total - static_cast<double>(d) + 1.0) / total;
  }
  row[0] = 1.0;
  // The law of D_m is nonzero only on lo .. hi (D_m is at most m).
  std::size_t lo = 0, hi = 0;
  double work = 0.0;
  for (int m = 0; m < columns; ++m) {
    if (m > 0) {
      // One attempt more, at an item met before or a new one.
      hi = std::min(hi + 1, h);
      for (std::size_t d = hi; d > lo; --d) {
        row[d] = row[d] * stay[d] + row[d - 1] * move[d];
      }
      row[lo] *= stay[lo];
      while (lo < hi && !(row[lo] > kNegligible)) row[lo++] = 0.0;
    }
    double* up = above + static_cast<std::size_t>(m) * h;
    double* down = below + static_cast<std::size_t>(m) * h;
    // Each tail summed from its own end, as running sums in extended
    // precision, so both keep their relative accuracy.
    long double sum = 0.0L;
    for (std::size_t d = h; d > 0; --d) {
      sum += row[d];
      up[d - 1] = static_cast<double>(sum);
    }
    sum = 0.0L;
    for (std::size_t d = 0; d < h; ++d) {
      sum += row[d];
      down[d] = static_cast<double>(sum);
    }
    work += static_cast<double>(h);
    if (work > kLongWork) {
      poll();
      work = 0.0;
    }
  }
}

}  // namespace zarveklaws
