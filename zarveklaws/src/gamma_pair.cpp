// The sum of two gammas of unequal scales as a gamma of the smaller scale
// whose shape a negative binomial raises, summed outward from the peak of
// its terms.
//
// With X gamma (a1, t1), Y gamma (a2, t2) and t1 < t2, Y is a gamma of scale
// t1 with shape a2 + J, J negative binomial with size a2 and probability
// rho = t1 / t2, so X + Y is gamma of scale t1 and shape s + J, s = a1 + a2:
// P(X + Y <= x) = sum_j p_j G_j, with p_j = P(J = j) and G_j = P(s + j, z),
// z = x / t1, the regularized lower incomplete gamma (Q = 1 - P for the
// upper tail). Every term is positive, so both tails keep their relative
// accuracy however far out they lie.
//
// The terms t_j = p_j G_j are log-concave in j when a2 >= 1: p_j is, and so
// are the G_j, since G_j - G_{j+1} (or G_{j+1} - G_j) is
// d_j = z^(s + j) e^-z / Gamma(s + j + 1), whose ratios z / (s + j + 1) fall
// with j (for Q this needs s >= 1, from Gamma(a, z) <= z^a e^-z / (z - a + 1)
// for a >= 1 and z > a - 1). So past the peak each ratio of neighbouring
// terms bounds all later ones, and once a ratio is below 1 the rest of the
// sum is at most a geometric series. With a2 < 1 the p_j fall with j and
// their ratios rise toward 1 - rho, which bounds them instead.
//
// Each sum starts from exact values at one anchor (pgamma(), dgamma() and
// the negative binomial probability) and moves in the direction in which
// G_j grows, G_{j-1} = G_j + d_{j-1} for P and G_{j+1} = G_j + d_j for Q, a
// sum of positive terms whose rounding cannot cancel. The anchor is set
// past the peak far enough that the bound on what lies beyond it is below
// the sum's last digit, and moved further out where it is not.
#include "gamma_pair.h"
#include "nbinom.h"
#include "sums.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <Rmath.h>

namespace zarveklaws {

namespace {

// Scaled values beyond these bounds are brought back by kRescale, so that
// long runs of ratios neither overflow nor underflow, and the product of
// two of them stays a double (below 1e300).
constexpr double kLarge = 1e150;
constexpr double kRescale = 1e-150;

// A peak whose place is past this cannot be taken term by term.
constexpr double kFarthest = 1e15;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// What one run of terms adds to the sum (relative to exp(ref)), and the
// bound on what lies beyond its anchor, on the same scale.
struct Run {
  double sum = 0.0;
  double beyond = kInf;
  double terms = 0.0;
  bool ok = true;
};

class PairSeries {
 public:
  PairSeries(double a2, double rho, double s, double z, bool upper)
      : a2_(a2), keep_(1.0 - rho), mu_(a2 * (1.0 - rho) / rho), s_(s), z_(z),
        upper_(upper), concave_(a2 >= 1.0) {}

  double log_p(double j) const { return log_nbinom_mu(j, a2_, mu_); }
  double log_g(double j) const { return pgamma(z_, s_ + j, 1.0, upper_ ? 0 : 1, 1); }
  double log_d(double j) const { return dgamma(z_, s_ + j + 1.0, 1.0, 1); }
  // p_{j+1} / p_j.
  double p_up(double j) const { return (a2_ + j) / (j + 1.0) * keep_; }
  // A bound on p_{i+1} / p_i for every i >= j.
  double p_up_later(double j) const { return concave_ ? p_up(j) : keep_; }

  // log t_{j+1} - log t_j.
  double step(double j) const {
    const double ratio = std::exp(log_d(j) - log_g(j));
    return std::log(p_up(j)) + (upper_ ? std::log1p(ratio) : std::log1p(-ratio));
  }

  // The j of the largest term, or NaN where it lies too far out. Without
  // the upper tail it lies at or below the mode of J, where both factors
  // fall; with it, at or above.
  double peak() const {
    const double mode = concave_ ? std::floor((a2_ - 1.0) * keep_ / (1.0 - keep_)) : 0.0;
    if (!(mode < kFarthest)) return kNaN;
    double below = -1.0;
    double above = mode;
    if (upper_) {
      if (step(mode) <= 0.0) return mode;
      below = mode;
      double width = 1.0;
      above = mode + width;
      while (step(above) > 0.0) {
        below = above;
        width *= 2.0;
        above = mode + width;
        if (!(width < kFarthest)) return kNaN;
      }
    }
    // The first j in (below, above] whose step is not up; the step falls
    // with j where the terms are log-concave.
    while (above - below > 1.0) {
      const double middle = std::floor((below + above) / 2.0);
      if (step(middle) <= 0.0) above = middle; else below = middle;
    }
    return above;
  }

