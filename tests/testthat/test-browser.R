# The explorer in a real headless browser, used as a person uses it.

skip_unless_full_suite()

local({
  reason <- browser_skip_reason()
  if (!is.null(reason)) {
    test_that("the explorer works in a browser", {
      skip(reason)
    })
    return()
  }

  app <- start_explorer()
  b <- open_explorer(app$url)
  withr::defer({
    try(b$close(), silent = TRUE)
    app$process$kill_tree()
  }, envir = testthat::teardown_env())
  shots <- Sys.getenv("ZARVEK_SCREENSHOTS", tempfile("screenshots"))
  dir.create(shots, showWarnings = FALSE, recursive = TRUE)

  test_that("moving a slider redraws the Model tab with the exact law", {
    before <- page_text(b, "#model_summary")
    expect_match(before, "^At H = 20: mean ")
    seconds <- slider_latency(b, "model_h", 0.8)
    expect_lt(seconds, 30)
    h <- page_js(b, "$('#model_h').data('ionRangeSlider').result.from")
    expect_gt(h, 1)
    after <- page_text(b, "#model_summary")
    mean <- expected_found(20, a = 0.05, h = h, T = 24)
    expect_match(after, sprintf("mean %s,", format(signif(mean, 4))), fixed = TRUE)
    expect_match(page_js(b, "document.querySelector('#model_law img').src"),
                 "^data:image/png")
    save_screenshot(b, file.path(shots, "explore-model.png"))
    expect_gt(file.size(file.path(shots, "explore-model.png")), 20000)
  })

  test_that("an uploaded CSV is fitted, checked and reported", {
    click(b, "a[data-value='fit']")
    wait_for(b, "document.querySelector('#fit_columns select') !== null")
    click(b, "input[name='fit_source'][value='upload']")
    wait_for(b, "$('#fit_file').is(':visible')")
    choose_file(b, "#fit_file", test_path("fixtures", "trials.csv"))
    wait_for(b, "$('#fit_count').val() === 'eaten' && $('#fit_density').val() === 'prey'")
    expect_equal(page_js(b, "$('#fit_duration').val()"), "hours")
    expect_equal(page_js(b, "$('#fit_group').val()"), "arena")
    # A file of one's own: the experiment must be chosen.
    click(b, "#fit_go")
    wait_for(b, "document.querySelector('#fit_message').innerText.includes('choose the experiment')")
    choose_option(b, "fit_process", "parasite")
    click(b, "#fit_go")
    wait_for(b, "document.querySelector('#fit_table table') !== null")
    table <- page_text(b, "#fit_table")
    fit <- fit_functional_response(eaten ~ prey | arena,
                                   read.csv(test_path("fixtures", "trials.csv")),
                                   T = 24)
    expect_match(table, format(signif(coef(fit)[["a:A"]], 4)), fixed = TRUE)
    expect_match(page_text(b, "#fit_check"), "dispersion", ignore.case = TRUE)
    expect_match(page_text(b, "#fit_code"), 'read.csv("trials.csv")', fixed = TRUE)
    wait_for(b, "document.querySelector('#fit_plot img') !== null")
    save_screenshot(b, file.path(shots, "explore-fit.png"))

    downloads <- tempfile("downloads")
    dir.create(downloads)
    b$Browser$setDownloadBehavior(behavior = "allow", downloadPath = downloads)
    # The report is made aside after the fit, then offered.
    wait_for(b, "document.querySelector('#fit_report') !== null", timeout = 120)
    click(b, "#fit_report")
    report <- file.path(downloads, "zarvek-fit.html")
    deadline <- Sys.time() + 120
    # (Chromium writes a download under a temporary name, then renames it.)
    while ((!file.exists(report) ||
            length(list.files(downloads, pattern = "crdownload$"))) &&
           Sys.time() < deadline) Sys.sleep(0.25)
    expect_true(file.exists(report))
    html <- paste(readLines(report, warn = FALSE), collapse = "\n")
    expect_match(html, "fit_functional_response", fixed = TRUE)
    expect_match(html, "a:B", fixed = TRUE)
    expect_match(html, "data:image/png;base64", fixed = TRUE)
  })

  test_that("a second file replaces the first; T stays as typed; the code gives the page's numbers", {
    choose_file(b, "#fit_file", test_path("fixtures", "counts.csv"))
    wait_for(b, "$('#fit_T').is(':visible')")
    expect_equal(page_text(b, "#fit_table"), "")
    expect_false(page_js(b, "document.querySelector('#fit_report') !== null"))
    type_into(b, "#fit_T", "12")
    choose_option(b, "fit_process", "depletion")
    click(b, "#fit_go")
    wait_for(b, "document.querySelector('#fit_check').innerText.includes('ispersion')",
             timeout = 120)
    wait_for(b, "document.querySelector('#fit_plot img') !== null")
    table <- page_text(b, "#fit_table")
    check <- page_text(b, "#fit_check")
    code <- page_text(b, "#fit_code")
    expect_match(code, "T = 12,", fixed = TRUE)
    expect_match(page_text(b, "#fit_loglik"), "Convergence: ")
    # The code, run in a fresh R session beside the file, prints the
    # estimates and the check shown.
    dir <- withr::local_tempdir()
    file.copy(test_path("fixtures", "counts.csv"), dir)
    script <- file.path(dir, "fit.R")
    writeLines(c(sub("plot(fit)", "", code, fixed = TRUE),
                 "cat(format(signif(coef(fit), 4)), sep = '\\n')"), script)
    ran <- processx::run(file.path(R.home("bin"), "Rscript"), script, wd = dir,
                         env = c("current", R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep)),
                         error_on_status = FALSE)
    expect_identical(ran$status, 0L, info = ran$stderr)
    for (value in tail(strsplit(trimws(ran$stdout), "\n")[[1]], 2)) {
      expect_match(table, trimws(value), fixed = TRUE)
    }
    expect_match(gsub("\\s+", " ", ran$stdout),
                 gsub("\\s+", " ", trimws(sub("\\n.*", "", check))), fixed = TRUE)

    # Another file: nothing of the first stays, and T is still 12.
    choose_file(b, "#fit_file", test_path("fixtures", "counts-again.csv"))
    wait_for(b, "document.querySelector('#fit_table table') === null")
    expect_equal(page_text(b, "#fit_check"), "")
    expect_equal(page_text(b, "#fit_code"), "")
    expect_false(page_js(b, "document.querySelector('#fit_plot img') !== null"))
    expect_false(page_js(b, "document.querySelector('#fit_report') !== null"))
    expect_equal(page_js(b, "Number($('#fit_T').val())"), 12)
  })

  test_that("a malformed file gives a message and the app goes on", {
    choose_file(b, "#fit_file", test_path("fixtures", "malformed.csv"))
    wait_for(b, "document.querySelector('#fit_message .alert-danger') !== null")
    expect_match(page_text(b, "#fit_message"),
                 "malformed.csv holds no table|could not read malformed.csv")
    expect_true(page_js(b, "Shiny.shinyapp.isConnected()"))
  })

  test_that("three groups get panels of readable size; odd column names fit as the code says", {
    choose_file(b, "#fit_file", test_path("fixtures", "three-groups.csv"))
    wait_for(b, "$('#fit_group').val() === 'arena'")
    choose_option(b, "fit_process", "parasite")
    click(b, "#fit_go")
    wait_for(b, "document.querySelector('#fit_plot img') !== null", timeout = 120)
    # Two panels to a row: two rows for three groups.
    height <- page_js(b, "document.querySelector('#fit_plot img').getBoundingClientRect().height")
    expect_gte(height, 2 * 250)
    save_screenshot(b, file.path(shots, "explore-groups.png"))

    choose_file(b, "#fit_file", test_path("fixtures", "odd-names.csv"))
    # Uploads are read with R's syntactic names, as read.csv() gives them.
    wait_for(b, "$('#fit_count')[0].selectize.options['eaten...1'] !== undefined")
    choose_option(b, "fit_count", "eaten...1")
    choose_option(b, "fit_density", "prey.offered")
    choose_option(b, "fit_process", "parasite")
    click(b, "#fit_go")
    wait_for(b, "document.querySelector('#fit_table table') !== null", timeout = 120)
    table <- page_text(b, "#fit_table")
    dir <- withr::local_tempdir()
    file.copy(test_path("fixtures", "odd-names.csv"), dir)
    script <- file.path(dir, "fit.R")
    writeLines(c(strsplit(page_text(b, "#fit_code"), "\n")[[1]][1:7],
                 "cat(format(signif(coef(fit), 4)), sep = '\\n')"), script)
    ran <- processx::run(file.path(R.home("bin"), "Rscript"), script, wd = dir,
                         env = c("current", R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep)),
                         error_on_status = FALSE)
    expect_identical(ran$status, 0L, info = ran$stderr)
    for (value in strsplit(trimws(ran$stdout), "\n")[[1]]) {
      expect_match(table, trimws(value), fixed = TRUE)
    }
  })

  test_that("while a long fit runs the Model tab answers, and Stop ends the fit", {
    click(b, "input[name='fit_source'][value='example']")
    wait_for(b, "$('#fit_example').closest('[data-display-if]').is(':visible')")
    choose_option(b, "fit_example", "amphipods")
    wait_for(b, "$('#fit_count').val() === 'eaten'")
    # Lognormal handling and variation among animals: minutes of work.
    click(b, "input[name='fit_estimate'][value='s']")
    click(b, "input[name='fit_estimate'][value='cv_a']")
    click(b, "#fit_go")
    wait_for(b, "document.querySelector('#fit_stop') !== null")
    Sys.sleep(2)
    expect_match(page_text(b, "#fit_status"), "Fitting: [0-9]+ s")
    click(b, "a[data-value='model']")
    wait_for(b, "$('#model_a').is(':visible')")
    seconds <- slider_latency(b, "model_a", 0.3)
    expect_lt(seconds, 1)
    click(b, "a[data-value='fit']")
    expect_true(page_js(b, "document.querySelector('#fit_stop') !== null"))
    started <- Sys.time()
    click(b, "#fit_stop")
    wait_for(b, "document.querySelector('#fit_message').innerText.includes('Stopped')",
             timeout = 10)
    expect_lt(as.numeric(difftime(Sys.time(), started, units = "secs")), 2)
    expect_false(page_js(b, "document.querySelector('#fit_stop') !== null"))
    expect_true(page_js(b, "Shiny.shinyapp.isConnected()"))
  })

  test_that("Compare models climbs the ladder ticked and shows its tests", {
    # The amphipods are still chosen, in their groups.
    click(b, "#compare_go")
    wait_for(b, "document.querySelector('#compare_table table') !== null",
             timeout = 180)
    table <- page_text(b, "#compare_table")
    expect_match(table, "+ cv_a", fixed = TRUE)
    expect_match(table, "+ q on the current density", fixed = TRUE)
    expect_match(table, "chi-squared [0-9.]+ on 2 df")
    code <- page_text(b, "#compare_code")
    expect_match(code, "anova(fit_ah, fit_cv_a)", fixed = TRUE)
    expect_match(code, "eaten ~ density | species", fixed = TRUE)
    expect_true(page_js(b, "Shiny.shinyapp.isConnected()"))
    page_js(b, "document.querySelector('#compare_heading').scrollIntoView()")
    save_screenshot(b, file.path(shots, "explore-compare.png"))
  })

  test_that("the Design tab runs a study with progress and stops on demand", {
    click(b, "a[data-value='design']")
    wait_for(b, "$('#design_nexp').is(':visible')")
    type_into(b, "#design_nexp", "3")
    click(b, "#design_go")
    wait_for(b, "document.querySelector('#design_table').innerText.includes('design study')",
             timeout = 120)
    expect_match(page_text(b, "#design_table"), "3 experiments each")
    expect_match(page_text(b, "#design_code"), "nexp = 3", fixed = TRUE)
    wait_for(b, "document.querySelector('#design_plot img') !== null")
    save_screenshot(b, file.path(shots, "explore-design.png"))

    type_into(b, "#design_nexp", "500")
    click(b, "#design_go")
    wait_for(b, "document.querySelector('#design_cancel') !== null")
    expect_match(page_text(b, "#design_status"), "Simulating and fitting experiments")
    click(b, "#design_cancel")
    # The worker is stopped at once; the page's note follows the session's
    # next flush, which a loaded machine can delay.
    wait_for(b, "document.querySelector('#design_message').innerText.includes('Stopped')",
             timeout = 120)
    expect_match(page_text(b, "#design_message"),
                 "Experiments done of the 500 asked for each design: [0-9]+, 0")
  })
})
