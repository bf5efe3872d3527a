// Neighbour structures: matrix i of a list after the one-arc change named
// by row i of a k x 2 arc list; the result is a list of k new matrices.
#ifndef TARNWICK_NEIGHBOURS_H
#define TARNWICK_NEIGHBOURS_H

#include "boundary.h"

namespace tarnwick {

enum class arc_change { add, remove, reverse };

// Writes the change to arc f -> t into the column-major matrix m with
// nrow rows: add sets (f, t) to 1.0, remove sets it to 0.0, reverse sets
// (f, t) to 0.0 and then (t, f) to 1.0.
void apply_change(double* m, int nrow, R_xlen_t f, R_xlen_t t, arc_change change) noexcept;

// The whole call: converts `matrices` and `arcs`, checks them, and builds
// the list of changed copies.
SEXP matrices_after(SEXP matrices, SEXP arcs, arc_change change);

}  // namespace tarnwick

// The entry points: a list of matrices and an arc list in, a new list of
// the changed matrices out; see R/neighbours.R.
extern "C" SEXP mat_after_what_to_add_bn(SEXP matrices, SEXP arcs);
extern "C" SEXP mat_after_what_to_delete_bn(SEXP matrices, SEXP arcs);
extern "C" SEXP mat_after_what_to_invert_bn(SEXP matrices, SEXP arcs);

#endif
