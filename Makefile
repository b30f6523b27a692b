# Developer commands. Everything installs into the project-local library
# .Rlib, so no target needs write access to the system's R library.

R ?= R
RSCRIPT ?= Rscript
LIB ?= $(CURDIR)/.Rlib
export R_LIBS := $(LIB)
PKG_VERSION := $(shell sed -n 's/^Version: //p' DESCRIPTION)
TARBALL := zarvek_$(PKG_VERSION).tar.gz

# Debian packages the targets need; installed through apt when run as root.
DEPS_TEST := r-base-dev r-cran-rcpp r-cran-testthat r-cran-processx r-cran-cli
DEPS_EXTRA := r-cran-future r-cran-future.apply
DEPS_CHECK := r-cran-knitr r-cran-rmarkdown r-cran-roxygen2 pandoc qpdf
DEPS_BENCH := r-cran-bench

.PHONY: all deps deps-check deps-bench install test check bench demo clean \
	document check-deep

all: test

deps:
	@tools/ensure-deps $(DEPS_TEST) $(DEPS_EXTRA)

deps-check: deps
	@tools/ensure-deps $(DEPS_CHECK)

deps-bench: deps
	@tools/ensure-deps $(DEPS_BENCH)

install: deps
	@mkdir -p $(LIB)
	$(R) CMD INSTALL --preclean --no-multiarch --library=$(LIB) . > $(LIB)/install.log 2>&1 \
		|| { cat $(LIB)/install.log; exit 1; }
	@echo "installed zarvek into $(LIB)"

test: install
	$(RSCRIPT) tools/run-tests.R

document: install deps-check
	$(RSCRIPT) -e 'roxygen2::roxygenise(load_code = roxygen2::load_installed)'

# The machine has no internet and no LaTeX: the remote incoming checks and
# the clock check are switched off, and the manual is not built.
check: deps-check
	@rm -rf check && mkdir -p check
	cd check && $(R) CMD build .. && \
		_R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=false \
		$(R) CMD check --as-cran --no-manual $(TARBALL)
	@tools/check-status check/zarvek.Rcheck/00check.log

bench: install deps-bench
	$(RSCRIPT) bench/run.R

demo: install
	$(RSCRIPT) tools/demo.R

check-deep: install
	tools/check-deep

clean:
	rm -rf $(LIB) check src/*.o src/*.so demo-output
