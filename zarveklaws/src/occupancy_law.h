// The occupancy law mixed over a law of the number of encounters: what the
// R boundary calls.
#ifndef ZARVEKLAWS_SRC_OCCUPANCY_LAW_H
#define ZARVEKLAWS_SRC_OCCUPANCY_LAW_H

#include <vector>

namespace zarveklaws {

// sum over n of p_n[n] P(D_n = d) for each d in `cols` (sorted, distinct,
// from 0), where D_n is the number of distinct items among n encounters
// with `items` items, each picked at random. `poll` is called now and then
// in long work, to let an interrupt through.
std::vector<double> occupancy_law(int items, const std::vector<int>& cols,
                                  const std::vector<double>& p_n,
                                  void (*poll)());

}  // namespace zarveklaws

#endif  // ZARVEKLAWS_SRC_OCCUPANCY_LAW_H
