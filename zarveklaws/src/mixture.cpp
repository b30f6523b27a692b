// The law of K_(n), the extra gamma shape of the n-th capture time on the
// fastest scale, grown one capture at a time, and both tails of the capture
// time from it as sums of positive terms.
#include "mixture.h"
#include "bounds.h"
#include "nbinom.h"
#include "sums.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>

#include <Rmath.h>

namespace zarveklaws {

namespace {

// Probabilities below this carry nothing: far below the smallest normal
// double, so dropping them changes no sum.
constexpr double kNegligible = 1e-320;

// Filters over this many terms in all, since the last look, take long
// enough to look for an interrupt.
constexpr double kLongWork = 1e5;

// Terms below this are followed on the log scale.
constexpr double kTiny = 1e-280;

// Convolution of the law of K with a geometric law of success probability
// pj, kept on 0 .. cap: y[K] = pj x[K] + (1 - pj) y[K - 1], a recursive
// filter, exact and positive. The geometric tail of the last entries is
// followed until it is negligible; mass pushed past `cap` goes to `beyond`.
void add_geometric(std::vector<double>& law, double pj, double cap,
                   double& beyond) {
  if (pj == 1.0) return;
  const double room = cap + 1.0 - static_cast<double>(law.size());
  if (room > 0) {
    const double grow =
        std::min(room, std::ceil(-745.0 / std::log1p(-pj)) + 1.0);
    law.resize(law.size() + static_cast<std::size_t>(grow), 0.0);
  }
  const std::size_t kept =
      static_cast<std::size_t>(std::min(static_cast<double>(law.size()),
                                        cap + 1.0));
  double over = 0.0;
  for (std::size_t i = kept; i < law.size(); ++i) over += law[i];
  law.resize(kept);
  const double keep = 1.0 - pj;
  double running = 0.0;
  for (std::size_t i = 0; i < kept; ++i) {
    running = law[i] + keep * running;
    law[i] = pj * running;
  }
  beyond += over + keep / pj * law[kept - 1];
}

// Convolution of the law of K with a negative binomial law of size `part`
// (the fraction of a whole shape, in (0, 1)) and success probability pj,
// directly, as a sum of positive terms, so that far tails keep their
// relative accuracy. That law is cut where less than 1e-300 of it lies
// beyond, which goes to `beyond` in proportion to the mass convolved, and
// so does what lands past `cap`. Returns the number of products taken.
double add_fraction(std::vector<double>& law, double part, double pj,
                    double cap, double& beyond) {
  if (pj == 1.0) return 0.0;
  const double mean = part * (1.0 - pj) / pj;
  const double top = std::min(cap, nbinom_tail_bound(std::log(1e-300), part, mean));
  const std::size_t width = static_cast<std::size_t>(top) + 1;
  std::vector<double> d(width);
  for (std::size_t i = 0; i < width; ++i) {
    d[i] = dnbinom(static_cast<double>(i), part, pj, 0);
  }
  double mass = 0.0;
  for (double value : law) mass += value;
  beyond += mass * pnbinom(top, part, pj, 0, 0);
  std::vector<double> out(law.size() + width - 1, 0.0);
  for (std::size_t i = 0; i < law.size(); ++i) {
    const double value = law[i];
    if (value == 0.0) continue;
    double* to = out.data() + i;
    for (std::size_t j = 0; j < width; ++j) to[j] += value * d[j];
  }
  const std::size_t kept =
      static_cast<std::size_t>(std::min(static_cast<double>(out.size()), cap + 1.0));
  for (std::size_t i = kept; i < out.size(); ++i) beyond += out[i];
  out.resize(kept);
  const double work = static_cast<double>(law.size()) * static_cast<double>(width);
  law.swap(out);
  return work;
}

// Drops the entries past the last one that is not negligible, adding their
// mass to `beyond`.
void trim(std::vector<double>& law, double& beyond) {
  std::size_t last = law.size();
  while (last > 1 && !(law[last - 1] > kNegligible)) --last;
  for (std::size_t i = last; i < law.size(); ++i) beyond += law[i];
  law.resize(last);
}

// The standard gamma distribution function G(x; shape), or its complement,
// mixed over the bout's rate when cv > 0: a beta distribution function at
// c / (1 + c), c = x / alpha, taken from whichever side keeps its digits.
double mixed_gamma(double x, double shape, double alpha, bool upper) {
  if (alpha == 0.0) {
    return pgamma(x, shape, 1.0, upper ? 0 : 1, 0);
  }
  const double c = x / alpha;
  if (c <= 1.0) return pbeta(c / (1.0 + c), shape, alpha, upper ? 0 : 1, 0);
  return pbeta(1.0 / (1.0 + c), alpha, shape, upper ? 1 : 0, 0);
}

// The differences of the gamma ladder, G(x; s) - G(x; s + 1) for s = shape,
// shape + 1, ...: Poisson probabilities of s at mean x, or with variation
// negative binomial ones with size alpha and mean x. Each follows from the
// last by its ratio, from the exact value every kAnchorEvery terms.
class LadderTerms {
 public:
  LadderTerms(double x, double shape, double alpha)
      : x_(x), shape_(shape), alpha_(alpha), whole_(shape == std::floor(shape)),
        live_(x > 0.0 && std::isfinite(x)),
        z_(alpha > 0.0 && live_ ? x / (alpha + x) : 0.0) {}

