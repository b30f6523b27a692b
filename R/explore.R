#' Explore functional responses in the browser
#'
#' `explore()` opens an app in the web browser with three tabs: **Model**
#' shows the exact mean curve of a process, the band that holds 90% of
#' single bouts, and the exact distribution of counts at one density, as the
#' parameters move; **Fit** fits [fit_functional_response()] to a CSV file
#' of one's own (or an example data set), shows the estimates with their
#' profile intervals, the fitted curve, [check_fit()]'s verdict and the R
#' code that reproduces the fit, and downloads all of it as an HTML report;
#' its "Compare models" button fits the rungs of the model ladder ticked
#' (`cv_a`, `cv_h`, `q`, `q` with `cv_a`, and for depletion `q` on the
#' initial density) beside
#' the fit of `a` and `h`, with a table of AIC and likelihood-ratio tests
#' and the code that gives it; **Design** runs [design_power()] on a planned experiment, counting the
#' experiments done, with a button that stops it and keeps them.
#'
#' `explore_app()` returns the app object without running it, for
#' [shiny::runApp()] or a Shiny server (an `app.R` holding
#' `zarvek::explore_app()` deploys it).
#'
#' @param data Optional data frame of counts offered first in the Fit tab,
#'   beside the package's example data sets.
#' @param launch.browser Open the app in the browser (passed to
#'   [shiny::runApp()]).
#' @param ... Further arguments for [shiny::runApp()], such as `port`.
#'
#' @details The app needs the shiny and callr packages, and its report
#'   rmarkdown with pandoc. Its computations run in R processes of their own
#'   (callr sessions, one per tab of each browser session), so that the app
#'   answers while they work: the page shows what is computed and the
#'   seconds gone, with a Stop button, and a computation that passes its
#'   time budget (20 seconds on the Model tab, 10 minutes for a fit and its
#'   report, 20 minutes for a comparison of models, 30 minutes for a design
#'   study) is stopped, showing what it had
#'   finished. Everything it computes comes from the package's own functions
#'   with the inputs shown, so the code it prints gives the same numbers in
#'   a script (the check's seed included): the Design tab's study equals
#'   `set.seed(seed)` followed by the `design_power()` call it shows.
#'
#' @return `explore()` runs the app until it is closed and returns nothing;
#'   `explore_app()` returns a `shiny.appobj`.
#' @seealso [functional_response()], [fit_functional_response()],
#'   [design_power()].
#' @export
#' @examples
#' if (interactive() && requireNamespace("shiny", quietly = TRUE)) {
#'   explore()
#'   explore(amphipods)
#' }
explore <- function(data = NULL, launch.browser = interactive(), ...) {
  call <- sys.call()
  name <- if (is.null(data)) NULL else deparse1(substitute(data))
  app <- explore_app_named(data, name, call)
  shiny::runApp(app, launch.browser = launch.browser, ...)
  invisible()
}

#' @rdname explore
#' @export
explore_app <- function(data = NULL) {
  name <- if (is.null(data)) NULL else deparse1(substitute(data))
  explore_app_named(data, name, sys.call())
}

explore_app_named <- function(data, name, call) {
  if (!requireNamespace("shiny", quietly = TRUE)) {
    abort(paste0("the explorer needs the shiny package: ",
                 "install.packages(\"shiny\")."), call)
  }
  check_explore_workers(call)
  if (!is.null(data) && !is.data.frame(data)) {
    abort(sprintf("`data` must be a data frame, not %s.", describe(data)),
          call)
  }
  examples <- list(foraging_trials = zarvek::foraging_trials,
                   amphipods = zarvek::amphipods)
  if (!is.null(data)) {
    examples <- c(stats::setNames(list(data), make.names(name)), examples)
  }
  shiny::shinyApp(explore_ui(names(examples)), explore_server(examples))
}

# The processes offered in the app, by label, and their R code.
explore_processes <- c(
  "Random parasite (items stay findable)" = "parasite",
  "Replacement (prey replaced at once)" = "replacement",
  "Depletion (prey removed as eaten)" = "depletion",
  "Depletion, q on the initial density" = "depletion_initial"
)

explore_process <- function(choice) {
  if (identical(choice, "depletion_initial")) depletion("initial") else
    as_process(choice)
}

process_code <- function(choice) {
  if (identical(choice, "depletion_initial")) 'depletion("initial")' else
    deparse(choice)
}

explore_parameters <- c("a", "h", "q", "k", "s", "cv_a", "cv_h")

