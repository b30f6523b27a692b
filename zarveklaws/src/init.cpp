// The package's boundary with R: the .Call entry points, each of which
// checks and converts its arguments, calls one kernel and wraps its result,
// and their registration.
#include <Rcpp.h>
#include <R_ext/Rdynload.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bounds.h"
#include "gamma_pair.h"
#include "mixture.h"
#include "occupancy.h"
#include "occupancy_law.h"
#include "occupancy_table.h"
#include "running_sums.h"

namespace {

// A plain function with no arguments, so that it can be handed to the kernels as their poll
// callback. A pending interrupt leaves it as a C++ exception, which unwinds through the kernel
// that called it, so kernel state must be held by objects that clean up after themselves.
void poll_interrupt() { Rcpp::checkUserInterrupt(); }

}  // namespace

// Checks everything mixture_tails() is given before it runs: the scalars first, then `n` and `x`
// as pairs, then as much of `p` and `caps` as the largest `n` reaches.
RcppExport SEXP _zarveklaws_mixture_tails_gamma(SEXP p, SEXP k, SEXP caps,
                                                SEXP n, SEXP x, SEXP cv) {
  // Everything up to END_RCPP runs inside a try block. Rcpp::stop() throws, so the vectors below
  // are destroyed before the message becomes an R error; a direct Rf_error() would jump over their
  // destructors.
  BEGIN_RCPP
  Rcpp::RObject result;
  // Conversion runs from the last argument to the first and ends before any range is checked, so a
  // value of an unusable type is reported ahead of one out of range.
  const double cv_value = Rcpp::as<double>(cv);
  const std::vector<double> x_values = Rcpp::as<std::vector<double>>(x);
  const std::vector<int> n_values = Rcpp::as<std::vector<int>>(n);
  const std::vector<double> cap_values = Rcpp::as<std::vector<double>>(caps);
  const double k_value = Rcpp::as<double>(k);
  const std::vector<double> p_values = Rcpp::as<std::vector<double>>(p);
  // Tests of this form are negated on purpose: a comparison with NaN is false, so `!(k > 0)`
  // refuses NaN and NA where `k <= 0` would let them through. isfinite() then removes +Inf.
  if (!(k_value > 0.0) || !std::isfinite(k_value)) {
    Rcpp::stop("`k` must be a finite number above 0.");
  }
  if (!(cv_value >= 0.0) || !std::isfinite(cv_value)) {
    Rcpp::stop("`cv` must be a finite number of at least 0.");
  }
  if (x_values.size() != n_values.size()) {
    Rcpp::stop("`x` must have one value per `n`.");
  }
  // The largest `n`, which decides how many entries of `p` and `caps` are needed. It stays 0 when
  // `n` is empty, and the length and range checks on those two then pass with nothing to look at.
  int top = 0;
  for (int m : n_values) {
    if (m == NA_INTEGER || m < 1) {
      Rcpp::stop("`n` must hold whole numbers of at least 1.");
    }
    top = std::max(top, m);
  }
  for (double value : x_values) {
    if (!(value >= 0.0)) Rcpp::stop("`x` must hold numbers of at least 0.");
  }
  // Longer vectors are accepted. With `n` = (3, 5), top is 5: `p` and `caps` need at least five
  // values, and the loop below checks just those five.
  if (p_values.size() < static_cast<std::size_t>(top) ||
      cap_values.size() < static_cast<std::size_t>(top)) {
    Rcpp::stop("`p` and `caps` must hold a value for every capture up to max(n).");
  }
  for (int m = 0; m < top; ++m) {
    if (!(p_values[m] > 0.0 && p_values[m] <= 1.0)) {
      Rcpp::stop("`p` must hold probabilities in (0, 1].");
    }
    // The limit itself is excluded, so the largest whole cap is 2147483646 and one more than it
    // still fits a 32-bit int. NaN and Inf fail here too.
    if (!(cap_values[m] >= 0.0 && cap_values[m] < 2147483647.0)) {
      Rcpp::stop("`caps` must hold whole numbers from 0 below 2^31 - 1.");
    }
  }
  const zarveklaws::Tails tails = zarveklaws::mixture_tails(
      p_values, k_value, cap_values, n_values, x_values, cv_value,
      poll_interrupt);
  result = Rcpp::List::create(Rcpp::Named("lower") = tails.lower,
                              Rcpp::Named("upper") = tails.upper);
  return result;
  END_RCPP
}

