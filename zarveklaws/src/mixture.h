// The mixture law of the time to the n-th capture when prey are removed:
// what the R boundary calls.
#ifndef ZARVEKLAWS_SRC_MIXTURE_H
#define ZARVEKLAWS_SRC_MIXTURE_H

#include <vector>

namespace zarveklaws {

struct Tails {
  std::vector<double> lower;
  std::vector<double> upper;
};

// log P(S_n <= x_i) and log P(S_n > x_i) for n = n_i, from the law of K_(n)
// built capture by capture (see mixture.cpp). `poll` is called after every
// 1e5 or so terms filtered so that the caller can let an interrupt through.
Tails mixture_tails(const std::vector<double>& p, double k,
                    const std::vector<double>& caps,
                    const std::vector<int>& n, const std::vector<double>& x,
                    double cv, void (*poll)());

}  // namespace zarveklaws

#endif  // ZARVEKLAWS_SRC_MIXTURE_H
