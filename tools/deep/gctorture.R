# Every path of both entry points with the garbage collector running at every
# allocation: values, messages and generator states must not change.
source(file.path("tools", "deep", "paths.R"))
# Byte-compiling R closures under torture would take most of the time.
invisible(compiler::enableJIT(0))
paths <- c(success_paths, error_paths)
# The paths through R-level wrappers take minutes under torture; the native
# calls they make are among the others.
paths[c("wrapper_chunked", "sweep", "wrapper")] <- NULL
plain <- run_paths(paths)
gctorture(TRUE)
tortured <- run_paths(paths)
gctorture(FALSE)
same <- mapply(identical, plain, tortured)
cat(sprintf("gctorture: %d of %d paths identical with and without\n",
            sum(same), length(same)))
if (!all(same)) {
  cat("differing:", names(same)[!same], "\n")
  quit(status = 1L)
}
