# R's generator: its state, and running code with a state of its own. Every
# function that takes a `seed` leaves the caller's generator as it was.

# The generator's state, or NULL in a session that has drawn nothing yet.
generator_state <- function() {
  get0(".Random.seed", envir = globalenv(), inherits = FALSE)
}

# Puts back a state from generator_state(); NULL leaves none, as before any
# draw.
restore_generator <- function(state) {
  if (!is.null(state)) {
    assign(".Random.seed", state, envir = globalenv())
  } else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    rm(".Random.seed", envir = globalenv())
  }
}

# Sets the generator from `seed` and returns a function that puts back the
# state it had.
local_seed <- function(seed) {
  saved <- generator_state()
  set.seed(seed)
  function() restore_generator(saved)
}

# Runs `expr` with R's generator in `seed` (the state saved by a previous
# call, or NULL for the current one) and returns the state it leaves,
# putting the caller's generator back as it was.
with_generator <- function(seed, expr) {
  saved <- generator_state()
  on.exit(restore_generator(saved))
  if (!is.null(seed)) restore_generator(seed)
  force(expr)
  generator_state()
}
