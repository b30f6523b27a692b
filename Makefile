# Developer commands. Everything installs into the project-local library
# .Rlib, so no target needs write access to the system's R library.

R ?= R
RSCRIPT ?= Rscript
LIB ?= $(CURDIR)/.Rlib
# CRAN packages that Debian lacks (chromote, for the browser tests), read
# after LIB by every target.
CRAN_LIB := $(CURDIR)/.Rlib-cran
export R_LIBS := $(LIB):$(CRAN_LIB)
PKG_VERSION := $(shell sed -n 's/^Version: //p' DESCRIPTION)
TARBALL := zarvek_$(PKG_VERSION).tar.gz
# The companion package of compiled law kernels, which zarvek imports: built,
# installed, tested and checked alongside it.
LAWS_VERSION := $(shell sed -n 's/^Version: //p' zarveklaws/DESCRIPTION)
LAWS_TARBALL := zarveklaws_$(LAWS_VERSION).tar.gz
BUILD := $(CURDIR)/dist

# R CMD check's checks that need what a sandboxed or offline machine may
# lack: set to true where the internet is reachable, and CHECK_MANUAL to
# empty where LaTeX is installed.
CHECK_REMOTE ?= false
CHECK_CLOCK ?= false
CHECK_MANUAL ?= --no-manual
# Further options of R CMD check: CI passes --no-build-vignettes, since the
# tarball it checks was built with its vignettes in the same run (the check
# still runs the vignettes' code).
CHECK_ARGS ?=

# Debian packages the targets need; installed through apt when run as root.
DEPS_TEST := r-base-dev r-cran-rcpp r-cran-testthat r-cran-processx r-cran-cli \
	r-cran-knitr r-cran-rmarkdown pandoc
DEPS_EXTRA := r-cran-future r-cran-future.apply r-cran-progressr r-cran-ggplot2
DEPS_CHECK := r-cran-roxygen2 qpdf
DEPS_BENCH := r-cran-bench
DEPS_BROWSER := chromium libssl-dev r-cran-zip r-cran-shiny r-cran-callr r-cran-httpuv r-cran-jsonlite \
	r-cran-withr r-cran-curl r-cran-later r-cran-promises r-cran-fastmap \
	r-cran-magrittr r-cran-r6

.PHONY: all deps deps-clang test-clang deps-check deps-bench deps-browser build install install-laws test check bench bench-ladder demo \
	clean document check-deep calibrate screenshots

all: test

deps:
	@tools/ensure-deps $(DEPS_TEST) $(DEPS_EXTRA)

deps-check: deps
	@tools/ensure-deps $(DEPS_CHECK)

deps-bench: deps deps-browser
	@tools/ensure-deps $(DEPS_BENCH)

# Chromium and chromote for the tests that drive the app in a browser.
deps-browser:
	@tools/ensure-browser $(CRAN_LIB) $(DEPS_BROWSER)

# The source tarball, with its vignettes built, as users get it. A file
# target: the installs and the check of one run share one build, remade only
# when a file that goes into it changes.
SOURCES := DESCRIPTION NAMESPACE .Rbuildignore $(shell find R src man vignettes data inst tests \
	-type f ! -name '*.o' ! -name '*.so' 2>/dev/null)
LAWS_SOURCES := $(shell find zarveklaws -type f ! -name '*.o' ! -name '*.so' 2>/dev/null)

build: $(BUILD)/$(TARBALL)

$(BUILD)/$(LAWS_TARBALL): $(LAWS_SOURCES) | deps
	@mkdir -p $(BUILD) && rm -f $(BUILD)/$(LAWS_TARBALL)
	cd $(BUILD) && $(R) CMD build --no-manual $(CURDIR)/zarveklaws > build-laws.log 2>&1 \
		|| { cat build-laws.log; exit 1; }
	@echo "built $(BUILD)/$(LAWS_TARBALL)"