explore_ui <- function(examples) {
  ns_slider <- function(id, label, min, max, value, step) {
    shiny::sliderInput(id, label, min = min, max = max, value = value,
                       step = step, ticks = FALSE)
  }
  process_input <- function(id) {
    shiny::selectInput(id, "Experiment", explore_processes)
  }
  error_box <- function(id) {
    shiny::uiOutput(id, class = "zarvek-message")
  }
  model <- shiny::tabPanel(
    "Model", value = "model",
    shiny::sidebarLayout(
      shiny::sidebarPanel(
        width = 3,
        process_input("model_process"),
        ns_slider("model_a", "Attack rate a", 0.005, 0.5, 0.05, 0.005),
        ns_slider("model_h", "Handling time h", 0, 2, 0.5, 0.05),
        ns_slider("model_q", "Density exponent q (1: type II)", 0, 3, 1, 0.05),
        ns_slider("model_k", "Shape k of search intervals", 0.25, 8, 1, 0.25),
        ns_slider("model_s", "Standard deviation s of handling times", 0, 1,
                  0, 0.05),
        ns_slider("model_cv_a", "Variation cv_a of a among bouts", 0, 2, 0,
                  0.05),
        ns_slider("model_cv_h", "Variation cv_h of h among bouts", 0, 2, 0,
                  0.05),
        shiny::numericInput("model_T", "Duration T", 24, min = 0.01),
        shiny::sliderInput("model_range", "Densities", min = 1, max = 300,
                           value = c(1, 100), step = 1, ticks = FALSE),
        shiny::numericInput("model_at", "Counts at density", 20, min = 1,
                            max = 1e4, step = 1)
      ),
      shiny::mainPanel(
        width = 9,
        shiny::uiOutput("model_status"),
        error_box("model_message"),
        shiny::plotOutput("model_curve", height = "330px"),
        shiny::textOutput("model_summary"),
        shiny::plotOutput("model_law", height = "260px")
      )
    )
  )
  fit <- shiny::tabPanel(
    "Fit", value = "fit",
    shiny::sidebarLayout(
      shiny::sidebarPanel(
        width = 3,
        shiny::radioButtons("fit_source", "Data",
                            c("Example data" = "example",
                              "Upload a CSV file" = "upload")),
        shiny::conditionalPanel(
          "input.fit_source == 'example'",
          shiny::selectInput("fit_example", NULL, examples)
        ),
        shiny::conditionalPanel(
          "input.fit_source == 'upload'",
          shiny::fileInput("fit_file", NULL, accept = c(".csv", "text/csv"))
        ),
        shiny::uiOutput("fit_columns"),
        shiny::selectInput("fit_process", "Experiment",
                           c("(choose how prey were treated)" = "",
                             explore_processes)),
        shiny::checkboxGroupInput("fit_estimate", "Estimate",
                                  explore_parameters, c("a", "h"),
                                  inline = TRUE),
        shiny::actionButton("fit_go", "Fit", class = "btn-primary"),
        shiny::hr(),
        shiny::checkboxGroupInput("compare_rungs",
                                  "Compare with the fit of a and h",
                                  compare_choices, c("cv_a", "q")),
        shiny::actionButton("compare_go", "Compare models")
      ),
      shiny::mainPanel(
        width = 9,
        shiny::uiOutput("fit_status"),
        error_box("fit_message"),
        shiny::tableOutput("fit_table"),
        shiny::textOutput("fit_loglik"),
        shiny::plotOutput("fit_plot", height = "auto"),
        shiny::h4("Does the model fit?"),
        shiny::verbatimTextOutput("fit_check"),
        shiny::h4("R code"),
        shiny::verbatimTextOutput("fit_code"),
        shiny::uiOutput("report_status"),
        shiny::uiOutput("fit_report_button"),
        shiny::uiOutput("compare_heading"),
        shiny::uiOutput("compare_status"),
        error_box("compare_message"),
        shiny::tableOutput("compare_table"),
        shiny::verbatimTextOutput("compare_code")
      )
    )
  )
  design <- shiny::tabPanel(
    "Design", value = "design",
    shiny::sidebarLayout(
      shiny::sidebarPanel(
        width = 3,
        process_input("design_process"),
        shiny::textInput("design_H", "Densities", "2, 5, 10, 20, 40, 80"),
        shiny::textInput("design_replicates", "Replicates per density (one or more)",
                         "4, 12"),
        shiny::numericInput("design_T", "Duration T", 24, min = 0.01),
        shiny::fluidRow(
          shiny::column(6, shiny::numericInput("design_a", "a", 0.05, min = 0)),
          shiny::column(6, shiny::numericInput("design_h", "h", 0.5, min = 0)),
          shiny::column(6, shiny::numericInput("design_q", "q", 1, min = 0)),
          shiny::column(6, shiny::numericInput("design_k", "k", 1, min = 0)),
          shiny::column(6, shiny::numericInput("design_s", "s", 0, min = 0)),
          shiny::column(6, shiny::numericInput("design_cv_a", "cv_a", 0, min = 0)),
          shiny::column(6, shiny::numericInput("design_cv_h", "cv_h", 0, min = 0))
        ),
        shiny::checkboxGroupInput("design_estimate", "Estimate",
                                  explore_parameters, c("a", "h"),
                                  inline = TRUE),
        shiny::fluidRow(
          shiny::column(6, shiny::numericInput("design_nexp", "Experiments",
                                               50, min = 2, step = 1)),
          shiny::column(6, shiny::numericInput("design_seed", "Seed", 1,
                                               step = 1))
        ),
        shiny::actionButton("design_go", "Run", class = "btn-primary")
      ),
      shiny::mainPanel(
        width = 9,
        shiny::uiOutput("design_status"),
        error_box("design_message"),
        shiny::verbatimTextOutput("design_table"),
        shiny::plotOutput("design_plot", height = "330px"),
        shiny::h4("R code"),
        shiny::verbatimTextOutput("design_code")
      )
    )
  )
  shiny::navbarPage(
    "zarvek", id = "tab", model, fit, design,
    header = shiny::tagList(
      shiny::tags$style(shiny::HTML(paste(
        ".zarvek-message .alert { white-space: pre-wrap; }",
        ".zarvek-busy { margin: 0 0 10px; padding: 6px 10px; background: #fcf8e3;",
        " border: 1px solid #faebcc; border-radius: 4px; }",
        ".zarvek-busy-text { margin-left: 12px; }"
      ))),
      # Sliders wait 250 ms after the last move before Shiny hears of them;
      # the Model tab redraws in well under that, so a shorter wait makes
      # it follow the hand. (Runs before Shiny binds its inputs.)
      shiny::tags$script(shiny::HTML(paste0(
        "(function() { if (!window.Shiny || !Shiny.inputBindings) return;",
        " Shiny.inputBindings.getBindings().forEach(function(entry) {",
        " var binding = entry.binding, policy = binding.getRatePolicy;",
        " if (!policy) return;",
        " binding.getRatePolicy = function(el) {",
        " var p = policy.call(this, el);",
        " if (p && p.policy === 'debounce' && $(el).hasClass('js-range-slider'))",
        " p = {policy: 'debounce', delay: 60};",
        " return p; }; }); })();"
      )))
    )
  )
}

# A message box for the app, in the package's own words.
explore_alert <- function(text, type = "danger") {
  if (is.null(text) || !length(text)) return(NULL)
  shiny::div(class = paste0("alert alert-", type), role = "alert",
             paste(text, collapse = "\n"))
}

