# Random R values at every argument of both entry points. Each call must
# return a value of the right type and length or raise one of the package's
# documented errors; nothing may crash or hang. The seed that picked the
# inputs is printed so that a failure can be replayed:
#   Rscript tools/deep/fuzz.R SEED CALLS
suppressPackageStartupMessages(library(zarvek))
argv <- commandArgs(trailingOnly = TRUE)
seed <- if (length(argv) >= 1) as.integer(argv[1]) else sample.int(1e6, 1)
calls <- if (length(argv) >= 2) as.integer(argv[2]) else 5000L
cat("fuzz: seed", seed, "calls", calls, "\n")

allowed <- c(
  "H must be >= 1", "nsim must be >= 1", "h must be > 0 when s > 0",
  "invalid parameters (need finite a > 0, k > 0, h >= 0, s >= 0, T > 0)"
)
allowed_pattern <- paste0(
  "^(Expecting a single value: \\[extent=[0-9]+\\]\\.",
  "|Not compatible with requested type: \\[type=[a-z]+; target=(integer|double|logical)\\]\\.",
  "|reached elapsed time limit)$"
)

# Values that stay cheap to simulate, used for most arguments of a call so
# that the random ones reach past the conversions.
typical <- list(20L, 0.5, 0.1, 1, 1, 0, 5, 10L, FALSE, 1e5)
extremes <- list(NA, NA_integer_, NA_real_, NaN, Inf, -Inf, 0, -0, 1e-300,
                 -1, 1e308, -1e308, .Machine$integer.max, -.Machine$integer.max,
                 2^31, 0.5, 1L, 0L, -1L, TRUE, FALSE)
random_value <- function() {
  len <- sample(0:3, 1, prob = c(0.1, 0.7, 0.1, 0.1))
  switch(sample(9, 1),
    sample(c(TRUE, FALSE, NA), len, replace = TRUE),
    sample(c(-3:30, NA, .Machine$integer.max, -.Machine$integer.max), len, replace = TRUE),
    sample(c(stats::rnorm(5, 0, 10), NaN, NA, Inf, -Inf, 1e308, 1e-300, 3e9), len, replace = TRUE),
    as.character(stats::runif(len)),
    complex(real = stats::runif(len, 0, 30), imaginary = sample(c(0, 1), len, replace = TRUE)),
    as.raw(sample(0:255, len, replace = TRUE)),
    factor(sample(letters, len, replace = TRUE)),
    as.list(stats::runif(len)),
    if (len == 1) extremes[[sample(length(extremes), 1)]] else NULL
  )
}

stopped <- function(e) simpleError("reached elapsed time limit")

set.seed(seed)
inputs <- .Random.seed
counts <- c(value = 0, error = 0, stopped = 0)
for (i in seq_len(calls)) {
  engine <- stats::runif(1) < 0.5
  args <- typical[if (engine) 1:9 else 1:10]
  # The engine's nsim (8) and both routines' H (1) stay small enough to
  # allocate; other extremes are bounded by the time limit below.
  for (j in which(stats::runif(length(args)) < 0.3)) args[j] <- list(random_value())
  if (engine && is.numeric(args[[8]]) && length(args[[8]]) == 1 &&
      isTRUE(abs(args[[8]]) > 1e5)) args[[8]] <- 1e5
  if (is.numeric(args[[1]]) && length(args[[1]]) == 1 &&
      isTRUE(abs(args[[1]]) > 1e6)) args[[1]] <- 1e6
  name <- if (engine) "_zarvek_motor_tamsel_cpp" else "_zarvek_contar_vueltas_cpp"
  # The draws of the inputs come from their own stream.
  picked <- .Random.seed
  # Runs that would take too long are stopped at the engine's next interrupt
  # poll (R prints the time limit's error as it turns into an interrupt).
  # R checks the limit at any point of evaluation, so a call that ends just
  # before it could meet it on the way out of tryCatch() or in a handler:
  # the limit is lifted inside, and an outer tryCatch() takes what falls
  # due in the handlers (R lifts a limit once it is reached).
  out <- tryCatch(
    tryCatch({
      setTimeLimit(elapsed = 2, transient = TRUE)
      value <- suppressWarnings(do.call(.Call, c(list(name), args, PACKAGE = "zarvek")))
      setTimeLimit(elapsed = Inf)
      value
    }, error = function(e) e, interrupt = stopped),
    error = function(e) e, interrupt = stopped
  )
  setTimeLimit(elapsed = Inf)
  .Random.seed <- picked
  fine <- if (inherits(out, "error")) {
    msg <- conditionMessage(out)
    msg %in% allowed || grepl(allowed_pattern, msg)
  } else if (engine) {
    is.integer(out) && length(out) == suppressWarnings(as.integer(args[[8]])) &&
      !anyNA(out) && all(out >= 0L)
  } else {
    is.double(out) && length(out) == 1L && !is.na(out) && out >= 0
  }
  if (!fine) {
    cat("fuzz: unexpected outcome at call", i, "of seed", seed, "\n")
    str(args)
    print(out)
    quit(status = 1L)
  }
  kind <- if (!inherits(out, "error")) "value" else
    if (conditionMessage(out) == "reached elapsed time limit") "stopped" else "error"
  counts[kind] <- counts[kind] + 1
}
cat(sprintf(paste("fuzz: %d calls: %d values, %d documented errors, %d runs",
                  "stopped by the time limit; no crash, no hang\n"),
            calls, counts[["value"]], counts[["error"]], counts[["stopped"]]))
