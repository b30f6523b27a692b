# The .Call boundary: argument conversion, registration, and the generator's
# scope on every way out. Conversion cases run through both entry points.

entry_points <- list(engine = call_engine, counter = call_counter)

length_message <- function(n) sprintf("Expecting a single value: [extent=%d].", n)
type_message <- function(type, target) {
  sprintf("Not compatible with requested type: [type=%s; target=%s].", type, target)
}

test_that("unusable arguments fail with Rcpp's conversion messages", {
  cases <- list(
    list(list(H = NULL), length_message(0)),
    list(list(a = c(1, 2)), length_message(2)),
    list(list(nsim = c("1", "2")), length_message(2)),
    list(list(H = "20"), type_message("character", "integer")),
    list(list(h = "0.1"), type_message("character", "double")),
    list(list(stop_when_all_found = "yes"), type_message("character", "logical")),
    list(list(T = list(24)), type_message("list", "double")),
    # with several unusable arguments the last one is reported
    list(list(H = "x", nsim = NULL), length_message(0)),
    list(list(a = NULL, T = "x"), type_message("character", "double"))
  )
  for (call in names(entry_points)) {
    for (case in cases) {
      args <- with_args(engine_args(), case[[1]])
      err <- tryCatch(entry_points[[call]](args), error = identity)
      label <- paste(call, deparse(case[[1]]))
      expect_s3_class(err, "Rcpp::not_compatible")
      expect_identical(conditionMessage(err), case[[2]], label = label)
      expect_identical(names(err), c("message", "call", "cppstack"))
      expect_null(err$cppstack)
    }
  }
  # The counter's own argument is converted before the others.
  err <- tryCatch(call_counter(engine_args(H = "x"), cap = NULL), error = identity)
  expect_identical(conditionMessage(err), length_message(0))
})

test_that("convertible arguments are coerced the way R coerces", {
  same_as <- list(
    list(list(H = 20), list(H = 20L)),
    list(list(H = 20.9), list(H = 20L)),
    list(list(H = -0.5), list(H = 0L)),
    list(list(nsim = 10.7), list(nsim = 10L)),
    list(list(H = 20 + 0i), list(H = 20L)),
    list(list(H = as.raw(20)), list(H = 20L)),
    list(list(H = TRUE), list(H = 1L)),
    list(list(T = 24L), list(T = 24)),
    list(list(stop_when_all_found = NA), list(stop_when_all_found = TRUE)),
    list(list(stop_when_all_found = 2L), list(stop_when_all_found = TRUE)),
    list(list(stop_when_all_found = 0), list(stop_when_all_found = FALSE))
  )
  for (call in names(entry_points)) {
    for (case in same_as) {
      base <- engine_args(H = 5L, T = 30, nsim = 10L)
      given <- error_and_seed(1, function() {
        with_seed_state(2, function() entry_points[[call]](with_args(base, case[[1]])))
      })
      want <- error_and_seed(1, function() {
        with_seed_state(2, function() entry_points[[call]](with_args(base, case[[2]])))
      })
      expect_identical(given, want, label = paste(call, deparse(case[[1]])))
    }
  }
})

test_that("NA and out-of-range integers become NA and fail the H and nsim tests", {
  for (H in list(NA, NA_real_, NA_integer_)) {
    expect_error(call_engine(engine_args(H = H)), "H must be >= 1", fixed = TRUE)
    expect_error(call_counter(engine_args(H = H)), "H must be >= 1", fixed = TRUE)
  }
  expect_warning(
    expect_error(call_engine(engine_args(H = 1e10)), "H must be >= 1", fixed = TRUE),
    "NAs introduced by coercion to integer range", fixed = TRUE
  )
  expect_warning(
    expect_error(call_engine(engine_args(nsim = -3e9)), "nsim must be >= 1", fixed = TRUE),
    "NAs introduced by coercion to integer range", fixed = TRUE
  )
  expect_error(call_engine(engine_args(nsim = NA)), "nsim must be >= 1", fixed = TRUE)
  expect_identical(suppressWarnings(call_counter(engine_args(nsim = 1e10))), 0)
})

test_that("the routines are registered and nothing else is callable", {
  routines <- getDLLRegisteredRoutines("zarvek")$.Call
  expect_identical(names(routines),
                   c("_zarvek_motor_tamsel_cpp", "_zarvek_contar_vueltas_cpp"))
  expect_identical(unname(vapply(routines, `[[`, integer(1), "numParameters")),
                   c(9L, 10L))
  expect_false(getLoadedDLLs()[["zarvek"]][["dynamicLookup"]])
  for (name in c("motor_tamsel_cpp", "R_init_zarvek", "_zarvek_missing")) {
    expect_error(.Call(name, PACKAGE = "zarvek"), "not available", fixed = TRUE)
  }
  expect_error(
    .Call("_zarvek_motor_tamsel_cpp", 1L, 1, 1, 1, 1, 0, 1, 1L, PACKAGE = "zarvek"),
    "Incorrect number of arguments (8), expecting 9", fixed = TRUE
  )
})

test_that("results have the documented types and are reproducible from the seed", {
  set.seed(21)
  first <- call_engine(engine_args())
  after_first <- runif(1)
  set.seed(21)
  second <- call_engine(engine_args())
  expect_identical(first, second)
  expect_type(first, "integer")
  expect_type(call_counter(engine_args()), "double")
  expect_length(call_counter(engine_args()), 1L)
  # The call moved the generator on.
  set.seed(21)
  expect_false(identical(runif(1), after_first))
})
