# Drives the explorer in a real headless browser (Chromium through chromote)
# as a person would: mouse clicks on the page, files chosen for an upload
# field, text read off the page. Shared by the browser tests and the
# benchmark of the Model tab's latency.

# Why the browser tests cannot run here, or NULL when they can.
browser_skip_reason <- function() {
  told <- Sys.getenv("ZARVEK_SKIP_BROWSER")
  if (nzchar(told)) return(paste("browser tests skipped:", told))
  if (!requireNamespace("shiny", quietly = TRUE)) return("shiny is not installed")
  if (!requireNamespace("chromote", quietly = TRUE)) {
    return("chromote is not installed (make deps-browser installs it)")
  }
  if (!requireNamespace("processx", quietly = TRUE)) return("processx is not installed")
  if (!nzchar(system.file(package = "zarvek"))) return("zarvek is not installed")
  chrome <- Sys.getenv("CHROMOTE_CHROME")
  if (!nzchar(chrome)) {
    chrome <- Sys.which(c("chromium", "chromium-browser", "google-chrome"))
    chrome <- chrome[nzchar(chrome)]
    if (!length(chrome)) {
      return("no Chromium browser is installed (make deps-browser installs Debian's)")
    }
    Sys.setenv(CHROMOTE_CHROME = chrome[[1L]])
  }
  NULL
}

# Starts the explorer in a child R process on a free port; returns the
# process and its address once it answers.
start_explorer <- function(timeout = 60) {
  port <- httpuv::randomPort()
  app <- processx::process$new(
    file.path(R.home("bin"), "Rscript"),
    c("-e", sprintf(paste0("shiny::runApp(zarvek::explore_app(), port = %d, ",
                           "launch.browser = FALSE)"), port)),
    env = c("current", R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep)),
    stdout = "|", stderr = "2>&1", cleanup_tree = TRUE
  )
  url <- sprintf("http://127.0.0.1:%d/", port)
  deadline <- Sys.time() + timeout
  repeat {
    if (answers(url)) break
    if (!app$is_alive() || Sys.time() > deadline) {
      output <- if (app$is_alive()) "" else app$read_all_output()
      app$kill_tree()
      stop("the explorer did not start: ", output)
    }
    Sys.sleep(0.2)
  }
  list(process = app, url = url)
}

answers <- function(url) {
  con <- url(url)
  on.exit(close(con))
  tryCatch(length(readLines(con, warn = FALSE)) > 0L,
           error = function(e) FALSE, warning = function(w) FALSE)
}

# A browser tab on the explorer, its window 1280 x 1000 pixels, once Shiny
# is connected and the Model tab has drawn.
open_explorer <- function(url) {
  # Chromium leaves files in the temporary directory it is given: this R
  # session's, which R removes at exit.
  tmp <- Sys.getenv("TMPDIR", NA)
  Sys.setenv(TMPDIR = tempdir())
  on.exit(if (is.na(tmp)) Sys.unsetenv("TMPDIR") else Sys.setenv(TMPDIR = tmp))
  # chromote waits 10 s for Chromium to open its debugging port and for each
  # command; a busy 2-core machine can need longer to start it.
  options(chromote.timeout = 60)
  b <- chromote::ChromoteSession$new(width = 1280, height = 1000)
  b$Page$navigate(url)
  wait_for(b, "window.Shiny && Shiny.shinyapp && Shiny.shinyapp.isConnected()")
  wait_for(b, "document.querySelector('#model_curve img') !== null")
  b
}

# The value of a JavaScript expression in the page (promises awaited).
page_js <- function(b, code) {
  out <- b$Runtime$evaluate(code, awaitPromise = TRUE, returnByValue = TRUE)
  if (!is.null(out$exceptionDetails)) {
    stop("JavaScript failed: ", out$exceptionDetails$exception$description %||%
           out$exceptionDetails$text)
  }
  out$result$value
}

# Waits until a JavaScript condition holds in the page.
wait_for <- function(b, condition, timeout = 60) {
  deadline <- Sys.time() + timeout
  repeat {
    if (isTRUE(tryCatch(page_js(b, condition), error = function(e) FALSE))) {
      return(invisible(TRUE))
    }
    if (Sys.time() > deadline) stop("timed out waiting for: ", condition)
    Sys.sleep(0.1)
  }
}

page_text <- function(b, selector) {
  page_js(b, sprintf("(document.querySelector(%s) || {}).innerText || ''",
                     encodeString(selector, quote = "'")))
}