# Building zarvek's vignettes loads it, and with it zarveklaws, from LIB.
LAWS_INSTALLED = $(LIB)/zarveklaws/DESCRIPTION

$(LAWS_INSTALLED): $(BUILD)/$(LAWS_TARBALL)
	@mkdir -p $(LIB)
	$(R) CMD INSTALL --preclean --no-multiarch --library=$(LIB) $(BUILD)/$(LAWS_TARBALL) \
		> $(LIB)/install-laws.log 2>&1 || { cat $(LIB)/install-laws.log; exit 1; }

install-laws: $(LAWS_INSTALLED)

$(BUILD)/$(TARBALL): $(SOURCES) | deps $(LAWS_INSTALLED)
	@mkdir -p $(BUILD) && rm -f $(BUILD)/$(TARBALL)
	cd $(BUILD) && $(R) CMD build --no-manual $(CURDIR) > build.log 2>&1 \
		|| { cat build.log; exit 1; }
	@echo "built $(BUILD)/$(TARBALL)"

install: $(BUILD)/$(TARBALL) $(LAWS_INSTALLED)
	$(R) CMD INSTALL --preclean --no-multiarch --library=$(LIB) $(BUILD)/$(TARBALL) \
		> $(LIB)/install.log 2>&1 || { cat $(LIB)/install.log; exit 1; }
	@echo "installed zarveklaws and zarvek into $(LIB)"

test: install deps-browser
	$(RSCRIPT) tools/run-tests.R

# The suite against a build made with clang and clang++, in a library of its
# own. CI sets ZARVEK_TEST_LEVEL=native: only src/ differs between builds.
test-clang: deps-clang
	R_MAKEVARS_USER=$(CURDIR)/tools/clang.mk $(MAKE) test LIB=$(CURDIR)/.Rlib-clang

deps-clang:
	@tools/ensure-deps clang

document: install deps-check
	$(RSCRIPT) -e 'roxygen2::roxygenise(load_code = roxygen2::load_installed)'

check: $(BUILD)/$(TARBALL) $(LAWS_INSTALLED) deps-check deps-browser
	@rm -rf check && mkdir -p check
	cd check && for tarball in $(LAWS_TARBALL) $(TARBALL); do \
		_R_CHECK_CRAN_INCOMING_REMOTE_=$(CHECK_REMOTE) \
		_R_CHECK_SYSTEM_CLOCK_=$(CHECK_CLOCK) \
		$(R) CMD check --as-cran $(CHECK_MANUAL) $(CHECK_ARGS) $(BUILD)/$$tarball || exit 1; done
	@tools/check-status check/zarveklaws.Rcheck/00check.log
	@tools/check-status check/zarvek.Rcheck/00check.log

bench: install deps-bench
	$(RSCRIPT) bench/run.R

# Just the rows of the model ladder, the doubling densities and the design
# study (a few minutes).
bench-ladder: install
	$(RSCRIPT) bench/ladder.R

demo: install
	$(RSCRIPT) tools/demo.R

# The sanitizers run the whole suite here; CI runs the compiled routines'
# tests under them (ZARVEK_SANITIZER_TESTS=native) and a sample of the
# robustness run (ZARVEK_ROBUSTNESS_COUNT) and of the fits of the memory
# check (ZARVEK_MEMORY_FITS).
check-deep: install
	tools/check-deep

# The explorer's screenshots in the README, made by the browser tests.
screenshots: install deps-browser
	ZARVEK_SCREENSHOTS=$(CURDIR)/man/figures $(RSCRIPT) -e \
		'testthat::test_file("tests/testthat/test-browser.R", package = "zarvek", load_package = "installed")'

calibrate: install
	$(RSCRIPT) calibrate/run.R

clean:
	rm -rf .Rlib .Rlib-clang .Rlib-cran $(LIB) $(BUILD) check src/*.o src/*.so \
		zarveklaws/src/*.o zarveklaws/src/*.so demo-output
