#' Running Poisson sums on a lattice, stepped over a sequence of laws
#'
#' The lower sums `P(count < done)` of Poisson or negative binomial counts,
#' one count law per node of a lattice (rows) and per column, stepped one
#' term at a time: for each law `j` the sums are first brought to
#' `until[j]` terms, and then the law's weights `laws[[j]]`, on rows
#' `from[j] + 1, from[j] + 2, ...`, give `sum(p) - sum(p * below)`, the
#' expectation of `P(count >= until[j])` under it, in each column. Stepping
#' a term costs a product and a sum per node, so a sequence of laws costs
#' what the terms and the laws' weights do, whatever the counts' means.
#'
#' @param below The sums so far, a numeric matrix.
#' @param term,ratio Matrices of the shape of `below`: the next term of
#'   each count law and the ratio that steps it (its mean for Poisson
#'   counts, `mean / (size + mean)` for negative binomial ones); or, with
#'   `logged`, the logarithms of the zeroth term and of that ratio, for
#'   means so large that the zeroth term underflows.
#' @param logged Whether `term` and `ratio` are logarithms.
#' @param done The number of terms summed so far.
#' @param size The size of the negative binomial counts, or 0 for Poisson.
#' @param until For each law, the number of terms to sum first
#'   (nondecreasing; at most 1e9).
#' @param from For each law, the row before its first weight.
#' @param laws A list of numeric vectors, the laws' weights.
#' @return A list: the sums `below` and `term` after the last law (`term`
#'   as given where `logged`), `done`, and `expected`, a matrix with a row
#'   per law and a column per column of `below`.
#' @export
#' @examples
#' # P(count >= 2) for Poisson means 0.5 and 3 under one law on both rows.
#' mean <- matrix(c(0.5, 3), 2, 1)
#' sums <- running_poisson_sums(matrix(0, 2, 1), exp(-mean), mean, FALSE,
#'                              0, 0, 2, 0L, list(c(0.25, 0.75)))
#' sums$expected
#' sum(c(0.25, 0.75) * ppois(1, c(0.5, 3), lower.tail = FALSE))
running_poisson_sums <- function(below, term, ratio, logged, done, size,
                                 until, from, laws) {
  .Call(`_zarveklaws_running_poisson_sums`, as_matrix(below), as_matrix(term),
        as_matrix(ratio), isTRUE(logged), as.double(done), as.double(size),
        as.double(until), as.integer(from), lapply(laws, as.double))
}

as_matrix <- function(x) {
  if (!is.matrix(x)) x <- as.matrix(x)
  storage.mode(x) <- "double"
  x
}
