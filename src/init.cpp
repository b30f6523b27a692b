// The package's boundary with R: the .Call entry points and their
// registration. Each entry point converts its arguments, opens the scope of
// R's generator, calls one routine and wraps its result.
#include <Rcpp.h>
#include <R_ext/Rdynload.h>

#include "forage.h"

namespace {

// The arguments that both routines share, in their R order.
struct Model {
  int H;
  double a, h, q, k, s, T;
  int nsim;
  bool stop_when_all_found;
};

// Converts from the last argument to the first, one statement each, so that
// with several unusable arguments every compiler reports the last one.
Model as_model(SEXP H, SEXP a, SEXP h, SEXP q, SEXP k, SEXP s, SEXP T,
               SEXP nsim, SEXP stop_when_all_found) {
  Model m;
  m.stop_when_all_found = Rcpp::as<bool>(stop_when_all_found);
  m.nsim = Rcpp::as<int>(nsim);
  m.T = Rcpp::as<double>(T);
  m.s = Rcpp::as<double>(s);
  m.k = Rcpp::as<double>(k);
  m.q = Rcpp::as<double>(q);
  m.h = Rcpp::as<double>(h);
  m.a = Rcpp::as<double>(a);
  m.H = Rcpp::as<int>(H);
  return m;
}

}  // namespace

// The generator's scope is declared inside BEGIN_RCPP's try block after the
// result, so it closes (writing the generator's state back) before any
// handler runs, and after the result is wrapped and protected.

RcppExport SEXP _zarvek_motor_tamsel_cpp(SEXP H, SEXP a, SEXP h, SEXP q,
                                         SEXP k, SEXP s, SEXP T, SEXP nsim,
                                         SEXP stop_when_all_found) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const Model m = as_model(H, a, h, q, k, s, T, nsim, stop_when_all_found);
  result = motor_tamsel_cpp(m.H, m.a, m.h, m.q, m.k, m.s, m.T, m.nsim,
                            m.stop_when_all_found);
  return result;
  END_RCPP
}

RcppExport SEXP _zarvek_contar_vueltas_cpp(SEXP H, SEXP a, SEXP h, SEXP q,
                                           SEXP k, SEXP s, SEXP T, SEXP nsim,
                                           SEXP stop_when_all_found,
                                           SEXP cap) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  const double cap_value = Rcpp::as<double>(cap);
  const Model m = as_model(H, a, h, q, k, s, T, nsim, stop_when_all_found);
  result = Rcpp::wrap(contar_vueltas_cpp(m.H, m.a, m.h, m.q, m.k, m.s, m.T,
                                         m.nsim, m.stop_when_all_found,
                                         cap_value));
  return result;
  END_RCPP
}

static const R_CallMethodDef call_methods[] = {
    {"_zarvek_motor_tamsel_cpp", (DL_FUNC)&_zarvek_motor_tamsel_cpp, 9},
    {"_zarvek_contar_vueltas_cpp", (DL_FUNC)&_zarvek_contar_vueltas_cpp, 10},
    {NULL, NULL, 0}};

extern "C" attribute_visible void R_init_zarvek(DllInfo* info) {
  R_registerRoutines(info, NULL, call_methods, NULL, NULL);
  R_useDynamicSymbols(info, FALSE);
}
