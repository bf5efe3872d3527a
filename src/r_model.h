// The entry points of fitted networks (see r_model.cpp).
// R finds each by its name through .Call; the library registers nothing.
#ifndef TARNWICK_R_MODEL_H
#define TARNWICK_R_MODEL_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

extern "C" {
// The loop stops at the first collinear node, so a nonzero `collinear` leaves that node and later
// ones with NULL coefficients and an sd of 0.
SEXP tarnwick_fit_gaussian(SEXP columns, SEXP parents, SEXP names);
SEXP tarnwick_fit_mixed(SEXP columns, SEXP levels, SEXP nodes, SEXP parents);
// With discrete parents of 2 and 3 levels, codes 2 and 3 give offset 1 + 2 * 2 = 5, the sixth row
// of `b`.
SEXP tarnwick_mixed_mean(SEXP b, SEXP factors, SEXP levels, SEXP numbers);
SEXP tarnwick_family_posterior(SEXP tables, SEXP reads, SEXP codes, SEXP r, SEXP records);
SEXP tarnwick_fit_tables(SEXP columns, SEXP levels, SEXP nodes, SEXP parents, SEXP bayes,
                         SEXP iss, SEXP names, SEXP level_names);
SEXP tarnwick_sample(SEXP order, SEXP parents, SEXP levels, SEXP tables, SEXP n, SEXP seed,
                     SEXP names, SEXP threads);
// Node numbers in `parents` are 1-based here, but 0-based in `targets` and in the parents
// tarnwick_sample() takes.
SEXP tarnwick_query(SEXP levels, SEXP parents, SEXP sizes, SEXP cpt, SEXP targets,
                    SEXP evidence, SEXP max_cells);
SEXP tarnwick_weighted_query(SEXP levels, SEXP parents, SEXP sizes, SEXP cpt, SEXP targets,
                             SEXP evidence, SEXP n, SEXP seed, SEXP threads);
SEXP tarnwick_impute_exact(SEXP levels, SEXP parents, SEXP sizes, SEXP cpt, SEXP codes,
                           SEXP max_cells, SEXP threads);
}

#endif
