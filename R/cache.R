# The laws kept for the session: one store with a byte budget.

#' The laws kept between calls, and how to clear them
#'
#' Some laws depend on few of the parameters and are costly to build: the
#' occupancy tables of a density (which prey a number of attempts meets),
#' the chains of lognormal handling sums and the quadrature rules of search
#' sums. They are kept for the
#' session, so that the evaluations of a fit, its profiles and redrawn
#' plots build each once. The store counts the bytes of everything it
#' holds, parts grown after an entry was first kept included, and drops the
#' least recently used entries when it passes its budget, the option
#' `zarvek.cache_bytes` (256 MB by default). `clear_law_cache()` empties
#' it, and forgets the few hundred counts kept as starting guesses for the
#' laws of encounters; nothing computed changes, only its cost.
#'
#' @return `clear_law_cache()`: the bytes freed, invisibly.
#'   `law_cache_bytes()`: the bytes the store holds now.
#' @export
#' @examples
#' invisible(dfound(0:10, H = 40, a = 0.05, h = 0.5, cv_a = 0.3, T = 24,
#'                  process = "depletion"))
#' law_cache_bytes()
#' clear_law_cache()
#' law_cache_bytes()
clear_law_cache <- function() {
  freed <- law_cache_bytes()
  rm(list = ls(law_store, all.names = TRUE), envir = law_store)
  law_firsts$forget()
  law_medians$forget()
  invisible(freed)
}

#' @rdname clear_law_cache
#' @export
law_cache_bytes <- function() {
  sum(vapply(ls(law_store, all.names = TRUE), function(key) {
    law_store[[key]]$bytes()
  }, numeric(1)))
}

law_store <- new.env(parent = emptyenv())
law_clock <- new.env(parent = emptyenv())
law_clock$now <- 0

cache_budget <- function() {
  budget <- getOption("zarvek.cache_bytes", 256 * 2^20)
  if (!is.numeric(budget) || length(budget) != 1L || !(budget >= 0)) {
    abort(sprintf("the option `zarvek.cache_bytes` must be a number of bytes >= 0, not %s.",
                  describe(budget)))
  }
  budget
}

# The value kept under `key` among the entries of `kind`, or build() kept
# there. `bytes(value)` counts what the value holds now (for a function
# that grows its state, the objects in its environment). After a new entry
# the oldest entries go until the store is within its budget and holds at
# most `most` of this kind; a value larger than the whole budget is
# returned without being kept.
cache_fetch <- function(kind, key, build, bytes = value_bytes, most = Inf) {
  law_clock$now <- law_clock$now + 1
  budget <- cache_budget()
  # A budget lowered since the last call applies at once.
  if (!identical(budget, law_clock$budget)) {
    cache_trim(budget)
    law_clock$budget <- budget
  }
  key <- paste(kind, key, sep = ": ")
  entry <- law_store[[key]]
  if (!is.null(entry)) {
    entry$used <- law_clock$now
    return(entry$value)
  }
  value <- build()
  entry <- new.env(parent = emptyenv())
  entry$value <- value
  entry$used <- law_clock$now
  entry$bytes <- function() bytes(value)
  # (a value measured by value_bytes() is a plain object, which never grows)
  entry$grows <- !identical(bytes, value_bytes)
  entry$size <- entry$bytes()
  if (entry$size > budget) {
    cache_trim(budget)
    return(value)
  }
  law_store[[key]] <- entry
  same <- ls(law_store, pattern = paste0("^", kind, ": "), all.names = TRUE)
  if (length(same) > most) {
    used <- vapply(same, function(k) law_store[[k]]$used, numeric(1))
    rm(list = same[order(used)][seq_len(length(same) - most)], envir = law_store)
  }
  cache_trim(budget)
  value
}

# The value kept under `key` among the entries of `kind` (marked as just
# used), or NULL.
cache_peek <- function(kind, key) {
  entry <- law_store[[paste(kind, key, sep = ": ")]]
  if (is.null(entry)) return(NULL)
  law_clock$now <- law_clock$now + 1
  entry$used <- law_clock$now
  entry$value
}

# Forgets the entries of `kind` under `keys`, if kept.
cache_drop <- function(kind, keys) {
  keys <- intersect(paste(kind, keys, sep = ": "), ls(law_store, all.names = TRUE))
  rm(list = keys, envir = law_store)
  invisible()
}

# Drops the least recently used entries until the store is within budget.
# Entries that grow after they are kept (the handling chains) grow by a few
# megabytes at most between two calls, so the sizes measured before serve
# while their total is below half the budget; past that every entry that
# can grow is measured again. (Measuring costs about a millisecond a
# chain, as much as a tenth of a likelihood evaluation at a new handling
# time.)
cache_trim <- function(budget) {
  keys <- ls(law_store, all.names = TRUE)
  sizes <- vapply(keys, function(key) law_store[[key]]$size, numeric(1))
  if (sum(sizes) <= budget / 2) return(invisible())
  sizes <- vapply(keys, function(key) {
    entry <- law_store[[key]]
    if (isTRUE(entry$grows)) entry$size <- entry$bytes()
    entry$size
  }, numeric(1))
  if (sum(sizes) <= budget) return(invisible())
  used <- vapply(keys, function(key) law_store[[key]]$used, numeric(1))
  order <- order(used)
  # An entry goes when it and every newer one together exceed the budget.
  over <- rev(cumsum(rev(sizes[order]))) > budget
  rm(list = keys[order][over], envir = law_store)
  invisible()
}

value_bytes <- function(value) as.numeric(utils::object.size(value))

# What a closure holds in its environment (object.size() of a function
# counts its code alone).
closure_bytes <- function(f) {
  env <- environment(f)
  sum(vapply(ls(env, all.names = TRUE), function(name) {
    as.numeric(utils::object.size(get(name, envir = env, inherits = FALSE)))
  }, numeric(1)))
}
