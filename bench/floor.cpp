// The generator floor of a simulation run: loops that make the same draws as
// the engine, in the same order, with nothing else around them but the clock
// arithmetic that decides which draws come next.
#include <Rcpp.h>
#include <cmath>

// The draws of bouts that end only on time (stop_when_all_found = FALSE),
// where the clock alone decides every draw.
// [[Rcpp::export]]
double floor_clock(int H, double a, double h, double q, double k, double s,
                   double T, int nsim) {
  const double scale = 1.0 / ((a * k) * R_pow(static_cast<double>(H), q));
  const bool lognormal = s != 0.0;
  double sigma = 0.0, mu = 0.0;
  if (lognormal) {
    sigma = std::sqrt(std::log((s / h) * (s / h) + 1.0));
    mu = std::log(h) - (0.5 * sigma) * sigma;
  }
  const double items = static_cast<double>(H);
  double sink = 0.0;
  for (int i = 0; i < nsim; ++i) {
    double t = 0.0;
    for (;;) {
      t += Rf_rgamma(k, scale);
      if (t > T) break;
      sink += Rf_runif(0.0, items);
      t += lognormal ? std::exp(Rf_rnorm(mu, sigma)) : h;
      if (!(T > t)) break;
    }
  }
  return sink;
}

// The draws of n encounters with fixed handling and T = Inf, where bouts end
// only when their last item is found and the clock never decides anything:
// n search-and-pick pairs, with the clock kept as the engine keeps it.
// [[Rcpp::export]]
double floor_pairs(int H, double a, double h, double q, double k, double n) {
  const double scale = 1.0 / ((a * k) * R_pow(static_cast<double>(H), q));
  const double items = static_cast<double>(H);
  const double T = R_PosInf;
  double sink = 0.0, t = 0.0;
  for (double i = 0; i < n; ++i) {
    t += Rf_rgamma(k, scale);
    if (t > T) break;
    sink += Rf_runif(0.0, items);
    t += h;
    if (!(T > t)) break;
  }
  return sink + t;
}
