// Running lower sums of Poisson or negative binomial counts on a lattice.
// The sums are taken in the order, and with the operations, of the
// whole-vector R code they serve: the same numbers to the last bit.
#include "running_sums.h"

#include <Rmath.h>

#include <cmath>
#include <cstddef>

namespace zarveklaws {

void advance(RunningSums& sums, double until, void (*poll)()) {
  const std::size_t cells = sums.below.size();
  for (long steps = 1; sums.done < until; ++steps) {
    if (steps % 256 == 0) poll();
    const double done = sums.done;
    if (sums.logged) {
      // log P(count = done) = done log(ratio) + log P(count = 0) + the
      // count's own term, written so that large sizes lose no digits.
      const double own = sums.size > 0.0
                             ? -Rf_lbeta(sums.size, done + 1.0) - std::log(sums.size + done)
                             : -Rf_lgammafn(done + 1.0);
      for (std::size_t i = 0; i < cells; ++i) {
        sums.below[i] = sums.below[i] + std::exp(done * sums.ratio[i] + sums.term[i] + own);
      }
    } else {
      const double factor = sums.size > 0.0 ? (done + sums.size) / (done + 1.0)
                                            : 1.0 / (done + 1.0);
      for (std::size_t i = 0; i < cells; ++i) {
        sums.below[i] = sums.below[i] + sums.term[i];
        sums.term[i] = sums.term[i] * (sums.ratio[i] * factor);
      }
    }
    sums.done = done + 1.0;
  }
}

double expectation(const RunningSums& sums, int col, int from,
                   const std::vector<double>& p) {
  // The total in extended precision, as R's sum() takes it; the products
  // in order from the first node, as a matrix product does.
  long double total = 0.0L;
  for (double x : p) total += x;
  const double* below =
      sums.below.data() + static_cast<std::size_t>(col) * sums.rows + from;
  double weighted = 0.0;
  for (std::size_t i = 0; i < p.size(); ++i) weighted = weighted + p[i] * below[i];
  return static_cast<double>(total) - weighted;
}

}  // namespace zarveklaws
