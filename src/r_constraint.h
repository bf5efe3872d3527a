// The constraint entry points (see r_constraint.cpp for their arguments).
// R finds each by its name through .Call; the library registers nothing.
#ifndef TARNWICK_R_CONSTRAINT_H
#define TARNWICK_R_CONSTRAINT_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>

extern "C" {
SEXP tarnwick_ci_test(SEXP columns, SEXP levels, SEXP test, SEXP x, SEXP y, SEXP z,
                      SEXP available, SEXP permutations);
SEXP tarnwick_pc_skeleton(SEXP columns, SEXP levels, SEXP settings);
SEXP tarnwick_orient_skeleton(SEXP neighbours, SEXP separating, SEXP fixed, SEXP strength);
// The class of a DAG: n, a number, and arcs, a k x 2 integer matrix of
// 0-based arcs; the class's cells as a k x 2 integer matrix.
SEXP tarnwick_dag_class(SEXP n, SEXP arcs);
// A DAG of a class: n, and cells, a k x 2 integer matrix of 0-based cells
// (an undirected pair both ways); list(arcs, complete, cyclic) as
// extend_class() gives them.
SEXP tarnwick_extend_class(SEXP n, SEXP cells);
SEXP tarnwick_mmpc(SEXP columns, SEXP levels, SEXP settings);
SEXP tarnwick_information_learner(SEXP columns, SEXP levels, SEXP settings);
SEXP tarnwick_blanket_skeleton(SEXP columns, SEXP levels, SEXP settings);
}

#endif
