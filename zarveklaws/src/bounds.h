// Truncation points of negative binomial tails: what the R boundary calls.
#ifndef ZARVEKLAWS_SRC_BOUNDS_H
#define ZARVEKLAWS_SRC_BOUNDS_H

namespace zarveklaws {

// A whole point s past which a negative binomial law with size `size` and
// mean `mu` keeps at most exp(log_p) of its mass (see bounds.cpp).
double nbinom_tail_bound(double log_p, double size, double mu);

}  // namespace zarveklaws

#endif  // ZARVEKLAWS_SRC_BOUNDS_H