# Runs `expr`, returning its value with the warnings it gave, or the
# message of the error that stopped it.
explore_try <- function(expr) {
  warnings <- character(0)
  value <- withCallingHandlers(
    tryCatch(expr, error = function(e) structure(conditionMessage(e),
                                                 class = "explore_error")),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    }
  )
  if (inherits(value, "explore_error")) {
    return(list(value = NULL, error = unclass(value), warnings = warnings))
  }
  list(value = value, error = NULL, warnings = warnings)
}

explore_server <- function(examples) {
  function(input, output, session) {
    # Kept by name so that tests of the server can reach each tab's state.
    model <- model_server(input, output, session)
    fit <- fit_server(input, output, session, examples)
    design <- design_server(input, output, session)
    invisible(list(model = model, fit = fit, design = design))
  }
}

`%||%` <- function(x, y) if (is.null(x)) y else x

# ---- Model tab ---------------------------------------------------------

# The Model tab's laws are computed by a worker: the last view finished
# stays on the page while the next one is computed; one stopped (by Stop or
# its budget) shows the densities it had reached.
model_server <- function(input, output, session) {
  task <- explore_task(session, budget = 20)
  settings <- shiny::reactive({
    list(process = input$model_process,
         par = list(a = input$model_a, h = input$model_h, q = input$model_q,
                    k = input$model_k, s = input$model_s,
                    cv_a = input$model_cv_a, cv_h = input$model_cv_h %||% 0,
                    T = input$model_T),
         range = input$model_range, at = input$model_at)
  })
  shiny::observeEvent(settings(), {
    task$start("model_task", settings(), "Computing the exact laws")
  })
  shiny::observeEvent(input$model_stop, {
    task$stop("Stopped.")
  })
  explore_task_status(output, "model_status", task, "model_stop")
  shown <- shiny::reactiveVal(NULL)
  shiny::observe({
    s <- task$state
    if (identical(s$status, "done") || identical(s$status, "failed")) {
      shown(list(value = s$value, error = s$error))
    } else if (identical(s$status, "stopped")) {
      shown(list(value = stopped_model_view(settings(), s$partial, s$note),
                 error = NULL))
    }
  })
  view <- shiny::reactive({
    shiny::req(shown())
  })
  output$model_message <- shiny::renderUI({
    v <- view()
    explore_alert(c(v$error, v$value$note),
                  if (is.null(v$error)) "info" else "danger")
  })
  output$model_curve <- shiny::renderPlot({
    v <- view()$value
    shiny::req(v$curve)
    plot_model_curve(v)
  })
  output$model_law <- shiny::renderPlot({
    v <- view()$value
    shiny::req(v$law)
    plot_model_law(v)
  })
  output$model_summary <- shiny::renderText({
    v <- view()$value
    shiny::req(v$summary)
    v$summary
  })
  list(view = view, task = task)
}

# What a stopped Model tab shows: the curve over the densities its worker
# had reached, if any, and why it ends there.
stopped_model_view <- function(settings, curve, note) {
  reached <- if (is.null(curve)) "before the first densities were done" else
    sprintf("at H = %d", max(curve$H))
  list(process = explore_process(settings$process), curve = curve,
       at = settings$at, note = paste(note, sprintf("The curve ends %s.", reached)))
}

# The exact curve of a process over a range of densities and the law of
# the count at one of them. Laws are computed a few densities at a time in
# increasing order, and the curve stops at the last density reached when
# `budget` seconds have gone, so that a slow corner of parameter space
# still answers at once.
model_view <- function(process, par, range, at, budget = 2, points = 60L,
                       on_block = NULL) {
  call <- quote(explore())
  proc <- explore_process(process)
  par <- check_params(par, call)
  check_param(par$T, "T", call, rule = finite_duration)
  check_handling(par$h, par$s, call, par$cv_h %||% 0)
  range <- sort(round(range))
  at <- check_counts(at, "H", call)
  # Laws at a million prey are R's work, not a page's: with h = 0 their
  # range runs to millions of encounters.
  if (at > 1e4) {
    abort(paste("the Model tab draws the law at densities up to 10,000;",
                "beyond, use dfound() in R."), call)
  }
  H <- unique(round(exp(seq(log(max(1, range[1L])), log(range[2L]),
                            length.out = points))))
  H <- sort(unique(c(range[1L]:min(range[2L], range[1L] + 9L), H)))
  started <- proc.time()[["elapsed"]]
  rows <- list()
  done <- 0L
  while (done < length(H)) {
    next_H <- H[(done + 1L):min(length(H), done + 8L)]
    laws <- whole_laws(proc, next_H, par)
    rows[[length(rows) + 1L]] <- t(vapply(laws, law_figures, numeric(4)))
    done <- done + length(next_H)
    if (!is.null(on_block)) {
      on_block(data.frame(H = H[seq_len(done)], do.call(rbind, rows)))
    }
    if (proc.time()[["elapsed"]] - started > budget) break
  }
  curve <- data.frame(H = H[seq_len(done)], do.call(rbind, rows))
  law <- whole_laws(proc, at, par)[[1L]]
  figures <- law_figures(law)
  note <- if (done < length(H)) {
    sprintf(paste0("The exact laws with these settings take long beyond ",
                   "H = %d: the curve stops there."), curve$H[done])
  }
  list(process = proc, par = par, curve = curve, at = at,
       law = data.frame(x = seq_along(law) - 1L, p = law),
       figures = figures, note = note,
       summary = sprintf(paste0("At H = %d: mean %s, sd %s; 90%% of bouts ",
                                "find %d to %d."), at,
                         format(signif(figures[["mean"]], 4)),
                         format(signif(figures[["sd"]], 3)),
                         as.integer(figures[["q05"]]),
                         as.integer(figures[["q95"]])))
}

# Mean, standard deviation and the 5% and 95% quantiles of a count's law.
law_figures <- function(pmf) {
  law <- law_summary(pmf, c(0.05, 0.95))
  c(mean = law$mean, sd = sqrt(law$var), q05 = law$quantiles[[1L]],
    q95 = law$quantiles[[2L]])
}

