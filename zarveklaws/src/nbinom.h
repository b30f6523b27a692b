// The negative binomial probability that both kernels' sums anchor on.
#ifndef ZARVEKLAWS_SRC_NBINOM_H
#define ZARVEKLAWS_SRC_NBINOM_H

#include <cmath>

#include <Rmath.h>

namespace zarveklaws {

// log P(M = m) for M negative binomial with size alpha > 0 and mean mu > 0:
// lgamma(m + alpha) - lgamma(alpha) - lgamma(m + 1) + alpha log(alpha /
// (alpha + mu)) + m log(mu / (alpha + mu)), with the lgamma differences
// from lbeta(), which keeps its digits however large alpha is. R 4.2's
// dnbinom_mu() loses them as alpha grows (2e-7 of the value at alpha = 2e11,
// a coefficient of variation of 2e-6), which left mixtures over nearly
// equal rates summing to 1 + 5e-8.
inline double log_nbinom_mu(double m, double alpha, double mu) {
  // (a size too large for a double is the Poisson limit)
  if (!std::isfinite(alpha)) return dpois(m, mu, 1);
  return -lbeta(alpha, m + 1.0) - std::log(alpha + m) -
         alpha * std::log1p(mu / alpha) - m * std::log1p(alpha / mu);
}

}  // namespace zarveklaws

#endif  // ZARVEKLAWS_SRC_NBINOM_H