// Takes one bound per element of `mu`, with `size` either shared or matched to it by position.
// `log_p` is one number for the whole call.
RcppExport SEXP _zarveklaws_nbinom_tail_bound(SEXP log_p, SEXP size, SEXP mu) {
  BEGIN_RCPP
  Rcpp::RObject result;
  const Rcpp::NumericVector mu_values(mu);
  const Rcpp::NumericVector size_values(size);
  const double log_p_value = Rcpp::as<double>(log_p);
  // No finite point could satisfy a `log_p` of -Inf, since the kernel doubles its point until the
  // bound falls to `log_p`; 0 would ask for no tail at all.
  if (!(log_p_value < 0.0) || !std::isfinite(log_p_value)) {
    Rcpp::stop("`log_p` must be a finite number below 0.");
  }
  const R_xlen_t n = mu_values.size();
  if (size_values.size() != 1 && size_values.size() != n) {
    Rcpp::stop("`size` must have length 1 or that of `mu`.");
  }
  Rcpp::NumericVector out(n);
  for (R_xlen_t i = 0; i < n; ++i) {
    const double r = size_values[size_values.size() == 1 ? 0 : i];
    if (!(r > 0.0) || !std::isfinite(r)) {
      Rcpp::stop("`size` must hold finite numbers above 0.");
    }
    // Both ends of the range are allowed because the kernel answers them without iterating: a mean
    // of 0 gives 0 and an infinite mean gives Inf. NaN has to stop here, as the kernel's own test
    // would take it for a mean of 0.
    if (!(mu_values[i] >= 0.0)) Rcpp::stop("`mu` must hold numbers of at least 0.");
    out[i] = zarveklaws::nbinom_tail_bound(log_p_value, r, mu_values[i]);
  }
  result = out;
  return result;
  END_RCPP
}

// Works element by element without recycling: a single `a` or `b` beside a longer `x` is an error,
// unlike `size` in the entry point above.
RcppExport SEXP _zarveklaws_beta_power_series(SEXP x, SEXP a, SEXP b) {
  BEGIN_RCPP
  Rcpp::RObject result;
  const Rcpp::NumericVector x_values(x);
  const Rcpp::NumericVector a_values(a);
  const Rcpp::NumericVector b_values(b);
  const R_xlen_t n = x_values.size();
  if (a_values.size() != n || b_values.size() != n) {
    Rcpp::stop("`x`, `a` and `b` must have one length.");
  }
  Rcpp::NumericVector out(n);
  for (R_xlen_t i = 0; i < n; ++i) {
    const double xi = x_values[i];
    const double ai = a_values[i];
    const double bi = b_values[i];
    if (!(ai > 0.0) || !(bi > 0.0) || !std::isfinite(ai) || !std::isfinite(bi)) {
      Rcpp::stop("`a` and `b` must hold finite numbers above 0.");
    }
    // Keeps the ratio of neighbouring terms at 0.99 or less, on which the kernel's stopping rule
    // rests. For b > 1 the ratio is largest at the first term, otherwise it climbs toward x, hence
    // the max with 1. With a = 1 and b = 3 the factor is 4 / 2 = 2, so x = 0.4 gives 0.8 and
    // passes while x = 0.5 gives 1.0 and is refused.
    if (!(xi >= 0.0) || !(std::max(1.0, (ai + bi) / (ai + 1.0)) * xi <= 0.99)) {
      Rcpp::stop("`x` must lie in [0, 0.99 / max(1, (a + b) / (a + 1))].");
    }
    out[i] = zarveklaws::beta_power_series(xi, ai, bi);
  }
  result = out;
  return result;
  END_RCPP
}