# Clicks with the mouse at a point of an element: by default its centre,
# or at `fraction` of its width from the left. A page still drawing moves
# what it has drawn (a plot or a table appearing above a button), and a
# click at where the element was is lost, so the click waits (up to 10 s)
# until the element has kept its place for 0.1 s and is what the point
# hits.
click <- function(b, selector, fraction = 0.5) {
  target <- encodeString(selector, quote = "'")
  page_js(b, sprintf("document.querySelector(%s).scrollIntoView({block: 'center'})",
                     target))
  measure <- function() {
    unlist(page_js(b, sprintf(paste0(
      "(() => { const e = document.querySelector(%s);",
      " const r = e.getBoundingClientRect();",
      " const x = r.left + %s * r.width, y = r.top + r.height / 2;",
      " const hit = document.elementFromPoint(x, y);",
      " return [x, y, hit !== null && e.contains(hit) ? 1 : 0]; })()"),
      target, format(fraction))))
  }
  deadline <- Sys.time() + 10
  point <- measure()
  repeat {
    Sys.sleep(0.1)
    again <- measure()
    if (isTRUE(all(again == point)) && again[3] == 1) break
    if (Sys.time() > deadline) {
      message("click(): ", selector, " did not settle under the mouse; clicked anyway")
      break
    }
    point <- again
  }
  x <- again[1]
  y <- again[2]
  b$Input$dispatchMouseEvent(type = "mouseMoved", x = x, y = y)
  b$Input$dispatchMouseEvent(type = "mousePressed", x = x, y = y,
                             button = "left", clickCount = 1)
  b$Input$dispatchMouseEvent(type = "mouseReleased", x = x, y = y,
                             button = "left", clickCount = 1)
  invisible()
}

# Types into a text or number field, replacing what it held, and leaves it.
type_into <- function(b, selector, text) {
  click(b, selector)
  page_js(b, sprintf("document.querySelector(%s).select()",
                     encodeString(selector, quote = "'")))
  b$Input$insertText(text = text)
  page_js(b, sprintf(paste0("document.querySelector(%s)",
                            ".dispatchEvent(new Event('change', {bubbles: true}))"),
                     encodeString(selector, quote = "'")))
  # Shiny sends a typed value only after a pause (its inputs are
  # debounced), and a click in that pause reaches the server first: wait
  # until the value has been sent, as a person's pause would.
  id <- sub("^#", "", selector)
  wait_for(b, sprintf(paste0(
    "(() => { const v = Shiny.shinyapp.$inputValues;",
    " return Object.keys(v).some(k => k.split(':')[0] === %s && String(v[k]) === %s); })()"),
    encodeString(id, quote = "'"), encodeString(text, quote = "'")))
  invisible()
}

# Chooses an option of a select field (selectize, as Shiny draws it).
choose_option <- function(b, id, value) {
  page_js(b, sprintf("$('#%s')[0].selectize.setValue(%s)", id,
                     encodeString(value, quote = "'")))
  invisible()
}

# Chooses a file for an upload field, as the file dialog does.
choose_file <- function(b, selector, path) {
  root <- b$DOM$getDocument()$root$nodeId
  node <- b$DOM$querySelector(root, selector)$nodeId
  b$DOM$setFileInputFiles(files = list(normalizePath(path)), nodeId = node)
  invisible()
}

save_screenshot <- function(b, path) {
  shot <- b$Page$captureScreenshot(format = "png")
  writeBin(jsonlite::base64_dec(shot$data), path)
  invisible(path)
}

# Seconds from the change of a slider's value (a click on its track) to the
# Model tab redrawn: both plots and the summary received and the next frame
# painted.
slider_latency <- function(b, id, fraction) {
  page_js(b, sprintf(paste0(
    "window.zarvekLatency = null;",
    "(() => { const seen = new Set(); let start = null;",
    "  $('#%s').one('change', () => { start = performance.now(); });",
    "  const got = e => { if (start === null) return; seen.add(e.name);",
    "    if (['model_curve', 'model_law', 'model_summary'].every(n => seen.has(n))) {",
    "      $(document).off('shiny:value', got);",
    "      requestAnimationFrame(() => requestAnimationFrame(() => {",
    "        window.zarvekLatency = (performance.now() - start) / 1000; })); } };",
    "  $(document).on('shiny:value', got); })()"), id))
  click(b, slider_line(id), fraction)
  wait_for(b, "window.zarvekLatency !== null", timeout = 30)
  page_js(b, "window.zarvekLatency")
}

# The track of a slider, where a click moves its handle.
slider_line <- function(id) sprintf("div:has(> #%s) .irs-line", id)
