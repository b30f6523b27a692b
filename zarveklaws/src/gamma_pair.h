// Both tails of the sum of two independent gammas of unequal scales: what
// the R boundary calls.
#ifndef ZARVEKLAWS_SRC_GAMMA_PAIR_H
#define ZARVEKLAWS_SRC_GAMMA_PAIR_H

namespace zarveklaws {

// log P(X + Y <= x), or with `upper` log P(X + Y > x), for X gamma with
// shape `shape1` and scale `scale1` and Y gamma with shape `shape2` and
// scale `scale2` (scales may be 0: that gamma is then 0). NaN where the
// series would take more than `max_terms` terms (see gamma_pair.cpp). The
// terms taken are added to `*work`.
double gamma_pair_tail(double shape1, double scale1, double shape2,
                       double scale2, double x, bool upper, double max_terms,
                       double* work);

}  // namespace zarveklaws

#endif  // ZARVEKLAWS_SRC_GAMMA_PAIR_H