RcppExport SEXP _zarveklaws_occupancy_mixture(SEXP table, SEXP n, SEXP mu,
                                              SEXP alpha, SEXP add_beyond,
                                              SEXP columns) {
  BEGIN_RCPP
  Rcpp::RObject result;
  const int columns_value = Rcpp::as<int>(columns);
  const bool add_value = Rcpp::as<bool>(add_beyond);
  const double alpha_value = Rcpp::as<double>(alpha);
  const std::vector<double> mu_values = Rcpp::as<std::vector<double>>(mu);
  const std::vector<int> n_values = Rcpp::as<std::vector<int>>(n);
  const Rcpp::NumericMatrix table_values(table);
  if (!(alpha_value > 0.0) || !std::isfinite(alpha_value)) {
    Rcpp::stop("`alpha` must be a finite number above 0.");
  }
  if (mu_values.size() != n_values.size()) {
    Rcpp::stop("`mu` must have one value per `n`.");
  }
  // The kernel gets a bare pointer with these dimensions, so the checks on `columns` and `n` are
  // what tie its arguments to the real extent of the table.
  const int rows = table_values.nrow();
  if (columns_value == NA_INTEGER || columns_value < 1 ||
      columns_value > table_values.ncol()) {
    Rcpp::stop("`columns` must be a whole number from 1 to ncol(table).");
  }
  // R stores a matrix column by column, so the first `columns` columns are one contiguous stretch
  // and need no copy. For a table of 4 rows and 10 columns with `columns` = 3, they are its first
  // 12 values.
  const int cols = columns_value;
  for (std::size_t i = 0; i < n_values.size(); ++i) {
    // `n` counts rows from 1, as R does, so nrow(table) itself is valid.
    if (n_values[i] == NA_INTEGER || n_values[i] < 1 || n_values[i] > rows) {
      Rcpp::stop("`n` must hold rows of `table`.");
    }
    if (!(mu_values[i] >= 0.0) || !std::isfinite(mu_values[i])) {
      Rcpp::stop("`mu` must hold finite numbers of at least 0.");
    }
  }
  result = Rcpp::wrap(zarveklaws::occupancy_mixture(
      table_values.begin(), rows, cols, n_values, mu_values, alpha_value,
      add_value));
  return result;
  END_RCPP
}

RcppExport SEXP _zarveklaws_occupancy_law(SEXP items, SEXP cols, SEXP p_n) {
  BEGIN_RCPP
  Rcpp::RObject result;
  const std::vector<double> p_values = Rcpp::as<std::vector<double>>(p_n);
  const std::vector<int> col_values = Rcpp::as<std::vector<int>>(cols);
  const int items_value = Rcpp::as<int>(items);
  if (items_value == NA_INTEGER || items_value < 1) {
    Rcpp::stop("`items` must be a whole number of at least 1.");
  }
  // Requiring each count to exceed the one before it gives order and distinctness in one test; `c
  // > 0` keeps the first element from looking back past the start. With 5 items, (0, 2, 5) passes
  // and (2, 2) fails at c = 1.
  for (std::size_t c = 0; c < col_values.size(); ++c) {
    if (col_values[c] == NA_INTEGER || col_values[c] < 0 ||
        col_values[c] > items_value ||
        (c > 0 && col_values[c] <= col_values[c - 1])) {
      Rcpp::stop("`cols` must hold distinct counts from 0 to `items`, in increasing order.");
    }
  }
  // The values need not sum to 1, nor is any of them held to at most 1.
  for (double p : p_values) {
    if (!(p >= 0.0) || !std::isfinite(p)) {
      Rcpp::stop("`p_n` must hold finite numbers of at least 0.");
    }
  }
  result = Rcpp::wrap(
      zarveklaws::occupancy_law(items_value, col_values, p_values, poll_interrupt));
  return result;
  END_RCPP
}

