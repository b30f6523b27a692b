# Every path of both entry points under valgrind memcheck; error paths 50
# times each, so that anything they leak would stand out.
source(file.path("tools", "deep", "paths.R"))
invisible(run_paths(success_paths, times = 3L))
invisible(run_paths(error_paths, times = 50L))
cat("valgrind script: ran", length(success_paths), "success paths 3 times and",
    length(error_paths), "error paths 50 times\n")