  // The terms from `top` down to `bottom`, stopping early, where `stop`
  // and the terms are log-concave, once the rest is below the sum's last
  // digit; `beyond` bounds the terms above `top`.
  Run down(double top, double bottom, double ref, bool stop, double budget) const {
    Run run;
    Walk w = start(top, ref);
    if (!take(w, run, ref, budget)) return run;
    const double r = p_up_later(top) * (1.0 - std::min(w.d / w.g, 1.0));
    run.beyond = r < 1.0 ? w.term * r / (1.0 - r) : kInf;
    while (w.j > bottom) {
      const double before = w.g;
      w.d *= (s_ + w.j) / z_;
      w.g += w.d;
      w.p /= p_up(w.j - 1.0);
      w.j -= 1.0;
      if (!take(w, run, ref, budget)) return run;
      if (stop && concave_) {
        // t_j / t_{j+1}, which bounds every ratio further down.
        const double q = w.g / before / p_up(w.j);
        if (q < 1.0 && w.term * q / (1.0 - q) <= kDone * run.sum) break;
      }
    }
    return run;
  }

  // The terms from `bottom` up to `top`, stopping early as down() does;
  // `beyond` bounds the terms below `bottom`.
  Run up(double bottom, double top, double ref, bool stop, double budget) const {
    Run run;
    Walk w = start(bottom, ref);
    if (!take(w, run, ref, budget)) return run;
    if (bottom == 0.0) {
      run.beyond = 0.0;
    } else if (concave_) {
      // t_{b-1} / t_b, from G_{b-1} = G_b - d_{b-1}.
      const double fall = std::max(1.0 - w.d * (s_ + bottom) / z_, 0.0);
      const double q = fall / p_up(bottom - 1.0);
      run.beyond = q < 1.0 ? w.term * q / (1.0 - q) : kInf;
    }
    while (w.j < top) {
      if (stop) {
        // A bound on every later t_{i+1} / t_i.
        const double r = p_up_later(w.j) * (1.0 + w.d / w.g);
        if (r < 1.0 && w.term * r / (1.0 - r) <= kDone * run.sum) break;
      }
      w.g += w.d;
      w.d *= z_ / (s_ + w.j + 1.0);
      w.p *= p_up(w.j);
      w.j += 1.0;
      if (!take(w, run, ref, budget)) return run;
    }
    return run;
  }

  bool concave() const { return concave_; }

 private:
  // A run's place j and its values there on scaled linear scales:
  // g = G_j e^-cg, d = d_j e^-cg, p = p_j e^-cp, and the term t_j e^-ref.
  struct Walk {
    double j, cg, cp, g, d, p, scale, term;
  };

  // A walk anchored on the exact values at j.
  Walk start(double j, double ref) const {
    Walk w;
    w.j = j;
    w.cg = log_g(j);
    w.cp = log_p(j);
    w.g = 1.0;
    w.d = std::exp(log_d(j) - w.cg);
    w.p = 1.0;
    w.scale = std::exp(w.cg + w.cp - ref);
    w.term = 0.0;
    return w;
  }

  // Adds the term at the walk's place to `run`, first bringing its values
  // back into range; false, with the run not ok, where its scale leaves the
  // doubles or its budget of terms is spent.
  static bool take(Walk& w, Run& run, double ref, double budget) {
    if (w.g > kLarge) {
      w.g *= kRescale;
      w.d *= kRescale;
      w.cg -= std::log(kRescale);
      w.scale = std::exp(w.cg + w.cp - ref);
    }
    if (w.p > kLarge || (w.p < 1.0 / kLarge && w.p > 0.0)) {
      const double by = w.p > kLarge ? kRescale : 1.0 / kRescale;
      w.p *= by;
      w.cp -= std::log(by);
      w.scale = std::exp(w.cg + w.cp - ref);
    }
    if (!std::isfinite(w.scale)) {
      run.ok = false;
      return false;
    }
    w.term = w.p * w.g * w.scale;
    run.sum += w.term;
    run.terms += 1.0;
    if (run.terms > budget) {
      run.ok = false;
      return false;
    }
    return true;
  }