plot_model_curve <- function(view) {
  curve <- view$curve
  graphics::plot(curve$H, curve$mean, type = "n",
                 ylim = c(0, max(curve$q95, curve$mean, 1)),
                 xlab = "Prey density H",
                 ylab = paste(upper_first(view$process$count_words), "per bout"),
                 main = view$process$label, font.main = 1)
  graphics::polygon(c(curve$H, rev(curve$H)), c(curve$q05, rev(curve$q95)),
                    col = grDevices::adjustcolor("steelblue", 0.25),
                    border = NA)
  graphics::lines(curve$H, curve$mean, lwd = 2, col = "steelblue4")
  graphics::abline(v = view$at, lty = 3, col = "grey40")
  graphics::legend("topleft", c("exact mean", "90% of single bouts"),
                   lwd = c(2, 8), bty = "n",
                   col = c("steelblue4", grDevices::adjustcolor("steelblue", 0.25)))
}

plot_model_law <- function(view) {
  law <- view$law
  shown <- law[law$p > 1e-4 * max(law$p) | law$x <= view$figures[["q95"]], ]
  graphics::plot(shown$x, shown$p, type = "h", lwd = 3, col = "steelblue4",
                 xlab = sprintf("%s in one bout at H = %d",
                                upper_first(view$process$count_words), view$at),
                 ylab = "Probability", ylim = c(0, max(shown$p)))
  graphics::abline(v = view$figures[["mean"]], lty = 2, col = "firebrick")
}

# ---- Fit tab -----------------------------------------------------------

# Reads an uploaded table of counts, in the package's words when it cannot.
read_counts <- function(path, name = basename(path)) {
  data <- tryCatch(
    utils::read.csv(path, stringsAsFactors = TRUE, check.names = TRUE),
    error = function(e) {
      abort(sprintf("could not read %s as a CSV file: %s", name,
                    conditionMessage(e)))
    },
    warning = function(w) {
      abort(sprintf("could not read %s as a CSV file: %s", name,
                    conditionMessage(w)))
    })
  if (!nrow(data) || ncol(data) < 2L) {
    header <- readLines(path, n = 1L, warn = FALSE)
    hint <- if (length(header) && grepl(";", header) && !grepl(",", header)) {
      " Its columns look separated by semicolons: save it as a CSV file with commas."
    } else ""
    abort(sprintf(paste0("%s holds no table of counts: it needs a header ",
                         "line and at least two columns (counts and ",
                         "densities).%s"), name, hint))
  }
  data
}

# The column that most likely holds `what`, by name, else the first
# numeric one not taken.
guess_column <- function(data, names, taken = character(0)) {
  cols <- setdiff(names(data), taken)
  hit <- cols[tolower(cols) %in% names]
  if (length(hit)) return(hit[1L])
  numeric <- cols[vapply(data[cols], is.numeric, logical(1))]
  if (length(numeric)) numeric[1L] else cols[1L]
}

# The examples' durations and experiments, set when one is chosen.
example_durations <- list(foraging_trials = 24, amphipods = 40)
example_processes <- list(foraging_trials = "parasite", amphipods = "depletion")

# The height of the fit's plot on the page: panels of three or more groups
# two to a row, each about 300 pixels high.
fit_plot_height <- function(r) {
  fit <- (r$value %||% r$partial)$fit
  n <- if (is.null(fit)) 1L else length(plot_curves(fit))
  if (n > 2L) 60 + 300 * ceiling(n / 2) else 380
}

# The R code of a fit chosen in the app, as a list of the lines that load
# the data (`data`) and those that fit and check it (`fit`).
fit_code <- function(source, count, density, group, duration, T, process,
                     estimate) {
  fit_line <- fit_call_code("fit", count, density, group, duration, T,
                            process, estimate)
  list(data = c("library(zarvek)", source),
       fit = c(fit_line, "summary(fit)", "check_fit(fit, seed = 1)", "plot(fit)"))
}

# The line that assigns to `to` the fit the app's choices make.
fit_call_code <- function(to, count, density, group, duration, T, process,
                          estimate) {
  # Column names go into the code quoted, so that any name parses and none
  # is evaluated.
  name <- function(x) deparse1(as.name(x), backtick = TRUE)
  rhs <- if (identical(group, "")) name(density) else
    paste(name(density), "|", name(group))
  T_code <- if (identical(duration, "")) format(T) else
    sprintf("data[[%s]]", deparse(duration))
  args <- c(sprintf("%s ~ %s", name(count), rhs), "data = data",
            sprintf("T = %s", T_code),
            sprintf("process = %s", process_code(process)),
            sprintf("estimate = %s", deparse1(estimate)))
  opening <- sprintf("%s <- fit_functional_response(", to)
  paste0(opening, paste(args, collapse = paste0(",\n", strrep(" ", nchar(opening)))),
         ")")
}

# Fits as the code says, so that the app shows what the code would.
fit_from_code <- function(code, data) {
  env <- new.env(parent = asNamespace("zarvek"))
  env$data <- data
  eval(parse(text = code$fit[1L], keep.source = FALSE)[[1L]], env)
}

# The fit the page asks for: its code and data, or the refusal that stops
# it before any work is done (`refused`, in explore_try()'s form), and the
# choices the code was made from (`choices`), for the comparison of models.
fit_request <- function(input, d, estimate = input$fit_estimate) {
  if (!is.null(d$error)) return(list(refused = d))
  # What the browser sends is only trusted once checked: the code the
  # worker evaluates is built from names of the data's columns, quoted
  # strings and numbers alone.
  column <- function(x) if (is.character(x) && length(x) == 1L) x else ""
  chosen <- c(count = column(input$fit_count),
              density = column(input$fit_density),
              group = column(input$fit_group),
              duration = column(input$fit_duration))
  T <- if (is.numeric(input$fit_T) && length(input$fit_T) == 1L) input$fit_T else NA
  chose <- !identical(input$fit_process, "")
  process <- unname(explore_processes[match(input$fit_process, explore_processes)])
  estimate <- intersect(as.character(unlist(estimate)), explore_parameters)
  choices <- list(source = d$source, chosen = chosen, T = T,
                  process = if (is.na(process)) "parasite" else process)
  code <- fit_code(d$source, chosen[["count"]], chosen[["density"]],
                   chosen[["group"]], chosen[["duration"]], T,
                   choices$process, estimate)
  checked <- explore_try({
    if (!chose) {
      abort(paste("choose the experiment: whether prey stayed findable, were",
                  "replaced or were removed as eaten."))
    }
    if (!length(estimate)) {
      abort("tick at least one parameter to estimate.")
    }
    if (!nzchar(chosen[["count"]]) || !nzchar(chosen[["density"]])) {
      abort("choose the columns of counts and of densities.")
    }
    missing <- setdiff(chosen[nzchar(chosen)], names(d$value))
    if (length(missing)) {
      abort(sprintf("the data have no column `%s`.", missing[1L]))
    }
  })
  refused <- if (!is.null(checked$error)) {
    c(checked, list(code = code, data = d$value))
  }
  list(code = code, data = d$value, refused = refused, choices = choices)
}

