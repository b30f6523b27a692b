// The two simulation routines that the .Call boundary (init.cpp) exposes to R.
#ifndef ZARVEK_SRC_FORAGE_H
#define ZARVEK_SRC_FORAGE_H

#include <Rcpp.h>

// Found counts of nsim independent bouts.
Rcpp::IntegerVector motor_tamsel_cpp(int H, double a, double h, double q,
                                     double k, double s, double T, int nsim,
                                     bool stop_when_all_found);

// Total encounters of the same bouts, or +Inf once the total reaches cap.
double contar_vueltas_cpp(int H, double a, double h, double q, double k,
                          double s, double T, int nsim,
                          bool stop_when_all_found, double cap);

#endif
