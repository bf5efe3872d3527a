// The search entry points (see r_search.cpp for each one's arguments).
// R finds each by its name through .Call; the library registers nothing.
#ifndef TARNWICK_R_SEARCH_H
#define TARNWICK_R_SEARCH_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

extern "C" {
SEXP tarnwick_search(SEXP columns, SEXP levels, SEXP names, SEXP settings);
SEXP tarnwick_gaussian_search(SEXP columns, SEXP settings);
SEXP tarnwick_mixed_search(SEXP columns, SEXP levels, SEXP names, SEXP settings);
SEXP tarnwick_local_scores(SEXP columns, SEXP levels, SEXP names, SEXP score, SEXP iss,
                           SEXP gamma, SEXP nodes, SEXP parents, SEXP newdata);
SEXP tarnwick_gaussian_scores(SEXP columns, SEXP score, SEXP gamma, SEXP nodes,
                              SEXP parents, SEXP prior);
SEXP tarnwick_mixed_scores(SEXP columns, SEXP levels, SEXP names, SEXP score, SEXP gamma,
                           SEXP nodes, SEXP parents);
SEXP tarnwick_ges(SEXP columns, SEXP levels, SEXP names, SEXP kind, SEXP settings);
}

#endif
