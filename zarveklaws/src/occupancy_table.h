// Tables of both tails of the occupancy law: what the R boundary calls.
#ifndef ZARVEKLAWS_SRC_OCCUPANCY_TABLE_H
#define ZARVEKLAWS_SRC_OCCUPANCY_TABLE_H

namespace zarveklaws {

// Fills `above` and `below`, each `items` rows by `columns` columns in
// column-major order, with P(D_m >= n) and P(D_m < n) at row n - 1 and
// column m, D_m the number of distinct items among m attempts at `items`
// items picked at random. `poll` is called now and then in long work.
void occupancy_tails_table(int items, int columns, double* above,
                           double* below, void (*poll)());

}  // namespace zarveklaws

#endif  // ZARVEKLAWS_SRC_OCCUPANCY_TABLE_H
