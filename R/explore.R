#' Explore functional responses in the browser
#'
#' `explore()` opens an app in the web browser with three tabs: **Model**
#' shows the exact mean curve of a process, the band that holds 90% of
#' single bouts, and the exact distribution of counts at one density, as the
#' parameters move; **Fit** fits [fit_functional_response()] to a CSV file
#' of one's own (or an example data set), shows the estimates with their
#' profile intervals, the fitted curve, [check_fit()]'s verdict and the R
#' code that reproduces the fit, and downloads all of it as an HTML report;
#' **Design** runs [design_power()] on a planned experiment, with a progress
#' bar and a button that stops it.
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
#' @details The app needs the shiny package, and its report rmarkdown with
#'   pandoc. Everything it computes comes from the package's own functions
#'   with the inputs shown, so the code it prints gives the same numbers in
#'   a script: the Design tab's study equals `set.seed(seed)` followed by
#'   the `design_power()` call it shows.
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

explore_parameters <- c("a", "h", "q", "k", "s", "cv_a")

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
        ns_slider("model_s", "Spread s of handling times (log scale)", 0, 1,
                  0, 0.05),
        ns_slider("model_cv_a", "Variation cv_a of a among bouts", 0, 2, 0,
                  0.05),
        shiny::numericInput("model_T", "Duration T", 24, min = 0.01),
        shiny::sliderInput("model_range", "Densities", min = 1, max = 300,
                           value = c(1, 100), step = 1, ticks = FALSE),
        shiny::numericInput("model_at", "Counts at density", 20, min = 1,
                            step = 1)
      ),
      shiny::mainPanel(
        width = 9,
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
        process_input("fit_process"),
        shiny::checkboxGroupInput("fit_estimate", "Estimate",
                                  explore_parameters, c("a", "h"),
                                  inline = TRUE),
        shiny::actionButton("fit_go", "Fit", class = "btn-primary")
      ),
      shiny::mainPanel(
        width = 9,
        error_box("fit_message"),
        shiny::tableOutput("fit_table"),
        shiny::textOutput("fit_loglik"),
        shiny::plotOutput("fit_plot", height = "380px"),
        shiny::h4("Does the model fit?"),
        shiny::verbatimTextOutput("fit_check"),
        shiny::h4("R code"),
        shiny::verbatimTextOutput("fit_code"),
        shiny::downloadButton("fit_report", "Download report")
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
          shiny::column(6, shiny::numericInput("design_cv_a", "cv_a", 0, min = 0))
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
        shiny::actionButton("design_go", "Run", class = "btn-primary"),
        shiny::actionButton("design_cancel", "Stop")
      ),
      shiny::mainPanel(
        width = 9,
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
      shiny::tags$style(shiny::HTML(
        ".zarvek-message .alert { white-space: pre-wrap; }"
      )),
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

model_server <- function(input, output, session) {
  view <- shiny::reactive({
    explore_try(model_view(
      input$model_process,
      list(a = input$model_a, h = input$model_h, q = input$model_q,
           k = input$model_k, s = input$model_s, cv_a = input$model_cv_a,
           T = input$model_T),
      input$model_range, input$model_at
    ))
  })
  output$model_message <- shiny::renderUI({
    v <- view()
    explore_alert(c(v$error, v$value$note),
                  if (is.null(v$error)) "info" else "danger")
  })
  output$model_curve <- shiny::renderPlot({
    v <- view()$value
    shiny::req(v)
    plot_model_curve(v)
  })
  output$model_law <- shiny::renderPlot({
    v <- view()$value
    shiny::req(v)
    plot_model_law(v)
  })
  output$model_summary <- shiny::renderText({
    v <- view()$value
    shiny::req(v)
    v$summary
  })
  list(view = view)
}

# The exact curve of a process over a range of densities and the law of
# the count at one of them. Laws are computed a few densities at a time in
# increasing order, and the curve stops at the last density reached when
# `budget` seconds have gone, so that a slow corner of parameter space
# still answers at once.
model_view <- function(process, par, range, at, budget = 2, points = 60L) {
  call <- quote(explore())
  proc <- explore_process(process)
  par <- check_params(par, call)
  check_param(par$T, "T", call, rule = finite_duration)
  check_handling(par$h, par$s, call)
  range <- sort(round(range))
  at <- check_counts(at, "H", call)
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
                 xlab = "Prey density H", ylab = "Items found per bout",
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
                 xlab = sprintf("Items found in one bout at H = %d", view$at),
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
    abort(sprintf(paste0("%s holds no table of counts: it needs a header ",
                         "line and at least two columns (counts and ",
                         "densities)."), name))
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

# The R code of a fit chosen in the app, as a list of the lines that load
# the data (`data`) and those that fit and check it (`fit`).
fit_code <- function(source, count, density, group, duration, T, process,
                     estimate) {
  rhs <- if (identical(group, "")) density else paste(density, "|", group)
  T_code <- if (identical(duration, "")) format(T) else
    sprintf("data$%s", duration)
  args <- c(sprintf("%s ~ %s", count, rhs), "data = data",
            sprintf("T = %s", T_code),
            sprintf("process = %s", process_code(process)),
            sprintf("estimate = %s", deparse1(estimate)))
  fit_line <- paste0("fit <- fit_functional_response(",
                     paste(args, collapse = ",\n                               "),
                     ")")
  list(data = c("library(zarvek)", source),
       fit = c(fit_line, "summary(fit)", "check_fit(fit)", "plot(fit)"))
}

# Fits as the code says, so that the app shows what the code would.
fit_from_code <- function(code, data) {
  env <- new.env(parent = asNamespace("zarvek"))
  env$data <- data
  eval(parse(text = code$fit[1L], keep.source = FALSE)[[1L]], env)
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
        shiny::numericInput("fit_T", "Duration T of every bout",
                            if (identical(input$fit_example, "amphipods") &&
                                identical(input$fit_source, "example")) 40 else 24,
                            min = 0.01)
      )
    )
  })
  result <- shiny::eventReactive(input$fit_go, {
    d <- dataset()
    if (!is.null(d$error)) return(d)
    # What the browser sends is only trusted once checked: the code below is
    # evaluated, so it is built from names of the data's columns, quoted
    # strings and numbers alone.
    column <- function(x) if (is.character(x) && length(x) == 1L) x else ""
    chosen <- c(count = column(input$fit_count),
                density = column(input$fit_density),
                group = column(input$fit_group),
                duration = column(input$fit_duration))
    T <- if (is.numeric(input$fit_T) && length(input$fit_T) == 1L) input$fit_T else NA
    process <- explore_processes[match(input$fit_process, explore_processes)]
    estimate <- intersect(as.character(unlist(input$fit_estimate)),
                          explore_parameters)
    code <- fit_code(d$source, chosen[["count"]], chosen[["density"]],
                     chosen[["group"]], chosen[["duration"]], T,
                     if (is.na(process)) "parasite" else process, estimate)
    out <- explore_try({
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
      fit <- fit_from_code(code, d$value)
      list(fit = fit, summary = summary(fit), check = check_fit(fit))
    })
    out$code <- code
    out$data <- d$value
    out
  })
  fitted_value <- shiny::reactive({
    r <- result()
    shiny::req(r$value)
    r$value
  })
  output$fit_message <- shiny::renderUI({
    d <- dataset()
    if (!is.null(d$error)) return(explore_alert(d$error))
    r <- result()
    shiny::tagList(explore_alert(r$error),
                   explore_alert(r$warnings, "warning"))
  })
  output$fit_table <- shiny::renderTable({
    coefs <- fitted_value()$summary$coefficients
    shown <- lapply(coefs, function(x) {
      if (is.numeric(x)) ifelse(is.na(x), "", format(signif(x, 4))) else x
    })
    data.frame(coefficient = rownames(coefs), shown, check.names = FALSE)
  })
  output$fit_loglik <- shiny::renderText({
    s <- fitted_value()$summary
    sprintf("Log-likelihood %.2f, AIC %.2f, %d bouts.", s$loglik, s$aic,
            as.integer(s$nobs))
  })
  output$fit_plot <- shiny::renderPlot(plot(fitted_value()$fit))
  output$fit_check <- shiny::renderPrint(print(fitted_value()$check))
  output$fit_code <- shiny::renderText({
    code <- result()$code
    shiny::req(code)
    paste(c(code$data, code$fit), collapse = "\n")
  })
  output$fit_report <- shiny::downloadHandler(
    filename = "zarvek-fit.html",
    content = function(file) {
      r <- result()
      shiny::req(r$value)
      fit_report(r$code, r$data, file)
    }
  )
  list(dataset = dataset, result = result)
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
            sprintf("%s = %s", c("a", "h", "q", "k", "s", "cv_a", "T"),
                    vapply(settings[c("a", "h", "q", "k", "s", "cv_a", "T")],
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
       T = input$design_T, process = input$design_process,
       estimate = as.character(input$design_estimate),
       nexp = input$design_nexp, seed = input$design_seed)
}

