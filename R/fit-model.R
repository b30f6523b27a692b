# Parameter models: each estimated parameter is a linear model on its
# working scale (log for a, h, k and s; q as it is) over columns of the data,
# as bbmle's `parameters` argument has it. The fit's coefficients are the
# columns of those model matrices, side by side.

# The parameter models a fit asks for, as one-sided formulas named by
# parameter: `parameters` gives some; `found ~ H | group` makes every
# estimated parameter depend on the group; the rest are constants (~ 1).
parameter_formulas <- function(parameters, free, grouped, call) {
  models <- stats::setNames(rep(list(~1), length(free)), free)
  if (grouped) {
    if (length(parameters)) {
      abort(paste("give either `| group` in `formula` or `parameters`, not",
                  "both: `| group` is short for every estimated parameter",
                  "depending on the group."), call)
    }
    return(lapply(models, function(m) NULL))
  }
  if (is.null(parameters)) return(models)
  if (inherits(parameters, "formula")) parameters <- list(parameters)
  if (!is.list(parameters)) {
    abort(sprintf("`parameters` must be a list of formulas such as `a ~ treatment`, not %s.",
                  describe(parameters)), call)
  }
  for (model in parameters) {
    if (!inherits(model, "formula") || length(model) != 3L ||
        !is.name(model[[2L]])) {
      abort("`parameters` must be a list of formulas such as `a ~ treatment`.",
            call)
    }
    p <- as.character(model[[2L]])
    if (!p %in% free) {
      abort(sprintf(paste0("`parameters` gives a model for `%s`, which is not ",
                           "estimated: add it to `estimate`."), p), call)
    }
    one_sided <- stats::as.formula(call("~", model[[3L]]), env = environment(model))
    models[[p]] <- one_sided
  }
  given <- vapply(parameters, function(m) as.character(m[[2L]]), character(1))
  if (anyDuplicated(given)) {
    abort(sprintf("`parameters` gives two models for `%s`.",
                  given[anyDuplicated(given)]), call)
  }
  models
}

# The columns of `data` the parameter models use.
model_variables <- function(models) {
  unique(unlist(lapply(models, function(m) if (is.null(m)) NULL else all.vars(m))))
}

# The model matrix of each estimated parameter over the rows of `frame`,
# with what prediction needs (terms, factor levels, contrasts) and how its
# coefficients are named and reported. A coefficient is reported on the
# natural scale, named after its parameter ("a", or "a:level"), when it
# alone gives the parameter's value for the rows it touches (an intercept
# alone, or one indicator per level); otherwise on the working scale, named
# "log(a):term" (or "q:term").
build_models <- function(models, frame, call) {
  covariates <- attr(frame, "covariates")
  lapply(stats::setNames(names(models), names(models)), function(p) {
    model <- models[[p]]
    if (is.null(model)) {
      levels <- levels(frame$group)
      X <- stats::model.matrix(~ 0 + group, frame)
      colnames(X) <- levels
      attr(X, "assign") <- attr(X, "contrasts") <- NULL
      return(list(X = X, group = TRUE, natural = TRUE,
                  names = paste(p, levels, sep = ":")))
    }
    mf <- stats::model.frame(model, covariates, na.action = stats::na.pass)
    terms <- attr(mf, "terms")
    X <- stats::model.matrix(terms, mf)
    if (anyNA(X) || any(!is.finite(X))) {
      abort(sprintf("the model for `%s` gives missing or infinite values.", p), call)
    }
    rank <- qr(X)$rank
    if (rank < ncol(X)) {
      abort(sprintf(paste0("the model for `%s` has terms the data cannot tell ",
                           "apart (%d columns, rank %d): drop or merge some."),
                    p, ncol(X), rank), call)
    }
    indicator <- all(X == 0 | X == 1) && all(rowSums(X) == 1)
    names <- if (ncol(X) == 1L && indicator) p else if (indicator) {
      paste(p, colnames(X), sep = ":")
    } else {
      paste(if (log_scale[[p]]) sprintf("log(%s)", p) else p, colnames(X), sep = ":")
    }
    contrasts <- attr(X, "contrasts")
    attr(X, "assign") <- attr(X, "contrasts") <- NULL
    list(X = X, group = FALSE, natural = indicator, names = names,
         terms = stats::delete.response(terms),
         xlevels = stats::.getXlevels(terms, mf), contrasts = contrasts)
  })
}

# The fit's layout: the coefficients (name, parameter, column, reporting
# scale), the covariate groups (rows whose model rows are alike, so whose
# parameters are alike whatever the coefficients), and the components
# (coefficients that share rows), which are fitted apart from one another.
model_layout <- function(matrices) {
  coefs <- do.call(rbind, lapply(names(matrices), function(p) {
    m <- matrices[[p]]
    data.frame(name = m$names, parameter = p, column = seq_len(ncol(m$X)),
               natural = m$natural, stringsAsFactors = FALSE)
  }))
  X <- do.call(cbind, lapply(matrices, `[[`, "X"))
  key <- apply(X, 1L, function(row) paste(format(row, digits = 17), collapse = "\r"))
  cgroup <- match(key, unique(key))
  representative <- match(seq_len(max(cgroup)), cgroup)
  # Coefficients joined by a covariate group that uses both fall in one
  # component: a union-find over the coefficients.
  parent <- seq_len(nrow(coefs))
  find <- function(i) {
    while (parent[i] != i) i <- parent[i]
    i
  }
  for (g in seq_along(representative)) {
    used <- which(X[representative[g], ] != 0)
    if (length(used) > 1L) {
      roots <- vapply(used, find, integer(1))
      parent[roots] <- roots[1L]
    }
  }
  roots <- vapply(seq_len(nrow(coefs)), find, integer(1))
  coefs$component <- match(roots, unique(roots))
  group_component <- vapply(seq_along(representative), function(g) {
    used <- which(X[representative[g], ] != 0)
    if (length(used)) coefs$component[used[1L]] else NA_integer_
  }, integer(1))
  list(coefs = coefs, X = X, cgroup = cgroup,
       component_of_row = group_component[cgroup])
}

# The natural value of every parameter for each row of `frame` (with the
# covariates of its rows in attr(frame, "covariates")), at coefficients
# `theta` (all of the fit's, on the working scale): a data frame with
# columns a, h, q, k, s and cv_a.
row_parameters <- function(object, frame, theta = object$theta) {
  out <- as.data.frame(lapply(object$fixed, rep, nrow(frame)))
  for (p in object$free) {
    X <- parameter_matrix(object, p, frame)
    at <- object$layout$coefs$parameter == p
    eta <- drop(X %*% theta[at])
    out[[p]] <- if (log_scale[[p]]) exp(eta) else eta
  }
  out[fit_parameters]
}

# The model matrix of parameter p for the rows of `frame`: the fit's own
# rows, or new ones through the model's terms and factor levels.
parameter_matrix <- function(object, p, frame) {
  m <- object$models[[p]]
  if (identical(attr(frame, "fit_rows"), TRUE)) return(m$X)
  if (m$group) {
    X <- outer(as.character(frame$group), colnames(m$X), `==`) + 0
    return(X)
  }
  covariates <- attr(frame, "covariates")
  if (is.null(covariates)) covariates <- frame
  mf <- stats::model.frame(m$terms, covariates, na.action = stats::na.pass,
                           xlev = m$xlevels)
  stats::model.matrix(m$terms, mf, contrasts.arg = m$contrasts)
}