  double a2_;
  double keep_;
  double mu_;
  double s_;
  double z_;
  bool upper_;
  bool concave_;
};

}  // namespace

double gamma_pair_tail(double shape1, double scale1, double shape2,
                       double scale2, double x, bool upper, double max_terms,
                       double* work) {
  if (!(x > 0.0)) return upper ? 0.0 : -kInf;
  if (!std::isfinite(x)) return upper ? -kInf : 0.0;
  if (scale1 > scale2) {
    std::swap(shape1, shape2);
    std::swap(scale1, scale2);
  }
  if (scale1 == 0.0) return pgamma(x, shape2, scale2, upper ? 0 : 1, 1);
  const double rho = scale1 / scale2;
  const double s = shape1 + shape2;
  const double z = x / scale1;
  if (rho == 1.0) return pgamma(z, s, 1.0, upper ? 0 : 1, 1);
  // (the bound behind the upper tail's stopping needs s >= 1)
  if (upper && s < 1.0) return kNaN;
  const PairSeries series(shape2, rho, s, z, upper);
  const double top = series.peak();
  if (std::isnan(top)) return kNaN;
  // With a2 < 1 the upper tail's run starts at 0 and stops where the bound
  // on the rest, at least (1 - rho) / rho times its last term, is below
  // kDone of the sum; within the budget the sum is at most max_terms times
  // the peak's term. Past the peak the terms fall by no more than
  // p_{j+1} / p_j a term, as G_j grows. So a run that cannot have fallen
  // far enough by the end of its budget is declined at once, not after the
  // budget's terms.
  if (upper && !series.concave()) {
    const double n = max_terms - top;
    const double fastest = n * std::log1p(-rho) + lgammafn(shape2 + top + n) -
                           lgammafn(shape2 + top) + lgammafn(top + 1.0) -
                           lgammafn(top + n + 1.0);
    const double needed = std::log(kDone * rho / (1.0 - rho) * max_terms);
    if (!(n > 0.0) || fastest > needed) return kNaN;
  }
  const double ref = series.log_p(top) + series.log_g(top);
  if (!std::isfinite(ref)) return kNaN;
  // How far past the peak the anchor goes: where a log-concave sum has
  // fallen by e^-45 at the latest along its slope there, or ten widths of
  // its curvature, whichever is nearer; a run that falls short moves it on.
  const double away = upper ? (top > 0.0 ? series.step(top - 1.0) : 0.0)
                            : -series.step(top);
  const double bend = top > 0.0 ? series.step(top - 1.0) - series.step(top) : 0.0;
  double margin = 64.0;
  if (away > 0.0) margin = std::min(margin, 45.0 / away);
  if (bend > 0.0) margin = std::min(margin, 10.0 / std::sqrt(bend));
  margin = std::ceil(margin) + 1.0;
  // Runs go down from their anchor for the lower tail and up for the
  // upper, each further run starting further out and ending where the
  // last began.
  const auto walk = [&](double from, double to, bool stop, double budget) {
    return upper ? series.up(from, to, ref, stop, budget)
                 : series.down(from, to, ref, stop, budget);
  };
  const double outward = upper ? -1.0 : 1.0;
  double anchor = !upper ? top + margin
                  : series.concave() ? std::max(0.0, top - margin) : 0.0;
  Run run = walk(anchor, upper ? kInf : 0.0, true, max_terms);
  double total = run.sum;
  double beyond = run.beyond;
  double terms = run.terms;
  while (run.ok && std::isfinite(total) && !(beyond <= kDone * total)) {
    const double next = std::max(
        0.0, anchor + outward * std::max(16.0, 2.0 * std::fabs(anchor - top)));
    run = walk(next, anchor + outward, false, max_terms - terms);
    total += run.sum;
    beyond = run.beyond;
    terms += run.terms;
    anchor = next;
  }
  if (!run.ok || !std::isfinite(total)) return kNaN;
  if (work != nullptr) *work += terms;
  return std::min(ref + std::log(total), 0.0);
}

}  // namespace zarveklaws