design_server <- function(input, output, session) {
  state <- shiny::reactiveValues(running = FALSE, result = NULL, error = NULL,
                                 note = NULL, code = NULL)
  run <- new.env()
  stop_run <- function(note = NULL) {
    if (!is.null(run$progress)) run$progress$close()
    run$progress <- NULL
    state$running <- FALSE
    state$note <- note
  }
  shiny::observeEvent(input$design_go, {
    if (shiny::isolate(state$running)) stop_run()
    state$result <- NULL
    state$note <- NULL
    made <- explore_try({
      settings <- design_settings(input)
      if (!is.numeric(settings$seed) || length(settings$seed) != 1L ||
          !is.finite(settings$seed)) {
        abort("the seed must be a whole number.")
      }
      study <- design_study(settings$H, settings$replicates, settings$a,
                            settings$h, settings$q, settings$k, settings$s,
                            settings$cv_a, settings$T,
                            explore_process(settings$process),
                            settings$estimate, list(), settings$nexp, 0.95,
                            quote(design_power()))
      list(settings = settings, study = study)
    })
    state$error <- made$error
    if (!is.null(made$error)) return()
    run$study <- made$value$study
    run$results <- vector("list", run$study$njobs)
    run$done <- 0L
    run$seed <- with_generator(NULL, set.seed(made$value$settings$seed))
    run$progress <- shiny::Progress$new(session, min = 0,
                                        max = run$study$njobs)
    run$progress$set(message = "Simulating and fitting experiments",
                     value = 0)
    state$code <- design_code(made$value$settings)
    state$running <- TRUE
  })
  shiny::observeEvent(input$design_cancel, {
    if (!state$running) return()
    stop_run(sprintf("Stopped after %d of %d experiments.", run$done,
                     run$study$njobs))
  })
  # Runs experiments for about a fifth of a second at a time, returning to
  # the session in between so that Stop is heard.
  shiny::observe({
    shiny::req(state$running)
    more <- shiny::isolate({
      started <- proc.time()[["elapsed"]]
      step <- explore_try({
        run$seed <- with_generator(run$seed, {
          repeat {
            run$done <- run$done + 1L
            run$results[[run$done]] <- run$study$run(run$done)
            if (run$done == run$study$njobs ||
                proc.time()[["elapsed"]] - started > 0.2) break
          }
        })
        if (run$done == run$study$njobs) run$study$finish(run$results)
      })
      run$progress$set(value = run$done,
                       detail = sprintf("%d of %d", run$done, run$study$njobs))
      if (!is.null(step$error)) {
        state$error <- step$error
        stop_run()
      } else if (run$done == run$study$njobs) {
        state$result <- step$value
        stop_run()
      }
      state$running
    })
    # Outside isolate(), so that the timer reruns this observer.
    if (more) shiny::invalidateLater(1)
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
  list(state = state, run = run)
}

