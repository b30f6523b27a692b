// Occupancy probabilities mixed over a negative binomial number of
// attempts, as sums of positive terms that stop once the rest is below the
// last digit.
#include "occupancy.h"

#include <cmath>
#include <cstddef>

#include <Rmath.h>

namespace zarveklaws {

namespace {

constexpr int kAnchorEvery = 64;
constexpr double kDone = 1e-17;

}  // namespace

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
    const double m_i = mu[i];
    if (!(m_i > 0.0)) {
      out[i] = row[0];
      continue;
    }
    const double log_mu = std::log(m_i);
    const double z = m_i / (alpha + m_i);
    double log_w = 0.0;
    double sum = 0.0;
    bool done = false;
    for (int m = 0; m < cols && !done; ++m) {
      const double dm = static_cast<double>(m);
      if (m % kAnchorEvery == 0) {
        log_w = dnbinom_mu(dm, alpha, m_i, 1);
      } else {
        log_w += log_mu - std::log(dm) + std::log1p((dm - 1.0 - m_i) / (alpha + m_i));
      }
      const double w = std::exp(log_w);
      sum += w * row[static_cast<std::size_t>(m) * static_cast<std::size_t>(rows)];
      const double next = dm + 1.0;
      double ratio = std::exp(log_mu - std::log(next) +
                              std::log1p((next - 1.0 - m_i) / (alpha + m_i)));
      if (alpha <= 1.0) ratio = z;
      // Rows that rise toward 1 bound the rest by M's law alone; rows that
      // fall toward 0 by it times their current entry.
      const double entry_bound =
          add_beyond ? 1.0 : row[static_cast<std::size_t>(m) * static_cast<std::size_t>(rows)];
      if (ratio < 1.0 && w > 0.0) {
        done = w * ratio / (1.0 - ratio) * entry_bound < kDone * sum;
      }
    }
    if (!done && add_beyond) {
      sum += pnbinom_mu(static_cast<double>(cols - 1), alpha, m_i, 0, 0);
    }
    out[i] = sum;
  }
  return out;
}

}  // namespace zarveklaws
