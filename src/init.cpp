// The package's boundary with R: the .Call entry points and their
// registration. Each entry point converts its arguments, opens the scope of
// R's generator, calls one routine and wraps its result.
#include <Rcpp.h>
#include <R_ext/Rdynload.h>

#include "forage.h"

namespace {

struct Coercion {
  SEXP x;
  SEXPTYPE to;
};

SEXP coerce(void* data) {
  const Coercion* c = static_cast<const Coercion*>(data);
  return Rf_coerceVector(c->x, c->to);
}

// Rcpp::as<T>() for a scalar argument, except that R's coercion runs under
// unwind protection. Coercion can warn (an out-of-range double, a complex
// with an imaginary part), and a warning turned into an error by
// options(warn = 2) or caught by tryCatch() would otherwise jump over the
// entry point and leave the generator's scope open for good.
template <typename T>
T scalar(SEXP x) {
  const SEXPTYPE target = Rcpp::traits::r_sexptype_traits<T>::rtype;
  if (Rf_length(x) == 1 && TYPEOF(x) != target) {
    switch (TYPEOF(x)) {
      case LGLSXP:
      case INTSXP:
      case REALSXP:
      case CPLXSXP:
      case RAWSXP: {
        Coercion c = {x, target};
        Rcpp::Shield<SEXP> y(Rcpp::unwindProtect(coerce, &c));
        return Rcpp::as<T>(y);
      }
      default:
        break;
    }
  }
  return Rcpp::as<T>(x);
}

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
  m.stop_when_all_found = scalar<bool>(stop_when_all_found);
  m.nsim = scalar<int>(nsim);
  m.T = scalar<double>(T);
  m.s = scalar<double>(s);
  m.k = scalar<double>(k);
  m.q = scalar<double>(q);
  m.h = scalar<double>(h);
  m.a = scalar<double>(a);
  m.H = scalar<int>(H);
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
  const double cap_value = scalar<double>(cap);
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
