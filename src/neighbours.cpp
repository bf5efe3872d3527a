#include "neighbours.h"

namespace tarnwick {

void apply_change(double* m, int nrow, R_xlen_t f, R_xlen_t t, arc_change change) noexcept {
  const R_xlen_t stride = nrow;
  switch (change) {
    case arc_change::add:
      m[f + t * stride] = 1.0;
      break;
    case arc_change::remove:
      m[f + t * stride] = 0.0;
      break;
    case arc_change::reverse:
      m[f + t * stride] = 0.0;
      m[t + f * stride] = 1.0;
      break;
  }
}

namespace {

// What node index v must fit in element `i` (1-based) as a row or column.
std::string extent_text(int extent, const char* what, R_xlen_t i) {
  return "element " + std::to_string(i) + " of `matrices` has " + counted(extent, what);
}

// The truncated index of arcs[row, column], checked against the rows (and,
// where the change addresses it so, the columns) of element row.
R_xlen_t checked_index(double v, R_xlen_t row, int column, int extent, const char* what) {
  if (!index_in_range(v, extent)) {
    bad_node_index("arcs", row + 1, column, v, extent_text(extent, what, row + 1));
  }
  return static_cast<R_xlen_t>(v);
}

}  // namespace

SEXP matrices_after(SEXP matrices, SEXP arcs, arc_change change) {
  matrix_list list = matrix_list_arg(matrices);
  numeric_matrix a = numeric_matrix_arg(arcs);
  const R_xlen_t k = a.nrow();
  require_arc_columns(a, "arcs");
  if (list.size() < k) {
    throw invalid_argument("`matrices` has " + counted(list.size(), "element") +
                           ", fewer than the " + counted(k, "row") + " of `arcs`");
  }
  held result = new_list(k);
  const double* from = a.data();
  const double* to = a.data() + k;
  for (R_xlen_t i = 0; i < k; ++i) {
    numeric_matrix m = list.element(i);
    const R_xlen_t f = checked_index(from[i], i, 1, m.nrow(), "row");
    const R_xlen_t t = checked_index(to[i], i, 2, m.ncol(), "column");
    if (change == arc_change::reverse) {  // (t, f) is written too
      checked_index(to[i], i, 2, m.nrow(), "row");
      checked_index(from[i], i, 1, m.ncol(), "column");
    }
    // Each element of the result is a matrix of its own: a converted
    // element already is one, a double one is copied with its attributes.
    SEXP slot = result.get();
    SEXP copy = m.get();
    double* cells = m.data();
    if (!m.is_copy()) {
      auto duplicate = [slot, i, &copy, &cells]() {
        copy = Rf_shallow_duplicate(copy);
        SET_VECTOR_ELT(slot, i, copy);
        cells = REAL(copy);
        return R_NilValue;
      };
      r_call(duplicate);
    } else {
      SET_VECTOR_ELT(slot, i, copy);
    }
    apply_change(cells, m.nrow(), f, t, change);
  }
  return result.release();
}

}  // namespace tarnwick

using namespace tarnwick;

extern "C" SEXP mat_after_what_to_add_bn(SEXP matrices, SEXP arcs) {
  BEGIN_RCPP
  return matrices_after(matrices, arcs, arc_change::add);
  END_RCPP
}

extern "C" SEXP mat_after_what_to_delete_bn(SEXP matrices, SEXP arcs) {
  BEGIN_RCPP
  return matrices_after(matrices, arcs, arc_change::remove);
  END_RCPP
}

extern "C" SEXP mat_after_what_to_invert_bn(SEXP matrices, SEXP arcs) {
  BEGIN_RCPP
  return matrices_after(matrices, arcs, arc_change::reverse);
  END_RCPP
}
