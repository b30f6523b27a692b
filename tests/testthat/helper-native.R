# The package's two native routines called directly with their nine or ten
# arguments, and the process's memory as Linux reports it. Shared by the
# tests, the deep checks (tools/deep) and the benchmark (bench), which source
# this file.

# The entry points called directly, with arguments taken from a list, so that
# tables of cases can replace any one of them.
engine_args <- function(H = 20L, a = 0.5, h = 0.1, q = 1, k = 1, s = 0,
                        T = 24, nsim = 10L, stop_when_all_found = FALSE) {
  list(H = H, a = a, h = h, q = q, k = k, s = s, T = T, nsim = nsim,
       stop_when_all_found = stop_when_all_found)
}

call_engine <- function(args) {
  do.call(.Call, c(list("_zarvek_motor_tamsel_cpp"), unname(args),
                   PACKAGE = "zarvek"))
}

call_counter <- function(args, cap = Inf) {
  do.call(.Call, c(list("_zarvek_contar_vueltas_cpp"), unname(args),
                   list(cap), PACKAGE = "zarvek"))
}

# args with some elements replaced, keeping their order; a NULL replacement
# stays in the list as an argument of NULL.
with_args <- function(args, changes) {
  args[names(changes)] <- changes
  args
}

# The process's resident memory now (VmRSS) or at its peak (VmHWM), in MB.
process_memory <- function(field = c("VmRSS", "VmHWM")) {
  field <- match.arg(field)
  line <- grep(field, readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", line)) / 1024
}

# This file's path, for child processes that source it.
native_helper <- function() {
  candidates <- c("helper-native.R", file.path("tests", "testthat", "helper-native.R"))
  normalizePath(candidates[file.exists(candidates)][1L])
}

# ZARVEK_TEST_LEVEL=native runs only the files about the compiled routines
# (the boundary, the engine against the plain-R model, the wrappers,
# interrupts): the builds with clang++ and with the sanitizers change only
# src/, so the R-level files have nothing new to say there. Any other value,
# or none, runs the whole suite.
skip_unless_full_suite <- function() {
  if (identical(Sys.getenv("ZARVEK_TEST_LEVEL"), "native")) {
    testthat::skip("R-level file: ZARVEK_TEST_LEVEL=native runs the compiled routines' tests only")
  }
}