# ---- Comparing models on the Fit tab -------------------------------------

# The rungs of the model ladder that the Fit tab compares, each with the
# fit of a and h: what each estimates, and for depletion whether q acts on
# the prey left (the current density) or on the initial density.
compare_rungs <- list(
  cv_a = list(label = "+ cv_a", estimate = c("a", "h", "cv_a"), initial = FALSE),
  cv_h = list(label = "+ cv_h", estimate = c("a", "h", "cv_h"), initial = FALSE),
  q = list(label = "+ q", estimate = c("a", "h", "q"), initial = FALSE),
  q_cv_a = list(label = "+ q + cv_a", estimate = c("a", "h", "q", "cv_a"),
                initial = FALSE),
  q_initial = list(label = "+ q on the initial density",
                   estimate = c("a", "h", "q"), initial = TRUE),
  q_cv_a_initial = list(label = "+ q + cv_a, q on the initial density",
                        estimate = c("a", "h", "q", "cv_a"), initial = TRUE)
)

compare_choices <- stats::setNames(names(compare_rungs),
                                   vapply(compare_rungs, `[[`, "", "label"))

# The comparison the page asks for: the code that fits a and h and each
# rung ticked, as one line per fit (`fits`) and the lines that compare them
# (`compare`), and what each row of the table is (`rows`: its label, the
# fit's variable and that of the fit of a and h it is tested against).
compare_code <- function(choices, rungs) {
  chosen <- choices$chosen
  process <- choices$process
  # Depletion has two forms of q; a and h alone fit the same under both, so
  # each rung is tested against a and h fitted under its own form.
  form <- switch(process, depletion = "current", depletion_initial = "initial",
                 NA_character_)
  base <- fit_call_code("fit_ah", chosen[["count"]], chosen[["density"]],
                        chosen[["group"]], chosen[["duration"]], choices$T,
                        process, c("a", "h"))
  rows <- list(list(label = "a, h", fit = "fit_ah", base = NA_character_))
  fits <- base
  bases <- "fit_ah"
  for (rung in rungs) {
    r <- compare_rungs[[rung]]
    rung_form <- if (is.na(form) || !"q" %in% r$estimate) form else
      if (r$initial) "initial" else "current"
    against <- if (identical(rung_form, form)) "fit_ah" else
      paste0("fit_ah_", rung_form)
    if (!against %in% bases) {
      fits <- c(fits, sprintf("%s <- update(fit_ah, process = %s)", against,
                              if (rung_form == "initial") 'depletion("initial")'
                              else '"depletion"'))
      bases <- c(bases, against)
    }
    label <- r$label
    if (!is.na(form) && "q" %in% r$estimate && !r$initial) {
      label <- paste(label, "on the current density")
    }
    name <- paste0("fit_", rung)
    fits <- c(fits, sprintf("%s <- update(%s, estimate = %s)", name, against,
                            deparse1(r$estimate)))
    rows[[length(rows) + 1L]] <- list(label = label, fit = name, base = against)
  }
  shown <- vapply(rows, `[[`, "", "fit")
  tests <- vapply(rows[-1L], function(r) sprintf("anova(%s, %s)", r$base, r$fit),
                  character(1))
  list(data = c("library(zarvek)", choices$source), fits = fits,
       compare = c(sprintf("AIC(%s)", paste(shown, collapse = ", ")), tests),
       rows = rows)
}

# The comparison the page asks for, or the refusal that stops it first.
compare_request <- function(input, d) {
  request <- fit_request(input, d, estimate = c("a", "h"))
  rungs <- intersect(as.character(unlist(input$compare_rungs)),
                     names(compare_rungs))
  if (is.null(request$choices)) return(list(refused = request$refused))
  code <- compare_code(request$choices, rungs)
  if (!is.null(request$refused)) {
    return(list(code = code, refused = c(request$refused[c("value", "error", "warnings")],
                                         list(code = code))))
  }
  checked <- explore_try({
    if (!length(rungs)) {
      abort("tick at least one model to compare with the fit of a and h.")
    }
    initial <- vapply(compare_rungs[rungs], `[[`, logical(1), "initial")
    if (any(initial) && !request$choices$process %in%
        c("depletion", "depletion_initial")) {
      abort(paste("q on the initial density is a form of depletion:",
                  "choose a depletion experiment to compare it."))
    }
  })
  list(code = code, data = request$data,
       refused = if (!is.null(checked$error)) c(checked, list(code = code)))
}

# Fits each model of the comparison as its code says, one line at a time,
# leaving the table of those done for the page; a model the package refuses
# is a row that says why, and the others go on.
compare_task <- function(code, data, partial = NULL) {
  out <- explore_try({
    env <- new.env(parent = asNamespace("zarvek"))
    env$data <- data
    refused <- list()
    warned <- character(0)
    for (i in seq_along(code$fits)) {
      line <- code$fits[[i]]
      target <- sub(" <- .*", "", line)
      # A model updated from one the package refused is refused with it.
      from <- regmatches(line, regexec("update\\(([A-Za-z_]+)", line))[[1L]][2L]
      if (!is.na(from) && !is.null(refused[[from]])) {
        refused[[target]] <- refused[[from]]
      } else {
        withCallingHandlers(
          tryCatch(assign(target, eval(parse(text = line, keep.source = FALSE)[[1L]][[3L]],
                                       env), envir = env),
                   zarvek_error = function(e) {
                     refused[[target]] <<- conditionMessage(e)
                   }),
          warning = function(w) {
            warned <<- c(warned, paste0(target, ": ", conditionMessage(w)))
            invokeRestart("muffleWarning")
          })
      }
      explore_partial(partial, compare_table(env, code$rows, refused),
                      sprintf("%d of %d fits", i, length(code$fits)))
    }
    list(table = compare_table(env, code$rows, refused), warnings = warned)
  })
  if (!is.null(out$value)) {
    out$warnings <- c(out$value$warnings, out$warnings)
    out$value <- out$value$table
  }
  out
}

