// Settings the kernels' sums of positive terms share.
#ifndef ZARVEKLAWS_SRC_SUMS_H
#define ZARVEKLAWS_SRC_SUMS_H

namespace zarveklaws {

// Terms that follow each other by their ratio are re-anchored on the exact
// value this often, so the rounding of the ratios cannot accumulate.
constexpr int kAnchorEvery = 64;

// What the rest of a sum may add, relative to the sum, for the sum to be
// done: below the last digit of a double.
constexpr double kDone = 1e-17;

}  // namespace zarveklaws

#endif  // ZARVEKLAWS_SRC_SUMS_H
