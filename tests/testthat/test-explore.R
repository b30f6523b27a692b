
skip_unless_full_suite()
skip_if_not_installed("shiny")
skip_if_not_installed("callr")

# The app's work runs in worker processes: a test advances the session's
# clock and gives the worker time until the task ends.
await <- function(task, session, timeout = 300) {
  deadline <- Sys.time() + timeout
  repeat {
    session$elapse(250)
    if (!identical(shiny::isolate(task$state$status), "running")) break
    if (Sys.time() > deadline) stop("the app's task did not end")
    Sys.sleep(0.05)
  }
}

model_inputs <- list(model_process = "parasite", model_a = 0.05,
                     model_h = 0.5, model_q = 1, model_k = 1, model_s = 0,
                     model_cv_a = 0, model_T = 24, model_range = c(1, 100),
                     model_at = 20)

test_that("the Model tab shows the exact law and follows its inputs", {
  shiny::testServer(explore_app(), {
    do.call(session$setInputs, model_inputs)
    await(model$task, session)
    view <- model$view()$value
    at <- 20
    p <- dfound(0:at, H = at, a = 0.05, h = 0.5, T = 24)
    expect_equal(view$law$p, p, tolerance = 1e-12)
    curve <- view$curve
    expect_equal(curve$mean, expected_found(curve$H, a = 0.05, h = 0.5, T = 24),
                 tolerance = 1e-10)
    expect_equal(curve$q05, qfound(0.05, curve$H, a = 0.05, h = 0.5, T = 24))
    expect_equal(curve$q95, qfound(0.95, curve$H, a = 0.05, h = 0.5, T = 24))
    expect_equal(range(curve$H), c(1, 100))
    expect_match(output$model_summary,
                 sprintf("At H = 20: mean %s", format(signif(sum(0:20 * p), 4))),
                 fixed = TRUE)
    expect_type(output$model_curve$src, "character")

    # Another process and variation among bouts change the law.
    session$setInputs(model_process = "depletion_initial", model_q = 1.3,
                      model_cv_a = 0.5, model_at = 12)
    await(model$task, session)
    expect_equal(model$view()$value$law$p,
                 dfound(0:12, H = 12, a = 0.05, h = 0.5, q = 1.3, cv_a = 0.5,
                        T = 24, process = depletion("initial")),
                 tolerance = 1e-12)

    # Bad input gives the package's refusal, not a crash.
    session$setInputs(model_T = -1)
    await(model$task, session)
    expect_match(as.character(output$model_message$html), "`T` must be",
                 fixed = TRUE)
    expect_error(output$model_curve)
    session$setInputs(model_T = 24, model_at = NA)
    await(model$task, session)
    expect_match(as.character(output$model_message$html), "`H` must be",
                 fixed = TRUE)
    session$setInputs(model_h = 0, model_at = 1e6)
    await(model$task, session)
    expect_match(as.character(output$model_message$html),
                 "densities up to 10,000", fixed = TRUE)
  })
})

test_that("a slow law runs aside: the other tabs answer, and Stop keeps the curve so far", {
  shiny::testServer(explore_app(), {
    do.call(session$setInputs, model_inputs)
    await(model$task, session)
    # Depletion with q, lognormal handling and variation among bouts: laws
    # of minutes at the larger densities.
    session$setInputs(model_process = "depletion", model_q = 1.2,
                      model_s = 0.3, model_cv_a = 0.5,
                      model_range = c(1, 300), model_at = 250)
    session$elapse(250)
    expect_identical(model$task$state$status, "running")
    expect_match(output$model_status_text, "^Computing the exact laws.*: [0-9]+ s$")
    # Meanwhile the session answers: the Fit tab reads its example.
    session$setInputs(fit_source = "example", fit_example = "amphipods")
    expect_match(as.character(output$fit_columns$html), "eaten")
    for (i in 1:40) {
      session$elapse(250)
      Sys.sleep(0.1)
    }
    session$setInputs(model_stop = 1)
    expect_identical(model$task$state$status, "stopped")
    expect_match(as.character(output$model_message$html),
                 "Stopped. The curve ends (at H = [0-9]+|before)")
    # The worker is free for the next settings.
    session$setInputs(model_process = "parasite", model_q = 1, model_s = 0,
                      model_cv_a = 0, model_range = c(1, 100), model_at = 20)
    await(model$task, session)
    expect_identical(model$task$state$status, "done")
    expect_match(output$model_summary, "^At H = 20: mean ")
  })
})

