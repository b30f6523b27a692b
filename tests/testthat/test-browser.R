# The explorer in a real headless browser, used as a person uses it.

skip_unless_full_suite()

local({
  reason <- browser_skip_reason()
  if (!is.null(reason)) {
    test_that("the explorer works in a browser", skip(reason))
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
    click(b, "#fit_report")
    report <- file.path(downloads, "zarvek-fit.html")
    deadline <- Sys.time() + 120
    while (!file.exists(report) && Sys.time() < deadline) Sys.sleep(0.25)
    expect_true(file.exists(report))
    html <- paste(readLines(report, warn = FALSE), collapse = "\n")
    expect_match(html, "fit_functional_response", fixed = TRUE)
    expect_match(html, "a:B", fixed = TRUE)
    expect_match(html, "data:image/png;base64", fixed = TRUE)
  })

  test_that("a malformed file gives a message and the app goes on", {
    choose_file(b, "#fit_file", test_path("fixtures", "malformed.csv"))
    wait_for(b, "document.querySelector('#fit_message .alert-danger') !== null")
    expect_match(page_text(b, "#fit_message"),
                 "malformed.csv holds no table|could not read malformed.csv")
    expect_true(page_js(b, "Shiny.shinyapp.isConnected()"))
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
    wait_for(b, "document.querySelector('.shiny-notification .progress') !== null")
    click(b, "#design_cancel")
    wait_for(b, "document.querySelector('#design_message').innerText.includes('Stopped after')")
    expect_match(page_text(b, "#design_message"), "Stopped after [0-9]+ of 1000")
  })
})
