// Occupancy probabilities mixed over a negative binomial number of
// attempts, as sums of positive terms that stop once the rest is below the
// last digit.
#include "nbinom.h"
#include "occupancy.h"
#include "sums.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <Rmath.h>

namespace zarveklaws {

// Each row of `table` either rises toward 1 (P(D_m >= n), `add_beyond`) or
// falls toward 0 (P(D_m < n)), so past the mode of M the rest of a sum is at
// most the rest of M's law (times the current entry for a falling row),
// which a geometric series bounds: the ratio of successive probabilities,
// (m - 1 + alpha) / m * mu / (alpha + mu), falls toward its limit
// z = mu / (alpha + mu) when alpha > 1 and rises toward it otherwise. With
// `add_beyond`, the mass of M past the last column used counts in full (the
// rising rows are 1 there to within the table's own cut).
std::vector<double> occupancy_mixture(const double* table, int rows, int cols,
                                      const std::vector<int>& n,
                                      const std::vector<double>& mu,
                                      double alpha, bool add_beyond) {
  std::vector<double> out(n.size(), 0.0);
  for (std::size_t i = 0; i < n.size(); ++i) {
    const double* row = table + (n[i] - 1);
    auto entry = [&](int m) {
      return row[static_cast<std::size_t>(m) * static_cast<std::size_t>(rows)];
    };
    const double m_i = mu[i];
    if (!(m_i > 0.0)) {
      out[i] = entry(0);
      continue;
    }
    // P(M = m) / P(M = m - 1), in a form that keeps its digits whatever
    // the size: each term follows from the last by one product, and from
    // the exact value every kAnchorEvery terms.
    const double z = m_i / (alpha + m_i);
    auto ratio_at = [&](double m) { return z * ((m - 1.0 + alpha) / m); };
    auto exact = [&](int m) {
      return log_nbinom_mu(static_cast<double>(m), alpha, m_i);
    };
    // From the mode outward: a sum that follows M's law from where its mass
    // lies, not from 0, walks a few standard deviations either way.
    const double mode = alpha > 1.0 ? std::floor((alpha - 1.0) / alpha * m_i) : 0.0;
    const int start = static_cast<int>(std::min(mode, static_cast<double>(cols - 1)));
    double sum = 0.0;
    bool done = false;
    double w = 0.0;
    double ratio = 0.0;
    for (int m = start; m < cols && !done; ++m) {
      w = (m - start) % kAnchorEvery == 0 ? std::exp(exact(m)) : w * ratio;
      // Past the mode the same holds on this side: nothing left to add.
      if (w == 0.0 && m >= mode) {
        done = true;
        break;
      }
      sum += w * entry(m);
      ratio = ratio_at(m + 1.0);
      const double bound_ratio = alpha <= 1.0 ? z : ratio;
      // Rows that rise toward 1 bound the rest by M's law alone; rows that
      // fall toward 0 by it times their current entry.
      if (bound_ratio < 1.0 && w > 0.0) {
        done = w * bound_ratio / (1.0 - bound_ratio) * (add_beyond ? 1.0 : entry(m)) <
               kDone * sum;
      }
    }
    if (!done && add_beyond) {
      sum += pnbinom_mu(static_cast<double>(cols - 1), alpha, m_i, 0, 0);
    }
    // Below the mode the ratios P(m - 1) / P(m) fall as m does, and a
    // rising row's entries only shrink: the same bound, on the other side.
    bool left_done = false;
    w = start > 0 ? std::exp(exact(start)) : 0.0;
    // P(M = m) / P(M = m + 1), the step down to m.
    double down = start > 0 ? 1.0 / ratio_at(static_cast<double>(start)) : 0.0;
    for (int m = start - 1; m >= 0 && !left_done; --m) {
      w = (start - m) % kAnchorEvery == 0 ? std::exp(exact(m)) : w * down;
      // Below the mode M's probabilities only fall: once one is below the
      // smallest double, so is every one left (when the mode lies past the
      // last column and M's mass there underflows, this saves a walk over
      // every column).
      if (w == 0.0) break;
      sum += w * entry(m);
      down = m > 0 ? 1.0 / ratio_at(static_cast<double>(m)) : 0.0;
      if (down < 1.0 && w > 0.0) {
        left_done = w * down / (1.0 - down) * (add_beyond ? entry(m) : 1.0) <
                    kDone * sum;
      }
    }
    out[i] = sum;
  }
  return out;
}

}  // namespace zarveklaws
