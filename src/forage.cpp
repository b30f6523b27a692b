// The encounter process of a foraging bout and the two routines that walk it:
// the engine records found counts, the counter counts encounters.
#include "forage.h"

#include <Rmath.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// The parameters of the encounter process, derived once per call.
struct ProcessParameters {
  int H;
  double T;
  bool stop_when_all_found;
  double k;
  double interval_scale;
  bool lognormal;
  double h;
  double mu;
  double sigma;

  ProcessParameters(int H, double a, double h, double q, double k, double s,
                    double T, bool stop_when_all_found)
      : H(H), T(T), stop_when_all_found(stop_when_all_found), k(k),
        interval_scale(1.0 / ((a * k) * R_pow(static_cast<double>(H), q))),
        lognormal(s != 0.0), h(h), mu(0.0), sigma(0.0) {
    if (lognormal) {
      // volatile keeps a compiler from fusing the multiply and the add into
      // one rounding, which would change sigma and mu on FMA hardware.
      const double ratio = s / h;
      volatile double ratio_sq = ratio * ratio;
      sigma = std::sqrt(std::log(ratio_sq + 1.0));
      volatile double half_var = (0.5 * sigma) * sigma;
      mu = std::log(h) - half_var;
    }
  }
};

// Which items the current bout has found, at one byte per item. Each flag
// holds the number of the bout that found it, so a new bout starts by
// bumping that number instead of clearing all H flags; the flags are
// cleared only when the number wraps, once every 255 bouts.
class FoundFlags {
 public:
  // The flags as one bout sees them, small enough to live in registers.
  struct Bout {
    unsigned char* bout_of;
    unsigned char number;

    // Marks the item found; 1 if this bout had not found it before, else 0.
    // Branch-free: whether an encounter is new is a coin toss the processor
    // cannot predict.
    int mark(int item) const {
      unsigned char& flag = bout_of[item];
      const int fresh = flag != number;
      flag = number;
      return fresh;
    }
  };

  explicit FoundFlags(int H) : bout_of_(static_cast<std::size_t>(H), 0) {}

  Bout new_bout() {
    if (number_ == UINT8_MAX) {
      std::fill(bout_of_.begin(), bout_of_.end(), 0);
      number_ = 0;
    }
    ++number_;
    return Bout{bout_of_.data(), number_};
  }

 private:
  std::vector<unsigned char> bout_of_;
  unsigned char number_ = 0;
};

// A bout that never ends (T = Inf, or a clock that never advances) must stay
// interruptible, so R is also polled every this many encounters of a bout.
constexpr std::uint32_t kEncountersPerPoll = 1u << 16;

// Runs one bout. on_encounter() is called after each encounter's item has
// been marked; returning false abandons the bout (found is then -1).
// The parameters are copied to locals: the draws are calls the compiler
// cannot see into, and it would otherwise reload each one after every draw.
template <typename OnEncounter>
int run_bout(const ProcessParameters& p, FoundFlags::Bout flags,
             std::uint32_t& since_poll, OnEncounter& on_encounter) {
  const int H = p.H;
  const double T = p.T, k = p.k, scale = p.interval_scale;
  const double h = p.h, mu = p.mu, sigma = p.sigma;
  const bool lognormal = p.lognormal, stop = p.stop_when_all_found;
  const double items = static_cast<double>(H);
  std::uint32_t polls = since_poll;
  double t = 0.0;
  int found = 0;
  if (!(T > t)) return found;
  for (;;) {
    t += Rf_rgamma(k, scale);
    // Only overshooting ends the search: an encounter exactly at T happens.
    // A NaN clock fails this test, so its encounter happens too.
    if (t > T) break;
    // The uniform lies strictly between 0 and 1, so H times it rounds to a
    // double below H, and truncation (its floor) is an item in 0 .. H - 1.
    const int item = static_cast<int>(Rf_runif(0.0, items));
    found += flags.mark(item);
    if (!on_encounter()) {
      found = -1;
      break;
    }
    if (found == H && stop) break;
    t += lognormal ? std::exp(Rf_rnorm(mu, sigma)) : h;
    // Handling that ends exactly at T ends the bout, as does a NaN clock.
    if (!(T > t)) break;
    if (++polls == kEncountersPerPoll) {
      polls = 0;
      Rcpp::checkUserInterrupt();
    }
  }
  since_poll = polls;
  return found;
}

// Runs bouts 0 .. nsim - 1, handing each found count to record(i, found).
// Returns false if on_encounter() abandoned the run.
template <typename Record, typename OnEncounter>
bool run_bouts(const ProcessParameters& p, FoundFlags& flags, int nsim, Record record,
               OnEncounter on_encounter) {
  std::uint32_t since_poll = 0;
  for (int i = 0; i < nsim; ++i) {
    const int found = run_bout(p, flags.new_bout(), since_poll, on_encounter);
    if (found < 0) return false;
    record(i, found);
    if (static_cast<std::uint32_t>(i) % 1000u == 0u) Rcpp::checkUserInterrupt();
  }
  return true;
}

}  // namespace

Rcpp::IntegerVector motor_tamsel_cpp(int H, double a, double h, double q,
                                     double k, double s, double T, int nsim,
                                     bool stop_when_all_found) {
  if (H < 1) Rcpp::stop("H must be >= 1");
  if (nsim < 1) Rcpp::stop("nsim must be >= 1");
  // Written so that NaN fails every test.
  const bool valid = a > 0 && k > 0 && h >= 0 && s >= 0 && T > 0 &&
                     R_finite(a) && R_finite(k) && R_finite(h) &&
                     R_finite(s) && R_finite(q);
  if (!valid) {
    Rcpp::stop("invalid parameters (need finite a > 0, k > 0, h >= 0, "
               "s >= 0, T > 0)");
  }

  Rcpp::IntegerVector result(nsim);  // zero-filled
  FoundFlags flags(H);
  if (s != 0.0 && !(h > 0)) Rcpp::stop("h must be > 0 when s > 0");
  const ProcessParameters process(H, a, h, q, k, s, T, stop_when_all_found);

  int* counts = result.begin();
  run_bouts(process, flags, nsim,
            [counts](int i, int found) { counts[i] = found; },
            [] { return true; });
  return result;
}

double contar_vueltas_cpp(int H, double a, double h, double q, double k,
                          double s, double T, int nsim,
                          bool stop_when_all_found, double cap) {
  if (H < 1) Rcpp::stop("H must be >= 1");

  const ProcessParameters process(H, a, h, q, k, s, T, stop_when_all_found);
  FoundFlags flags(H);

  double encounters = 0.0;
  // A NaN cap never compares true, so it never applies.
  const bool finished = run_bouts(
      process, flags, nsim, [](int, int) {},
      [&encounters, cap] {
        encounters += 1.0;
        return !(encounters >= cap);
      });
  return finished ? encounters : R_PosInf;
}
