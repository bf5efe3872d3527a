// The R glue of the learner: the .Call entry points that read data frames
// and settings from R into the plain structs of the core (data codes,
// numeric columns, search settings, network tables), run it, and build the
// R results. R finds each by its name; the library registers nothing. Interrupts and progress reach the core as callbacks that call
// back into R on R's thread. Each entry point's arguments are documented
// where it is defined, in glue.cpp.
#ifndef TARNWICK_GLUE_H
#define TARNWICK_GLUE_H

#include "boundary.h"

extern "C" {
SEXP tarnwick_search(SEXP columns, SEXP levels, SEXP names, SEXP settings);
SEXP tarnwick_gaussian_search(SEXP columns, SEXP settings);
SEXP tarnwick_local_scores(SEXP columns, SEXP levels, SEXP names, SEXP score, SEXP iss,
                           SEXP nodes, SEXP parents);
SEXP tarnwick_gaussian_scores(SEXP columns, SEXP score, SEXP nodes, SEXP parents);
SEXP tarnwick_mixed_search(SEXP columns, SEXP levels, SEXP names, SEXP settings);
SEXP tarnwick_mixed_scores(SEXP columns, SEXP levels, SEXP names, SEXP score, SEXP nodes,
                           SEXP parents);
SEXP tarnwick_fit_tables(SEXP columns, SEXP levels, SEXP nodes, SEXP parents, SEXP bayes,
                         SEXP iss, SEXP names, SEXP level_names);
SEXP tarnwick_column_levels(SEXP data);
SEXP tarnwick_missing_counts(SEXP data);
SEXP tarnwick_sample(SEXP order, SEXP parents, SEXP levels, SEXP tables, SEXP n, SEXP seed,
                     SEXP names, SEXP threads);
SEXP tarnwick_query(SEXP levels, SEXP parents, SEXP sizes, SEXP cpt, SEXP targets,
                    SEXP evidence, SEXP max_cells);
SEXP tarnwick_weighted_query(SEXP levels, SEXP parents, SEXP sizes, SEXP cpt, SEXP targets,
                             SEXP evidence, SEXP n, SEXP seed, SEXP threads);
SEXP tarnwick_impute_exact(SEXP levels, SEXP parents, SEXP sizes, SEXP cpt, SEXP codes,
                           SEXP max_cells, SEXP threads);
SEXP tarnwick_ci_test(SEXP columns, SEXP levels, SEXP test, SEXP x, SEXP y, SEXP z,
                      SEXP available);
SEXP tarnwick_pc_skeleton(SEXP columns, SEXP levels, SEXP settings);
SEXP tarnwick_mmpc(SEXP columns, SEXP levels, SEXP settings);
SEXP tarnwick_cores();
SEXP tarnwick_forked();
SEXP tarnwick_kept_threads();
}

#endif