# One row per model: its parameters, log-likelihood and AIC, and the test
# against the fit of a and h that anova() gives (the score test for a
# spread added alone, otherwise the likelihood ratio), from the fits done
# so far in `env`.
compare_table <- function(env, rows, refused = list()) {
  out <- lapply(rows, function(r) {
    fit <- env[[r$fit]]
    base <- if (!is.na(r$base)) env[[r$base]]
    why <- refused[[r$fit]] %||% if (!is.na(r$base)) refused[[r$base]]
    row <- data.frame(model = r$label, parameters = NA_integer_,
                      logLik = NA_real_, AIC = NA_real_,
                      test = if (is.null(why)) "" else paste("refused:", why))
    if (is.null(fit)) return(row)
    row$parameters <- length(coef(fit))
    row$logLik <- as.numeric(logLik(fit))
    row$AIC <- stats::AIC(fit)
    if (!is.null(base)) {
      row$test <- tryCatch({
        test <- anova(base, fit)
        if (is.finite(test$Rao[2L] %||% NA)) {
          sprintf("score z %.2f, p %s", test$Rao[2L],
                  format_p(test[["Pr(>Chisq)"]][2L]))
        } else {
          sprintf("chi-squared %.2f on %d df, p %s", test$Chisq[2L],
                  as.integer(test$Df[2L]), format_p(test[["Pr(>Chisq)"]][2L]))
        }
      }, zarvek_error = function(e) conditionMessage(e))
    }
    row
  })
  table <- do.call(rbind, out)
  table$dAIC <- if (all(is.na(table$AIC))) NA_real_ else
    table$AIC - min(table$AIC, na.rm = TRUE)
  table[c("model", "parameters", "logLik", "AIC", "dAIC", "test")]
}

format_p <- function(p) {
  if (is.na(p)) return("NA")
  if (p < 1e-4) "< 0.0001" else paste("=", format(signif(p, 2)))
}

