// The law of the number of distinct items met, mixed over a law of the
// number of encounters, stepped one encounter at a time without a table.
#include "occupancy_law.h"

#include <algorithm>
#include <cstddef>

namespace zarveklaws {

namespace {

// Probabilities below this carry nothing: far below the smallest normal
// double, so dropping them changes no sum.
constexpr double kNegligible = 1e-320;

// Steps over this many entries in all, since the last look, take long
// enough to look for an interrupt.
constexpr double kLongWork = 1e8;

}  // namespace

std::vector<double> occupancy_law(int items, const std::vector<int>& cols,
                                  const std::vector<double>& p_n,
                                  void (*poll)()) {
  std::vector<double> out(cols.size(), 0.0);
  if (cols.empty() || p_n.empty()) return out;
  const int top = cols.back();
  const double h = static_cast<double>(items);
  // The law of D_n on 0 .. top (a law cut at top < items stays exact below
  // it, since D only grows), nonzero only on lo .. hi.
  std::vector<double> row(static_cast<std::size_t>(top) + 1, 0.0);
  std::vector<double> stay(row.size()), move(row.size());
  for (int d = 0; d <= top; ++d) {
    stay[d] = static_cast<double>(d) / h;
    move[d] = (h - static_cast<double>(d) + 1.0) / h;
  }
  row[0] = 1.0;
  int lo = 0, hi = 0;
  // cols[first] is the first column at or above lo.
  std::size_t first = 0;
  double work = 0.0;
  for (std::size_t n = 0; n < p_n.size(); ++n) {
    const double weight = p_n[n];
    if (weight > 0.0) {
      for (std::size_t c = first; c < cols.size() && cols[c] <= hi; ++c) {
        out[c] += weight * row[cols[c]];
      }
    }
    if (n + 1 == p_n.size()) break;
    // One encounter more: an item already met, or a new one.
    const int next_hi = std::min(hi + 1, top);
    for (int d = next_hi; d > lo; --d) {
      row[d] = row[d] * stay[d] + row[d - 1] * move[d];
    }
    row[lo] *= stay[lo];
    hi = next_hi;
    while (lo < hi && !(row[lo] > kNegligible)) row[lo++] = 0.0;
    while (first < cols.size() && cols[first] < lo) ++first;
    work += static_cast<double>(hi - lo + 1);
    if (work > kLongWork) {
      poll();
      work = 0.0;
    }
  }
  return out;
}

}  // namespace zarveklaws