  // The term of s = shape + j, for j = 0, 1, ... in turn: one product
  // from the last, or where the terms are near the smallest double (the
  // ladder starts far below its mode when x is large) one sum of
  // logarithms, so that terms rising out of that range are not lost.
  double next(std::size_t j) {
    if (!live_) return 0.0;
    const double s = shape_ + static_cast<double>(j);
    if (j % static_cast<std::size_t>(kAnchorEvery) == 0) {
      // (x^s e^-x / Gamma(s + 1) is the Poisson probability of s when s is
      // whole, and the gamma density at x of shape s + 1 otherwise)
      log_term_ = alpha_ > 0.0 ? log_nbinom_mu(s, alpha_, x_)
                  : whole_ ? dpois(s, x_, 1) : dgamma(x_, s + 1.0, 1.0, 1);
      term_ = std::exp(log_term_);
      log_current_ = true;
    } else if (term_ > kTiny) {
      term_ *= ratio(s);
      log_current_ = false;
    } else {
      if (!log_current_) log_term_ = std::log(term_);
      log_term_ += std::log(ratio(s));
      term_ = std::exp(log_term_);
      log_current_ = true;
    }
    return term_;
  }

  // The ratio of the term of s to that of s - 1, written so that it keeps
  // its digits whatever alpha.
  double ratio(double s) const {
    return alpha_ > 0.0 ? (s - 1.0 + alpha_) / (alpha_ + x_) * (x_ / s) : x_ / s;
  }

  // The largest ratio of any pair from s on: past the mode each term is at
  // most that ratio times the last, so the rest of the ladder is bounded by
  // a geometric series. Without variation, and with alpha > 1, the ratios
  // fall toward their limit (0, or z = x / (alpha + x)); with alpha <= 1
  // they rise toward z.
  double later_ratio(double s) const {
    return alpha_ > 0.0 && alpha_ <= 1.0 ? z_ : ratio(s);
  }

 private:
  double x_;
  double shape_;
  double alpha_;
  bool whole_;
  bool live_;
  double z_;
  double term_ = 0.0;
  double log_term_ = 0.0;
  bool log_current_ = true;
};

}  // namespace

Tails mixture_tails(const std::vector<double>& p, double k,
                    const std::vector<double>& caps,
                    const std::vector<int>& n, const std::vector<double>& x,
                    double cv, void (*poll)()) {
  const double alpha = cv > 0.0 ? 1.0 / (cv * cv) : 0.0;
  const int whole = static_cast<int>(std::floor(k));
  const double part = k - static_cast<double>(whole);
  const int top = n.empty() ? 0 : *std::max_element(n.begin(), n.end());
  // The rows asked for at each capture.
  std::vector<std::vector<std::size_t>> rows(static_cast<std::size_t>(top) + 1);
  for (std::size_t i = 0; i < n.size(); ++i) {
    rows[static_cast<std::size_t>(n[i])].push_back(i);
  }
  Tails out;
  out.lower.assign(n.size(), 0.0);
  out.upper.assign(n.size(), 0.0);
  std::vector<double> law(1, 1.0);
  std::vector<double> below;
  double beyond = 0.0;
  double filtered = 0.0;
  for (int m = 1; m <= top; ++m) {
    const double pj = p[static_cast<std::size_t>(m - 1)];
    const double cap = caps[static_cast<std::size_t>(m - 1)];
    for (int i = 0; i < whole; ++i) {
      // Only long runs of filters look for an interrupt: R's own checks
      // between calls let a time limit through as the error it is, and a
      // check here would turn it into an interrupt.
      filtered += static_cast<double>(law.size());
      if (filtered > kLongWork) {
        poll();
        filtered = 0.0;
      }
      add_geometric(law, pj, cap, beyond);
    }
    if (part > 0.0) {
      filtered += add_fraction(law, part, pj, cap, beyond);
      if (filtered > kLongWork) {
        poll();
        filtered = 0.0;
      }
    }
    trim(law, beyond);
    if (rows[static_cast<std::size_t>(m)].empty()) continue;
    const std::size_t len = law.size();
    // below[j] = P(K <= j); the mass above j follows from the other side.
    below.resize(len);
    std::partial_sum(law.begin(), law.end(), below.begin());
    const double total = below[len - 1];
    std::vector<double> above(len + 1, 0.0);
    for (std::size_t j = len; j-- > 0;) above[j] = above[j + 1] + law[j];
    for (std::size_t i : rows[static_cast<std::size_t>(m)]) {
      const double shape = static_cast<double>(m) * k;
      LadderTerms terms(x[i], shape, alpha);
      // sum_K P(K) G(x; shape + K) = G(x; shape + len) P(K < len) +
      //   sum_j term_j P(K <= j); and sum_K P(K) Q(x; shape + K) =
      //   Q(x; shape) P(K < len) + sum_j term_j P(K > j).
      double lower = 0.0;
      double upper = mixed_gamma(x[i], shape, alpha, true) * total;
      bool done = false;
      for (std::size_t j = 0; j < len && !done; ++j) {
        const double term = terms.next(j);
        lower += term * below[j];
        upper += term * above[j + 1];
        // Past the mode, once what the rest of the ladder could add to
        // either sum is below its last digit, the sums are done.
        const double s = shape + static_cast<double>(j);
        const double ratio = terms.later_ratio(s + 1.0);
        if (ratio < 1.0 && term > 0.0) {
          const double rest = term * ratio / (1.0 - ratio) * total;
          done = rest < kDone * lower && rest < kDone * upper;
        }
      }
      // A ladder stopped early bounds G(x; shape + len) by what it left
      // out; otherwise it is the last term of the lower sum.
      if (!done) {
        lower += mixed_gamma(x[i], shape + static_cast<double>(len), alpha,
                             false) * total;
      }
      out.lower[i] = std::log(std::min(lower, total));
      out.upper[i] = std::log(std::min(upper, total) + beyond);
    }
  }
  return out;
}

}  // namespace zarveklaws
