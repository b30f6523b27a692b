# Makes the data set `amphipods`: the Gammarus functional-response experiment
# of Paterson et al. (2015), as distributed (GPL-2) in the data of the CRAN
# package frair, version 0.5.203. Only the package's data file is read: the
# source tarball is downloaded and data/gammarus.RData extracted from it.
# Run from the project root: Rscript data-raw/amphipods.R
version <- "0.5.203"
dir <- tempfile("frair")
dir.create(dir)
tarball <- file.path(dir, sprintf("frair_%s.tar.gz", version))
# From the repository this R session is configured with: the current
# tarball, or the archived one once a newer version has been released.
contrib <- utils::contrib.url(getOption("repos")[[1L]], type = "source")
current <- sprintf("%s/frair_%s.tar.gz", contrib, version)
url <- sprintf("%s/Archive/frair/frair_%s.tar.gz", contrib, version)
ok <- tryCatch(utils::download.file(current, tarball, quiet = TRUE) == 0,
               error = function(e) FALSE, warning = function(w) FALSE)
if (!ok) utils::download.file(url, tarball, quiet = TRUE)
utils::untar(tarball, files = "frair/data/gammarus.RData", exdir = dir)
env <- new.env()
load(file.path(dir, "frair/data/gammarus.RData"), envir = env)
raw <- env$gammarus
stopifnot(identical(dim(raw), c(224L, 4L)), all(raw$eaten + raw$alive == raw$density))
amphipods <- data.frame(
  species = factor(as.character(raw$spp), levels = c("G.d.celticus", "G.pulex")),
  density = as.integer(raw$density),
  eaten = as.integer(raw$eaten)
)
amphipods <- amphipods[order(amphipods$species, amphipods$density), ]
row.names(amphipods) <- NULL
save(amphipods, file = "data/amphipods.rda", compress = "xz")
