// The law of the n-th capture time when every prey is found at one rate
// that varies among bouts: what the R boundary calls.
#ifndef ZARVEKLAWS_SRC_OCCUPANCY_H
#define ZARVEKLAWS_SRC_OCCUPANCY_H

#include <vector>

namespace zarveklaws {

// sum over m of P(M = m) table[n_i, m], M negative binomial with size alpha
// and mean mu_i, for each i (see occupancy.cpp). `table` holds `rows` rows
// (n = 1 .. rows) and `cols` columns (m = 0 .. cols - 1), column-major.
std::vector<double> occupancy_mixture(const double* table, int rows, int cols,
                                      const std::vector<int>& n,
                                      const std::vector<double>& mu,
                                      double alpha, bool add_beyond);

}  // namespace zarveklaws

#endif  // ZARVEKLAWS_SRC_OCCUPANCY_H