RcppExport SEXP _zarveklaws_occupancy_tails_table(SEXP items, SEXP columns) {
  BEGIN_RCPP
  Rcpp::RObject result;
  const int columns_value = Rcpp::as<int>(columns);
  const int items_value = Rcpp::as<int>(items);
  if (items_value == NA_INTEGER || items_value < 1) {
    Rcpp::stop("`items` must be a whole number of at least 1.");
  }
  if (columns_value == NA_INTEGER || columns_value < 1) {
    Rcpp::stop("`columns` must be a whole number of at least 1.");
  }
  // R owns the storage and the kernel writes straight into it through begin(), in column order.
  // Both matrices start zero-filled and stay protected by these objects until the list holds them.
  // If an interrupt is thrown midway, they are dropped and R sees neither.
  Rcpp::NumericMatrix above(items_value, columns_value);
  Rcpp::NumericMatrix below(items_value, columns_value);
  zarveklaws::occupancy_tails_table(items_value, columns_value, above.begin(),
                                    below.begin(), poll_interrupt);
  result = Rcpp::List::create(Rcpp::Named("above") = above,
                              Rcpp::Named("below") = below);
  return result;
  END_RCPP
}

// Recycles five parameter vectors to a common length, checks all their elements, and only then
// computes the log tails one by one. A NaN from the kernel, its sign that a series was declined,
// goes to R as an ordinary element.
RcppExport SEXP _zarveklaws_gamma_pair_tails(SEXP shape1, SEXP scale1,
                                             SEXP shape2, SEXP scale2, SEXP x,
                                             SEXP upper, SEXP max_terms) {
  BEGIN_RCPP
  Rcpp::RObject result;
  const double max_value = Rcpp::as<double>(max_terms);
  // Read as a vector rather than as a bool so that NA can be seen: R stores it as a nonzero
  // integer, which a conversion to bool would turn into true.
  const Rcpp::LogicalVector upper_flag(upper);
  if (upper_flag.size() != 1 || upper_flag[0] == NA_LOGICAL) {
    Rcpp::stop("`upper` must be TRUE or FALSE.");
  }
  const bool upper_value = upper_flag[0] != 0;
  const Rcpp::NumericVector x_values(x);
  const Rcpp::NumericVector scale2_values(scale2);
  const Rcpp::NumericVector shape2_values(shape2);
  const Rcpp::NumericVector scale1_values(scale1);
  const Rcpp::NumericVector shape1_values(shape1);
  // (1e8 terms take about a second: a tail never runs long between the
  // checks for an interrupt)
  if (!(max_value >= 1.0 && max_value <= 1e8)) {
    Rcpp::stop("`max_terms` must be a number from 1 to 1e8.");
  }
  // Pointers let the length checks below loop over the five vectors without copying them.
  const Rcpp::NumericVector* params[] = {&shape1_values, &scale1_values,
                                         &shape2_values, &scale2_values,
                                         &x_values};
  // (recycled as R's own distribution functions do: empty if any is)
  R_xlen_t n = 0;
  for (const Rcpp::NumericVector* values : params) n = std::max(n, values->size());
  // Must come after the maximum is known, since an empty vector overrides any longer one. Lengths
  // 1 and 4 give n = 4, lengths 0 and 4 give an empty result, and lengths 2 and 4 are refused
  // below.
  for (const Rcpp::NumericVector* values : params) {
    if (values->size() == 0) n = 0;
  }
  for (const Rcpp::NumericVector* values : params) {
    if (n > 0 && values->size() != 1 && values->size() != n) {
      Rcpp::stop("`shape1`, `scale1`, `shape2`, `scale2` and `x` must have length 1 or a common length.");
    }
  }
  // Reads element i of a recycled vector: one of length 1 answers index 0 for any i. It relies on
  // the length check above and does no bounds check of its own.
  const auto at = [](const Rcpp::NumericVector& values, R_xlen_t i) {
    return values[values.size() == 1 ? 0 : i];
  };
  // A separate pass over all elements, so that a bad value near the end is reported at once and
  // not after the tails before it have been computed.
  for (R_xlen_t i = 0; i < n; ++i) {
    const double a1 = at(shape1_values, i);
    const double a2 = at(shape2_values, i);
    const double t1 = at(scale1_values, i);
    const double t2 = at(scale2_values, i);
    if (!(a1 > 0.0) || !(a2 > 0.0) || !std::isfinite(a1) || !std::isfinite(a2)) {
      Rcpp::stop("`shape1` and `shape2` must hold finite numbers above 0.");
    }
    // One scale of 0 is fine: the kernel swaps the pair so that the smaller scale comes first,
    // then answers with pgamma() on the other gamma alone. Two zeros would leave no gamma to
    // evaluate.
    if (!(t1 >= 0.0) || !(t2 >= 0.0) || !std::isfinite(t1) || !std::isfinite(t2) ||
        (t1 == 0.0 && t2 == 0.0)) {
      Rcpp::stop("`scale1` and `scale2` must hold finite numbers of at least 0, not both 0.");
    }
    // Negative and infinite x may pass, as the kernel has exact answers for them. NaN may not: the
    // kernel's `!(x > 0)` test would treat it as a point at or below 0 and return a
    // plausible-looking tail.
    if (std::isnan(at(x_values, i))) Rcpp::stop("`x` must not hold NA.");
  }
  Rcpp::NumericVector out(n);
  // Terms summed since the last poll, added up by the kernel across elements. Three tails of
  // 400,000 terms each bring it to 1.2 million, so the poll comes after the third. Tails that
  // pgamma() answers directly add nothing.
  double work = 0.0;
  for (R_xlen_t i = 0; i < n; ++i) {
    out[i] = zarveklaws::gamma_pair_tail(
        at(shape1_values, i), at(scale1_values, i), at(shape2_values, i),
        at(scale2_values, i), at(x_values, i), upper_value, max_value, &work);
    // (only long runs look for an interrupt, as in the mixture kernel)
    if (work > 1e6) {
      poll_interrupt();
      work = 0.0;
    }
  }
  result = out;
  return result;
  END_RCPP
}

