// Running lower sums of Poisson or negative binomial counts on the nodes of
// a lattice, and the expectations of laws on those nodes against them: what
// the R boundary calls.
#ifndef ZARVEKLAWS_SRC_RUNNING_SUMS_H
#define ZARVEKLAWS_SRC_RUNNING_SUMS_H

#include <vector>

namespace zarveklaws {

// One column per count law, one row per node, column-major. `below` holds
// P(count < done) at each node. Where the first term does not underflow,
// `term` is the next probability, P(count = done), and `ratio` the ratio
// that steps it (rate for Poisson counts, rate / (size + rate) for
// negative binomial ones); otherwise (`logged`) `term` holds the log of
// the zeroth probability and `ratio` the log of that ratio, and each term
// is taken from its logarithm.
struct RunningSums {
  std::vector<double> below;
  std::vector<double> term;
  std::vector<double> ratio;
  int rows;
  int cols;
  bool logged;
  double done;
  // The size of negative binomial counts, or 0 for Poisson counts.
  double size;
};

// Adds terms until `done` reaches `until`. `poll` is called now and then in
// long work, to let an interrupt through.
void advance(RunningSums& sums, double until, void (*poll)());

// sum(p) - sum_i p[i] P(count < done) at node `from` + i, for column `col`:
// the expectation under the law p of P(count >= done).
double expectation(const RunningSums& sums, int col, int from,
                   const std::vector<double>& p);

}  // namespace zarveklaws

#endif  // ZARVEKLAWS_SRC_RUNNING_SUMS_H