test_that("a slow law stops the curve where the time runs out, and says so", {
  view <- model_view("parasite", list(a = 0.05, h = 0.5, q = 1, k = 1, s = 0,
                                      cv_a = 0, T = 24),
                     c(1, 300), 5, budget = 0)
  expect_equal(nrow(view$curve), 8L)
  expect_match(view$note, "take long beyond H = 8")
})

example_fit_inputs <- list(fit_count = "eaten", fit_density = "density",
                           fit_group = "species", fit_duration = "",
                           fit_T = 40, fit_process = "depletion",
                           fit_estimate = c("a", "h"))

test_that("the Fit tab fits an example as its code says", {
  shiny::testServer(explore_app(), {
    session$setInputs(fit_source = "example", fit_example = "amphipods")
    expect_match(as.character(output$fit_columns$html), "eaten")
    do.call(session$setInputs, example_fit_inputs)
    session$setInputs(fit_go = 1)
    expect_match(output$fit_code, 'process = "depletion"', fixed = TRUE)
    expect_match(output$fit_status_text, "^Fitting")
    await(fit$task, session)
    r <- fit$result()
    expect_null(r$error)
    direct <- suppressWarnings(
      fit_functional_response(eaten ~ density | species, amphipods, T = 40,
                              process = "depletion"))
    expect_match(as.character(output$fit_message$html),
                 "h is estimated at its lower bound 0", fixed = TRUE)
    expect_equal(coef(r$value$fit), coef(direct))
    expect_equal(r$value$summary$coefficients, summary(direct)$coefficients)
    code <- output$fit_code
    expect_match(code, "data <- amphipods", fixed = TRUE)
    expect_match(code, "eaten ~ density | species", fixed = TRUE)
    # The code shown is the code that gave the fit.
    env <- new.env()
    suppressWarnings(eval(parse(text = code), env))
    expect_equal(coef(env$fit), coef(r$value$fit))
    expect_match(output$fit_table, "a:G.pulex", fixed = TRUE)
    expect_match(output$fit_loglik, "^Log-likelihood -")
    expect_match(output$fit_check, "dispersion", ignore.case = TRUE)
    expect_type(output$fit_plot$src, "character")
    # The check shown is the one the code's seed gives, and summary()'s.
    expect_match(code, "check_fit(fit, seed = 1)", fixed = TRUE)
    expect_equal(r$value$check$dispersion,
                 suppressWarnings(check_fit(env$fit, seed = 1, variation = FALSE))$dispersion)
    expect_equal(r$value$summary$dispersion, r$value$check$dispersion)
    # The report is made aside once the fit is done, then offered.
    await(fit$report, session)
    expect_match(as.character(output$fit_report_button$html), "Download report")

    # A refusal from the fit is shown in the package's words.
    session$setInputs(fit_T = -1, fit_go = 2)
    await(fit$task, session)
    expect_null(fit$result()$value)
    expect_match(as.character(output$fit_message$html), "`T` must be",
                 fixed = TRUE)
    session$setInputs(fit_T = 40, fit_count = "killed", fit_go = 3)
    expect_match(as.character(output$fit_message$html),
                 "the data have no column `killed`", fixed = TRUE)
    session$setInputs(fit_count = "eaten", fit_estimate = character(0),
                      fit_go = 4)
    expect_match(as.character(output$fit_message$html),
                 "tick at least one parameter", fixed = TRUE)

    # Inputs are what a browser sends, and a browser may send anything: the
    # code the app evaluates holds only column names, strings and numbers.
    flag <- tempfile()
    session$setInputs(fit_estimate = c("a", "h"),
                      fit_T = sprintf("40); file.create('%s'); (1", flag),
                      fit_go = 5)
    await(fit$task, session)
    expect_match(output$fit_code, "T = NA", fixed = TRUE)
    expect_match(as.character(output$fit_message$html), "`T` must be", fixed = TRUE)
    session$setInputs(fit_T = 40,
                      fit_count = sprintf("eaten ~ density); file.create('%s'); (1", flag),
                      fit_go = 6)
    expect_match(as.character(output$fit_message$html), "the data have no column",
                 fixed = TRUE)
    session$setInputs(fit_count = "eaten", fit_process = "system('true')",
                      fit_estimate = c("a", "h", "print('x')"), fit_go = 7)
    expect_match(output$fit_code, 'process = "parasite"', fixed = TRUE)
    expect_match(output$fit_code, 'estimate = c("a", "h")', fixed = TRUE)
    await(fit$task, session)
    expect_false(file.exists(flag))

    # No experiment chosen: the app asks for one.
    session$setInputs(fit_process = "", fit_go = 8)
    expect_match(as.character(output$fit_message$html), "choose the experiment",
                 fixed = TRUE)
  })
})