// Resumes a set of running sums from the state R passes in, advances it to each `until` in turn,
// and takes the expectation of the matching law at each stop. The final `below`, `term` and `done`
// go back to R, so a later call can continue from there; `ratio`, `size` and `logged` are not
// returned and must be supplied again.
RcppExport SEXP _zarveklaws_running_poisson_sums(SEXP below, SEXP term,
                                                SEXP ratio, SEXP logged,
                                                SEXP done, SEXP size,
                                                SEXP until, SEXP from,
                                                SEXP laws) {
  BEGIN_RCPP
  Rcpp::RObject result;
  const Rcpp::NumericMatrix below_values(below);
  const Rcpp::NumericMatrix term_values(term);
  const Rcpp::NumericMatrix ratio_values(ratio);
  const Rcpp::List law_values(laws);
  const std::vector<double> until_values = Rcpp::as<std::vector<double>>(until);
  const std::vector<int> from_values = Rcpp::as<std::vector<int>>(from);
  zarveklaws::RunningSums sums;
  sums.rows = below_values.nrow();
  sums.cols = below_values.ncol();
  sums.logged = Rcpp::as<bool>(logged);
  sums.done = Rcpp::as<double>(done);
  sums.size = Rcpp::as<double>(size);
  // The three matrices are flattened into vectors further down, where a difference in shape could
  // no longer be seen.
  if (term_values.nrow() != sums.rows || term_values.ncol() != sums.cols ||
      ratio_values.nrow() != sums.rows || ratio_values.ncol() != sums.cols) {
    Rcpp::stop("`below`, `term` and `ratio` must have one shape.");
  }
  if (!(sums.done >= 0.0) || !std::isfinite(sums.done)) {
    Rcpp::stop("`done` must be a finite number of at least 0.");
  }
  if (!(sums.size >= 0.0) || !std::isfinite(sums.size)) {
    Rcpp::stop("`size` must be a finite number of at least 0.");
  }
  const std::size_t count = until_values.size();
  if (from_values.size() != count || static_cast<std::size_t>(law_values.size()) != count) {
    Rcpp::stop("`until`, `from` and `laws` must have one length.");
  }
  // Laws may differ in length, so each gets its own vector. All are converted and checked before
  // the first advance, so a bad law cannot waste the work on earlier ones.
  std::vector<std::vector<double>> p(count);
  for (std::size_t j = 0; j < count; ++j) {
    p[j] = Rcpp::as<std::vector<double>>(law_values[j]);
    const int first = from_values[j];
    // `from` counts rows from 0. With 10 rows, a law of 3 values from row 7 covers rows 7 to 9 and
    // passes, since 7 + 3 = 10; a fourth value would be refused. The sum is taken in doubles so
    // that a large `from` cannot overflow an int.
    if (first == NA_INTEGER || first < 0 ||
        static_cast<double>(first) + static_cast<double>(p[j].size()) > sums.rows) {
      Rcpp::stop("each law must lie on the rows of `below`.");
    }
    if (!(until_values[j] <= 1e9)) {
      Rcpp::stop("`until` must hold numbers of at most 1e9.");
    }
  }
  // These are copies, in column order. advance() works on them in place, and the matrices that R
  // passed in, which other R variables may share, stay as they were.
  sums.below = Rcpp::as<std::vector<double>>(below);
  sums.term = Rcpp::as<std::vector<double>>(term);
  sums.ratio = Rcpp::as<std::vector<double>>(ratio);
  Rcpp::NumericMatrix expected(static_cast<int>(count), sums.cols);
  // The order matters: all the laws share one state, and each advance starts from where the
  // previous one left it. The expectations of row j must therefore be read before the state moves
  // on to j + 1.
  for (std::size_t j = 0; j < count; ++j) {
    zarveklaws::advance(sums, until_values[j], poll_interrupt);
    for (int col = 0; col < sums.cols; ++col) {
      expected(static_cast<int>(j), col) =
          zarveklaws::expectation(sums, col, from_values[j], p[j]);
    }
  }
  // The vectors are still in column order, which is also how R lays out a matrix, so a straight
  // copy restores the shape without transposing.
  Rcpp::NumericMatrix below_out(sums.rows, sums.cols);
  std::copy(sums.below.begin(), sums.below.end(), below_out.begin());
  Rcpp::NumericMatrix term_out(sums.rows, sums.cols);
  std::copy(sums.term.begin(), sums.term.end(), term_out.begin());
  result = Rcpp::List::create(Rcpp::Named("below") = below_out,
                              Rcpp::Named("term") = term_out,
                              Rcpp::Named("done") = sums.done,
                              Rcpp::Named("expected") = expected);
  return result;
  END_RCPP
}