fit_server <- function(input, output, session, examples) {
  dataset <- shiny::reactive({
    if (identical(input$fit_source, "upload")) {
      file <- input$fit_file
      shiny::req(file)
      out <- explore_try(read_counts(file$datapath, file$name))
      out$source <- sprintf("data <- read.csv(%s)", deparse(file$name))
      out
    } else {
      name <- input$fit_example
      shiny::req(name)
      data <- examples[[name]]
      list(value = data, error = NULL, warnings = character(0),
           source = if (name %in% c("foraging_trials", "amphipods"))
             sprintf("data <- %s", name) else
               sprintf("data <- %s  # the data given to explore()", name))
    }
  })
  output$fit_columns <- shiny::renderUI({
    data <- dataset()$value
    shiny::req(data)
    cols <- names(data)
    count <- guess_column(data, c("found", "eaten", "killed", "count",
                                  "consumed", "parasitised", "ne"))
    density <- guess_column(data, c("h", "density", "prey", "n0", "n"),
                            count)
    duration <- cols[tolower(cols) %in% c("t", "time", "duration", "hours")]
    factors <- cols[!vapply(data, is.numeric, logical(1))]
    # An example comes with its duration; for a file of one's own the
    # duration typed stays as it was.
    typed <- shiny::isolate(input$fit_T)
    T <- if (identical(input$fit_source, "example")) {
      example_durations[[input$fit_example]] %||% typed %||% 24
    } else if (is.numeric(typed) && length(typed) == 1L && !is.na(typed)) {
      typed
    } else 24
    shiny::tagList(
      shiny::selectInput("fit_count", "Counts", cols, count),
      shiny::selectInput("fit_density", "Densities", cols, density),
      shiny::selectInput("fit_group", "Groups",
                         c("(none)" = "", cols), if (length(factors)) factors[1L] else ""),
      shiny::selectInput("fit_duration", "Durations",
                         c("(one duration)" = "", cols),
                         if (length(duration)) duration[1L] else ""),
      shiny::conditionalPanel(
        "input.fit_duration == ''",
        shiny::numericInput("fit_T", "Duration T of every bout", T, min = 0.01)
      )
    )
  })
  task <- explore_task(session, budget = 600)
  report <- explore_task(session, budget = 600)
  # The run the page shows: its code and data, and a refusal met before
  # any work was sent to the worker.
  run <- shiny::reactiveValues(code = NULL, data = NULL, refused = NULL)
  shiny::observeEvent(input$fit_go, {
    out <- fit_request(input, dataset())
    run$code <- out$code
    run$data <- out$data
    run$refused <- out$refused
    report$reset()
    if (is.null(out$refused)) {
      task$start("fit_task", list(code = out$code, data = out$data), "Fitting")
    } else {
      task$stop()
    }
  })
  # A new file or example clears what was shown of the last one, and an
  # example sets its own experiment; a file of one's own is chosen for.
  shiny::observeEvent(dataset(), {
    task$reset()
    report$reset()
    run$code <- run$data <- run$refused <- NULL
    example <- identical(input$fit_source, "example")
    shiny::updateSelectInput(session, "fit_process", selected = if (example) {
      example_processes[[input$fit_example]] %||% ""
    } else "")
  })
  shiny::observeEvent(input$fit_stop, {
    task$stop(paste("Stopped."))
  })
  shiny::observeEvent(input$report_stop, {
    report$stop("The report was stopped.")
  })
  explore_task_status(output, "fit_status", task, "fit_stop")
  explore_task_status(output, "report_status", report, "report_stop")
  # Once a fit is done, its report is made in the background, ready to
  # download.
  shiny::observeEvent(task$state$runs, {
    if (identical(task$state$status, "done")) {
      report$start("report_task", list(code = run$code, data = run$data),
                   "Making the report")
    }
  })
  result <- shiny::reactive({
    if (!is.null(run$refused)) return(run$refused)
    s <- task$state
    shiny::req(run$code)
    out <- list(value = NULL, error = s$error, warnings = s$warnings,
                code = run$code, data = run$data, note = s$note)
    if (identical(s$status, "done")) out$value <- s$value
    if (identical(s$status, "stopped")) out$partial <- s$partial
    out
  })
  # What there is to show: the finished run's fit, summary and check, or
  # what a stopped run had finished.
  fitted_value <- shiny::reactive({
    r <- result()
    out <- r$value %||% r$partial
    shiny::req(out$fit)
    out
  })
  output$fit_message <- shiny::renderUI({
    d <- dataset()
    if (!is.null(d$error)) return(explore_alert(d$error))
    r <- result()
    stopped <- if (!is.null(r$note)) {
      paste(r$note, if (is.null(r$partial$fit)) "Nothing was finished." else
        if (is.null(r$partial$summary)) paste(
          "The table shows the estimates and their standard errors, without",
          "profile intervals; the check and the plot were not made.") else
          "The check and the plot were not made.")
    }
    shiny::tagList(explore_alert(r$error),
                   explore_alert(stopped, "info"),
                   explore_alert(r$warnings, "warning"))
  })
  output$fit_table <- shiny::renderTable({
    value <- fitted_value()
    coefs <- if (!is.null(value$summary)) value$summary$coefficients else
      data.frame(Estimate = coef(value$fit),
                 `Std. Error` = sqrt(diag(vcov(value$fit))), check.names = FALSE)
    shown <- lapply(coefs, function(x) {
      if (is.numeric(x)) ifelse(is.na(x), "", format(signif(x, 4))) else x
    })
    data.frame(coefficient = rownames(coefs), shown, check.names = FALSE)
  })
  output$fit_loglik <- shiny::renderText({
    s <- fitted_value()$summary
    shiny::req(s)
    printed <- utils::capture.output(print(s))
    paste(sprintf("Log-likelihood %.2f, AIC %.2f, %d bouts.", s$loglik, s$aic,
                  as.integer(s$nobs)),
          printed[startsWith(printed, "Convergence:")][1L])
  })
  output$fit_plot <- shiny::renderPlot({
    value <- fitted_value()
    # Only a finished run has the plot's curves in its fit.
    shiny::req(value$check)
    plot(value$fit)
  }, height = function() fit_plot_height(result()))
  output$fit_check <- shiny::renderPrint({
    shiny::req(fitted_value()$check)
    print(fitted_value()$check)
  })
  output$fit_code <- shiny::renderText({
    code <- result()$code
    shiny::req(code)
    paste(c(code$data, code$fit), collapse = "\n")
  })
  output$fit_report_button <- shiny::renderUI({
    shiny::req(identical(report$state$status, "done"))
    shiny::downloadButton("fit_report", "Download report")
  })
  output$fit_report <- shiny::downloadHandler(
    filename = "zarvek-fit.html",
    content = function(file) {
      made <- report$state$value
      shiny::req(is.character(made), file.exists(made))
      file.copy(made, file, overwrite = TRUE)
    }
  )
  compare <- compare_server(input, output, session, dataset)
  list(dataset = dataset, result = result, task = task, report = report,
       compare = compare)
}

# The Fit tab's comparison of models: the rungs ticked, fitted in a worker
# of their own beside the fit, with a table of AIC and likelihood-ratio
# tests and the code that gives it.
compare_server <- function(input, output, session, dataset) {
  task <- explore_task(session, budget = 1200)
  run <- shiny::reactiveValues(code = NULL, refused = NULL)
  shiny::observeEvent(input$compare_go, {
    out <- compare_request(input, dataset())
    run$code <- out$code
    run$refused <- out$refused
    if (is.null(out$refused)) {
      task$start("compare_task", list(code = out$code, data = out$data),
                 "Fitting the models")
    } else {
      task$stop()
    }
  })
  shiny::observeEvent(dataset(), {
    task$reset()
    run$code <- run$refused <- NULL
  })
  shiny::observeEvent(input$compare_stop, {
    task$stop("Stopped.")
  })
  explore_task_status(output, "compare_status", task, "compare_stop")
  result <- shiny::reactive({
    if (!is.null(run$refused)) return(run$refused)
    shiny::req(run$code)
    s <- task$state
    list(value = if (identical(s$status, "done")) s$value else
      if (identical(s$status, "stopped")) s$partial,
      error = s$error, warnings = s$warnings, note = s$note,
      code = run$code)
  })
  output$compare_heading <- shiny::renderUI({
    shiny::req(run$code)
    shiny::h4("Compare models")
  })
  output$compare_message <- shiny::renderUI({
    r <- result()
    notes <- c(r$note, if (!is.null(r$value)) paste(
      "Each model is tested against the fit of a and h as anova() tests it:",
      "a model that adds cv_a or cv_h alone by the one-sided score test of",
      "that spread held at 0 (z); the others by their likelihood ratio, which",
      "for a spread with q refers to the 50:50 mixture of chi-squared",
      "distributions its edge of range calls for. The two forms of q are not",
      "nested in each other, nor are cv_a and cv_h: compare them by AIC."))
    shiny::tagList(explore_alert(r$error), explore_alert(notes, "info"),
                   explore_alert(unique(r$warnings), "warning"))
  })
  output$compare_table <- shiny::renderTable({
    table <- result()$value
    shiny::req(table)
    table$parameters <- as.character(table$parameters)
    for (column in c("logLik", "AIC", "dAIC")) {
      table[[column]] <- ifelse(is.na(table[[column]]), "",
                                sprintf("%.2f", table[[column]]))
    }
    names(table) <- c("Model", "Parameters", "Log-likelihood", "AIC",
                      "\u0394AIC", "Test against a, h")
    table
  })
  output$compare_code <- shiny::renderText({
    code <- result()$code
    shiny::req(code)
    paste(c(code$data, code$fits, code$compare), collapse = "\n")
  })
  list(result = result, task = task)
}