test_that("the Fit tab reads uploads and explains bad files", {
  good <- withr::local_tempfile(fileext = ".csv")
  utils::write.csv(data.frame(H = rep(c(2, 5, 10, 20), each = 5),
                              found = c(1, 2, 2, 1, 2, 3, 4, 2, 3, 5,
                                        5, 6, 4, 7, 6, 8, 7, 9, 6, 10),
                              hours = 24),
                   good, row.names = FALSE)
  upload <- function(path, name) {
    data.frame(name = name, size = file.size(path), type = "text/csv",
               datapath = path)
  }
  cases <- list(
    list(text = "just one column\n1\n2\n", message = "holds no table of counts"),
    list(text = "H;found\n2;1\n5;3\n", message = "separated by semicolons"),
    list(text = "H,found\n2,1\n5,\"unterminated\n", message = "could not read"),
    list(text = "H,found\n2,one\n5,two\n", message = "must be numeric, not factor"),
    list(text = "H,found\n2,3\n5,2\n", message = "which the parasite process cannot produce")
  )
  shiny::testServer(explore_app(), {
    session$setInputs(fit_source = "upload",
                      fit_file = upload(good, "trials.csv"))
    expect_match(as.character(output$fit_columns$html), "hours")
    session$setInputs(fit_count = "found", fit_density = "H", fit_group = "",
                      fit_duration = "hours", fit_T = 24,
                      fit_process = "parasite", fit_estimate = c("a", "h"),
                      fit_go = 1)
    await(fit$task, session)
    expect_null(fit$result()$error)
    expect_match(output$fit_code, "data <- read.csv(\"trials.csv\")", fixed = TRUE)
    expect_match(output$fit_code, 'T = data[["hours"]]', fixed = TRUE)
    expect_equal(coef(fit$result()$value$fit),
                 coef(fit_functional_response(found ~ H, read.csv(good),
                                              T = 24)))
    for (i in seq_along(cases)) {
      bad <- tempfile(fileext = ".csv")
      writeLines(cases[[i]]$text, bad)
      session$setInputs(fit_file = upload(bad, "bad.csv"),
                        fit_count = "found", fit_density = "H",
                        fit_duration = "", fit_go = 1 + i)
      await(fit$task, session)
      expect_match(as.character(output$fit_message$html),
                   cases[[i]]$message, fixed = TRUE, info = cases[[i]]$text)
      unlink(bad)
    }
  })
})

