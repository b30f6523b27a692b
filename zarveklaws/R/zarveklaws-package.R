#' zarveklaws: compiled kernels for the exact laws of zarvek
#'
#' The loops of zarvek's exact laws that interpreted R runs slowly: one call
#' computes, for every capture n asked for, both tails of the law of the
#' search time to the n-th capture when prey are removed as they are eaten;
#' another, the law of the distinct items a bout meets, mixed over its
#' number of encounters; a third, both tails of a sum of two gammas of
#' unequal scales (a bout's search time and its handling when handling
#' varies among bouts); a fourth steps the running Poisson sums that take
#' lognormal handling times' sums, on a lattice, through a block of
#' encounters at a time.
#' Users call zarvek; this package holds only what it calls.
#'
#' @keywords internal
#' @useDynLib zarveklaws, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