# Renders the HTML report of a fit: the code, and the code run again on the
# same data, so the report's numbers are the code's.
fit_report <- function(code, data, file) {
  if (!requireNamespace("rmarkdown", quietly = TRUE)) {
    abort("the report needs the rmarkdown package: install.packages(\"rmarkdown\").")
  }
  dir <- tempfile("zarvek-report")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  template <- system.file("explore", "report.Rmd", package = "zarvek",
                          mustWork = TRUE)
  file.copy(template, file.path(dir, "report.Rmd"))
  out <- rmarkdown::render(
    file.path(dir, "report.Rmd"), output_dir = dir, quiet = TRUE,
    params = list(data = data, source = code$data, code = code$fit),
    envir = new.env(parent = globalenv())
  )
  file.copy(out, file, overwrite = TRUE)
}

# ---- Design tab --------------------------------------------------------

# Numbers typed as "2, 5, 10".
parse_numbers <- function(text, what) {
  values <- suppressWarnings(as.numeric(strsplit(trimws(text %||% ""),
                                                 "[,; ]+")[[1L]]))
  if (!length(values) || anyNA(values)) {
    abort(sprintf("%s must be numbers separated by commas, such as 2, 5, 10.",
                  what))
  }
  values
}

design_code <- function(settings) {
  num <- function(x) {
    if (length(x) == 1L) format(x) else
      sprintf("c(%s)", paste(format(x, trim = TRUE), collapse = ", "))
  }
  args <- c(sprintf("H = %s", num(settings$H)),
            sprintf("replicates = %s", num(settings$replicates)),
            sprintf("%s = %s", c("a", "h", "q", "k", "s", "cv_a", "cv_h", "T"),
                    vapply(settings[c("a", "h", "q", "k", "s", "cv_a", "cv_h", "T")],
                           num, character(1))),
            sprintf("process = %s", process_code(settings$process)),
            sprintf("estimate = %s", deparse1(settings$estimate)),
            sprintf("nexp = %s", num(settings$nexp)))
  c("library(zarvek)", sprintf("set.seed(%s)", num(settings$seed)),
    paste0("design <- design_power(",
           paste(args, collapse = ",\n                       "), ")"),
    "design", "plot(design)")
}

design_settings <- function(input) {
  list(H = parse_numbers(input$design_H, "Densities"),
       replicates = parse_numbers(input$design_replicates, "Replicates"),
       a = input$design_a, h = input$design_h, q = input$design_q,
       k = input$design_k, s = input$design_s, cv_a = input$design_cv_a,
       cv_h = input$design_cv_h %||% 0,
       T = input$design_T, process = input$design_process,
       estimate = as.character(input$design_estimate),
       nexp = input$design_nexp, seed = input$design_seed)
}

# A design study from the Design tab's settings, as design_power() would
# make it (settings already read by design_settings()).
design_settings_study <- function(settings) {
  if (!is.numeric(settings$seed) || length(settings$seed) != 1L ||
      !is.finite(settings$seed)) {
    abort("the seed must be a whole number.")
  }
  design_study(settings$H, settings$replicates, settings$a, settings$h,
               settings$q, settings$k, settings$s, settings$cv_a, settings$T,
               explore_process(settings$process), settings$estimate, list(),
               settings$nexp, 0.95, quote(design_power()), settings$cv_h %||% 0)
}

# The Design tab runs its study in a worker; Stop (or the budget) keeps the
# experiments done and summarises the designs that have at least two.
design_server <- function(input, output, session) {
  task <- explore_task(session, budget = 1800)
  state <- shiny::reactiveValues(running = FALSE, result = NULL, error = NULL,
                                 note = NULL, code = NULL, study = NULL)
  shiny::observeEvent(input$design_go, {
    state$result <- state$note <- state$code <- NULL
    made <- explore_try({
      settings <- design_settings(input)
      list(settings = settings, study = design_settings_study(settings))
    })
    state$error <- made$error
    if (!is.null(made$error)) {
      task$stop()
      return()
    }
    state$study <- made$value$study
    state$code <- design_code(made$value$settings)
    task$start("design_task", list(settings = made$value$settings),
               "Simulating and fitting experiments")
  })
  shiny::observeEvent(input$design_cancel, {
    task$stop("Stopped.")
  })
  explore_task_status(output, "design_status", task, "design_cancel")
  shiny::observe({
    s <- task$state
    state$running <- identical(s$status, "running")
    shiny::isolate({
      if (identical(s$status, "done")) {
        state$result <- s$value
      } else if (identical(s$status, "failed")) {
        state$error <- s$error
      } else if (identical(s$status, "stopped") && !is.null(state$study)) {
        done <- length(s$partial)
        state$note <- design_stopped_note(s$note, done, state$study)
        state$result <- if (done) state$study$finish(s$partial)
      }
    })
  })
  output$design_message <- shiny::renderUI({
    shiny::tagList(explore_alert(state$error),
                   explore_alert(state$note, "info"))
  })
  output$design_table <- shiny::renderPrint({
    shiny::req(state$result)
    print(state$result)
  })
  output$design_plot <- shiny::renderPlot({
    shiny::req(state$result)
    plot(state$result)
  })
  output$design_code <- shiny::renderText({
    shiny::req(state$code)
    paste(state$code, collapse = "\n")
  })
  list(state = state, task = task)
}

# Says how far a stopped design study got, counting experiments per design
# as the Experiments field does.
design_stopped_note <- function(note, done, study) {
  designs <- study$njobs %/% study$nexp
  each <- pmin(pmax(done - (seq_len(designs) - 1L) * study$nexp, 0), study$nexp)
  paste0(note, sprintf(" Experiments done of the %d asked for each design: %s.",
                       study$nexp, paste(each, collapse = ", ")),
         if (any(each >= 2)) " The table summarises the designs with at least two." else "")
}

