// Truncation points of negative binomial tails and the beta's far tails:
// what the R boundary calls.
#ifndef ZARVEKLAWS_SRC_BOUNDS_H
#define ZARVEKLAWS_SRC_BOUNDS_H

namespace zarveklaws {

// A whole point s past which a negative binomial law with size `size` and
// mean `mu` keeps at most exp(log_p) of its mass (see bounds.cpp).
double nbinom_tail_bound(double log_p, double size, double mu);

// sum_k (a + b)_k / (a + 1)_k x^k, the power series of the beta
// distribution function, for x at most 0.99 / max(1, (a + b) / (a + 1))
// (see bounds.cpp).
double beta_power_series(double x, double a, double b);

}  // namespace zarveklaws

#endif  // ZARVEKLAWS_SRC_BOUNDS_H