// The number in each row must equal the count of SEXP parameters in that function, because R
// checks .Call() arguments against it; changing a signature means changing its row as well. The
// row of NULLs marks the end of the table.
static const R_CallMethodDef call_methods[] = {
    {"_zarveklaws_occupancy_tails_table",
     (DL_FUNC)&_zarveklaws_occupancy_tails_table, 2},
    {"_zarveklaws_occupancy_law", (DL_FUNC)&_zarveklaws_occupancy_law, 3},
    {"_zarveklaws_occupancy_mixture", (DL_FUNC)&_zarveklaws_occupancy_mixture,
     6},
    {"_zarveklaws_nbinom_tail_bound", (DL_FUNC)&_zarveklaws_nbinom_tail_bound,
     3},
    {"_zarveklaws_beta_power_series", (DL_FUNC)&_zarveklaws_beta_power_series,
     3},
    {"_zarveklaws_mixture_tails_gamma",
     (DL_FUNC)&_zarveklaws_mixture_tails_gamma, 6},
    {"_zarveklaws_gamma_pair_tails", (DL_FUNC)&_zarveklaws_gamma_pair_tails,
     7},
    {"_zarveklaws_running_poisson_sums",
     (DL_FUNC)&_zarveklaws_running_poisson_sums, 9},
    {NULL, NULL, 0}};

// R finds this function by its name, R_init_ followed by the library's name, and runs it when the
// library is loaded.
extern "C" attribute_visible void R_init_zarveklaws(DllInfo* info) {
  R_registerRoutines(info, NULL, call_methods, NULL, NULL);
  // Turns off lookup of unregistered symbols, so a new entry point cannot be found through this
  // library until it has a row in call_methods.
  R_useDynamicSymbols(info, FALSE);
}
