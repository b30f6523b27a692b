# Resident memory under repetition: 100,000 failing and 100,000 small
# successful calls of each kind must leave the process's memory flat.
suppressPackageStartupMessages(library(zarvek))
rss <- function() {
  line <- grep("VmRSS", readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", line)) / 1024
}
calls <- list(
  engine_error = function() try(.Call("_zarvek_motor_tamsel_cpp", 20L, -1, 0.1,
                                      1, 1, 0, 5, 3L, FALSE, PACKAGE = "zarvek"),
                                silent = TRUE),
  conversion_error = function() try(.Call("_zarvek_contar_vueltas_cpp", "x", 1,
                                          0.1, 1, 1, 0, 5, 3L, FALSE, Inf,
                                          PACKAGE = "zarvek"), silent = TRUE),
  engine_value = function() .Call("_zarvek_motor_tamsel_cpp", 20L, 0.5, 0.1, 1,
                                  1, 0.05, 1, 3L, FALSE, PACKAGE = "zarvek"),
  counter_value = function() .Call("_zarvek_contar_vueltas_cpp", 20L, 0.5, 0.1,
                                   1, 1, 0, 1, 3L, TRUE, 5, PACKAGE = "zarvek")
)
ok <- TRUE
for (name in names(calls)) {
  f <- calls[[name]]
  for (i in 1:100000) f()  # lets R's heap grow to its working size first
  invisible(gc())
  before <- rss()
  for (i in 1:100000) f()
  invisible(gc())
  growth <- rss() - before
  good <- growth < 2
  ok <- ok && good
  cat(sprintf("memory: 100,000 calls of %-16s resident memory %+.2f MB  %s\n",
              name, growth, if (good) "flat" else "GREW"))
}
if (!ok) quit(status = 1L)
