// Truncation points of negative binomial tails from a closed-form Chernoff
// bound, and the power series of the beta distribution function.
#include "bounds.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zarveklaws {

namespace {

// For s > mu, with r the size,
//   log P(M >= s) <= f(s) = r log((r + s) / (r + mu))
//                           + s log((r + s) mu / (s (r + mu))),
// and f'(s) = log((r + s) mu / (s (r + mu))): f is concave and decreasing
// there. Both are written so that neither term loses digits to
// cancellation, whatever the size.
double slope(double s, double r, double mu) {
  return std::log1p(r * (mu - s) / (s * (r + mu)));
}

double bound(double s, double r, double mu) {
  return r * std::log1p((s - mu) / (r + mu)) + s * slope(s, r, mu);
}

}  // namespace

// Newton's steps toward f = log_p from any start past the mean land on
// points where the bound holds (the tangent of a concave function lies above
// it) and then walk back toward the smallest such point, so every point
// after the first step is safe, and a point within a percent of the last
// serves. The bound exceeds the tail by a factor of order sqrt(s), a few
// units on the log scale: the point is a little past the exact quantile,
// never short of it.
double nbinom_tail_bound(double log_p, double size, double mu) {
  if (!(mu > 0.0)) return 0.0;
  if (std::isinf(mu)) return std::numeric_limits<double>::infinity();
  const double floor = mu + 1.0;
  const double depth = std::fabs(log_p);
  double s = floor + std::sqrt(2.0 * depth * mu * (1.0 + mu / size)) + depth;
  for (int i = 0; i < 60; ++i) {
    const double step = (bound(s, size, mu) - log_p) / slope(s, size, mu);
    s = std::max(s - step, floor);
    if (std::fabs(step) < 0.25 + 0.01 * s) break;
  }
  // Should the steps allowed end short (a start too near the mean), the
  // point doubles until the bound holds.
  const double slack = 1e-9 * depth;
  while (bound(s, size, mu) > log_p + slack && std::isfinite(s)) s = 2.0 * s + 1.0;
  return std::ceil(s + 0.5);
}

// I_x(a, b) = x^a (1 - x)^b / (a B(a, b)) times this sum. Each term is the
// last times (a + b + k) / (a + 1 + k) x, at most r = max(1, (a + b) /
// (a + 1)) x <= 0.99, so once a term is below 1e-18 of the sum the rest is
// below 1e-16 of it; all terms are positive. At most some 4,200 terms.
double beta_power_series(double x, double a, double b) {
  double sum = 1.0;
  double term = 1.0;
  for (int k = 0; k < 100000 && term > 1e-18 * sum; ++k) {
    term *= (a + b + k) / (a + 1.0 + k) * x;
    sum += term;
  }
  return sum;
}

}  // namespace zarveklaws