test_that("the code quotes the data's column names, whatever they hold", {
  flag <- tempfile()
  odd <- data.frame(foraging_trials$H, foraging_trials$found, 24,
                    foraging_trials$treatment)
  names(odd) <- c("prey offered", "found + 1", sprintf("hours); file.create('%s'", flag),
                  "`tick`")
  shiny::testServer(explore_app(odd), {
    session$setInputs(fit_source = "example", fit_example = "odd")
    session$setInputs(fit_count = "found + 1", fit_density = "prey offered",
                      fit_group = "`tick`", fit_duration = names(odd)[3],
                      fit_T = 24, fit_process = "parasite",
                      fit_estimate = c("a", "h"), fit_go = 1)
    await(fit$task, session)
    expect_null(fit$result()$error)
    code <- output$fit_code
    expect_match(code, "`found + 1` ~ `prey offered` | `\\`tick\\``", fixed = TRUE)
    expect_equal(unname(coef(fit$result()$value$fit)),
                 unname(coef(fit_functional_response(found ~ H | treatment,
                                                     foraging_trials, T = 24))))
    env <- new.env()
    env$odd <- odd
    eval(parse(text = code), env)
    expect_equal(coef(env$fit), coef(fit$result()$value$fit))
  })
  expect_false(file.exists(flag))
})

test_that("the Fit tab compares the rungs ticked, as its code does", {
  shiny::testServer(explore_app(), {
    session$setInputs(fit_source = "example", fit_example = "amphipods")
    do.call(session$setInputs, example_fit_inputs)
    session$setInputs(fit_group = "",
                      compare_rungs = c("cv_a", "q", "q_cv_a_initial"),
                      compare_go = 1)
    expect_match(output$compare_status_text, "^Fitting the models")
    await(fit$compare$task, session)
    r <- fit$compare$result()
    expect_null(r$error)
    table <- r$value
    expect_identical(table$model, c("a, h", "+ cv_a", "+ q on the current density",
                                    "+ q + cv_a, q on the initial density"))
    code <- output$compare_code
    # The initial-density rung is tested against a and h under its own form.
    expect_match(code, 'fit_ah_initial <- update(fit_ah, process = depletion("initial"))',
                 fixed = TRUE)
    expect_match(code, "anova(fit_ah_initial, fit_q_cv_a_initial)", fixed = TRUE)
    # The code shown gives the table's numbers.
    env <- new.env()
    suppressWarnings(eval(parse(text = code), env))
    fits <- list(env$fit_ah, env$fit_cv_a, env$fit_q, env$fit_q_cv_a_initial)
    expect_equal(table$logLik, vapply(fits, function(f) as.numeric(logLik(f)), 1))
    expect_equal(table$AIC, vapply(fits, AIC, 1))
    expect_equal(table$parameters, c(2L, 3L, 3L, 4L))
    expect_equal(min(table$dAIC), 0)
    # cv_a added alone takes the score test, q the likelihood ratio.
    test <- suppressWarnings(anova(env$fit_ah, env$fit_cv_a))
    expect_match(table$test[2L], sprintf("score z %.2f, p", test$Rao[2L]),
                 fixed = TRUE)
    test <- suppressWarnings(anova(env$fit_ah, env$fit_q))
    expect_match(table$test[3L], sprintf("chi-squared %.2f on 1 df", test$Chisq[2L]),
                 fixed = TRUE)
    expect_match(output$compare_table, "Test against a, h", fixed = TRUE)
    expect_match(as.character(output$compare_message$html),
                 "fit_ah: h is estimated at its lower bound 0", fixed = TRUE)

    # Refusals come before any work, in the package's words.
    session$setInputs(compare_rungs = character(0), compare_go = 2)
    expect_match(as.character(output$compare_message$html),
                 "tick at least one model", fixed = TRUE)
    session$setInputs(fit_process = "parasite", compare_rungs = "q_initial",
                      compare_go = 3)
    expect_match(as.character(output$compare_message$html),
                 "q on the initial density is a form of depletion", fixed = TRUE)
    # A model the package refuses is a row that says why; the others stand.
    session$setInputs(fit_process = "depletion", fit_T = -1,
                      compare_rungs = "cv_a", compare_go = 4)
    await(fit$compare$task, session)
    table <- fit$compare$result()$value
    expect_true(all(startsWith(table$test, "refused:")))
    expect_true(all(is.na(table$AIC)))
  })
})

test_that("the report renders the code and its results", {
  skip_if_not(rmarkdown::pandoc_available(), "pandoc is not installed")
  code <- fit_code("data <- foraging_trials", "found", "H", "treatment", "",
                   24, "parasite", c("a", "h"))
  out <- withr::local_tempfile(fileext = ".html")
  fit_report(code, foraging_trials, out)
  html <- paste(readLines(out, warn = FALSE), collapse = "\n")
  expect_match(html, "fit_functional_response", fixed = TRUE)
  expect_match(html, "a:warm", fixed = TRUE)
  expect_match(html, "<img src=\"data:image/png;base64", fixed = TRUE)
})

design_inputs <- list(design_process = "parasite", design_H = "2, 5, 10, 20",
                      design_replicates = "3, 5", design_T = 24,
                      design_a = 0.05, design_h = 0.5, design_q = 1,
                      design_k = 1, design_s = 0, design_cv_a = 0,
                      design_estimate = c("a", "h"), design_nexp = 3,
                      design_seed = 7)

test_that("the Design tab gives design_power()'s answer in stoppable steps", {
  shiny::testServer(explore_app(), {
    do.call(session$setInputs, design_inputs)
    session$setInputs(design_go = 1)
    await(design$task, session)
    expect_false(design$state$running)
    got <- design$state$result
    set.seed(7)
    want <- design_power(H = c(2, 5, 10, 20), replicates = c(3, 5), a = 0.05,
                         h = 0.5, T = 24, nexp = 3, progress = FALSE)
    expect_equal(as.data.frame(got), as.data.frame(want))
    expect_equal(attr(got, "mcse"), attr(want, "mcse"))
    expect_match(output$design_table, "design study: 2 designs")
    code <- output$design_code
    expect_match(code, "set.seed(7)", fixed = TRUE)
    env <- new.env()
    eval(parse(text = sub("plot(design)", "", code, fixed = TRUE)), env)
    expect_equal(as.data.frame(env$design), as.data.frame(want))

    # Stop ends a run, says how far it got in the Experiments field's
    # terms, and keeps the experiments done.
    # (the worker's first report waits for its process to start, which a
    # busy machine can take seconds over)
    session$setInputs(design_nexp = 200, design_go = 2)
    progress <- "experiments \\([0-9]+ of 400 experiments\\)"
    for (i in 1:150) {
      session$elapse(250)
      Sys.sleep(0.1)
      if (grepl(progress, output$design_status_text)) break
    }
    expect_match(output$design_status_text, progress)
    session$setInputs(design_cancel = 1)
    expect_false(design$state$running)
    message <- as.character(output$design_message$html)
    expect_match(message, "Stopped. Experiments done of the 200 asked for each design: [0-9]+, 0.")
    done <- as.integer(sub(".*each design: ([0-9]+),.*", "\\1", message))
    if (done >= 2) {
      expect_match(message, "The table summarises the designs with at least two.", fixed = TRUE)
      expect_equal(attr(design$state$result, "nexp"), done)
    }

    # Refusals.
    session$setInputs(design_H = "2, five", design_go = 3)
    expect_match(as.character(output$design_message$html),
                 "Densities must be numbers separated by commas", fixed = TRUE)
    session$setInputs(design_H = "2, 5", design_replicates = "0", design_go = 4)
    expect_match(as.character(output$design_message$html), "`replicates`",
                 fixed = TRUE)
  })
})

test_that("explore_app() checks its data and keeps the caller's generator", {
  expect_error(explore_app(1:3), "`data` must be a data frame")
  app <- explore_app(foraging_trials)
  expect_s3_class(app, "shiny.appobj")
  set.seed(3)
  before <- .Random.seed
  seed <- with_generator(NULL, set.seed(1))
  expect_identical(.Random.seed, before)
  expect_identical(with_generator(seed, NULL), seed)
})
