#include "boundary.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace tarnwick {

held::held(SEXP x) {
  if (x == R_NilValue) return;
  auto preserve = [x]() {
    R_PreserveObject(x);
    return x;
  };
  x_ = r_call(preserve);
}

namespace {

// The conversion behind numeric_matrix_arg. An object that is already a
// plain (not ALTREP) double vector and that something else keeps alive,
// such as the element of a held list, is used without a hold: nothing in
// that case can allocate or jump, so no protected R call is needed.
numeric_matrix convert(SEXP x, bool kept_elsewhere) {
  const int type = TYPEOF(x);
  switch (type) {
    case REALSXP:
    case LGLSXP:
    case INTSXP:
    case CPLXSXP:
    case RAWSXP:
      break;
    default:
      throw not_compatible();
  }
  held obj;
  double* data = nullptr;
  SEXP y = x;
  if (type == REALSXP && kept_elsewhere && !ALTREP(x)) {
    data = REAL(x);
  } else {
    // Coercion can warn (complex parts dropped) or fail to allocate, and
    // REAL() may materialise an ALTREP vector: any of them may jump, so
    // they run, with the hold, in one protected R call.
    auto convert_and_hold = [x, type, &data]() {
      SEXP v = type == REALSXP ? x : Rf_coerceVector(x, REALSXP);
      PROTECT(v);
      R_PreserveObject(v);
      UNPROTECT(1);
      data = REAL(v);
      return v;
    };
    y = r_call(convert_and_hold);
    obj = held::adopt(y);
  }
  if (!Rf_isMatrix(y)) throw not_a_matrix();
  const int* dim = INTEGER(Rf_getAttrib(y, R_DimSymbol));
  return numeric_matrix(std::move(obj), y, data, dim[0], dim[1], type != REALSXP);
}

}  // namespace

numeric_matrix numeric_matrix_arg(SEXP x) { return convert(x, false); }

matrix_list::matrix_list(held list) noexcept
    : list_(std::move(list)), size_(Rf_xlength(list_.get())) {}

numeric_matrix matrix_list::element(R_xlen_t i) const {
  return convert(VECTOR_ELT(list_.get(), i), true);
}

namespace {

struct as_list_call {
  SEXP call;
};

SEXP eval_as_list(void* data) {
  return Rf_eval(static_cast<as_list_call*>(data)->call, R_GlobalEnv);
}

SEXP note_error(SEXP, void* failed) {
  *static_cast<bool*>(failed) = true;
  return R_NilValue;
}

}  // namespace

matrix_list matrix_list_arg(SEXP x) {
  if (TYPEOF(x) == VECSXP) return matrix_list(held(x));
  bool failed = false;
  auto convert = [x, &failed]() {
    // The argument goes into the call behind base's own quote, so that a
    // symbol or call given as data is never evaluated; as.list itself is
    // looked up from the global environment.
    SEXP quote_fn = PROTECT(Rf_findFun(R_QuoteSymbol, R_BaseEnv));
    SEXP quoted = PROTECT(Rf_lang2(quote_fn, x));
    as_list_call data = {PROTECT(Rf_lang2(Rf_install("as.list"), quoted))};
    SEXP value = PROTECT(R_tryCatchError(eval_as_list, &data, note_error, &failed));
    // A masked as.list may answer with something that is no list.
    if (!failed && TYPEOF(value) != VECSXP) failed = true;
    if (!failed) R_PreserveObject(value);
    UNPROTECT(4);
    return failed ? R_NilValue : value;
  };
  SEXP list = r_call(convert);
  if (failed) throw not_compatible("could not convert using R function : as.list");
  return matrix_list(held::adopt(list));
}

namespace {

void check_dimension(R_xlen_t extent, const char* what) {
  if (extent < 0 || extent > INT_MAX) {
    throw invalid_argument("the result would have " + std::to_string(extent) + " " +
                           what + ", more than an R matrix can have");
  }
}

}  // namespace

numeric_matrix new_matrix(R_xlen_t rows, R_xlen_t cols) {
  check_dimension(rows, "rows");
  check_dimension(cols, "columns");
  double* data = nullptr;
  auto allocate = [rows, cols, &data]() {
    SEXP m = PROTECT(Rf_allocVector(REALSXP, rows * cols));
    SEXP dim = PROTECT(Rf_allocVector(INTSXP, 2));
    INTEGER(dim)[0] = static_cast<int>(rows);
    INTEGER(dim)[1] = static_cast<int>(cols);
    Rf_setAttrib(m, R_DimSymbol, dim);
    R_PreserveObject(m);
    UNPROTECT(2);
    data = REAL(m);
    return m;
  };
  held m = held::adopt(r_call(allocate));
  SEXP x = m.get();
  return numeric_matrix(std::move(m), x, data, static_cast<int>(rows), static_cast<int>(cols),
                        true);
}

numeric_matrix zero_matrix(R_xlen_t rows, R_xlen_t cols) {
  numeric_matrix m = new_matrix(rows, cols);
  const R_xlen_t cells = rows * cols;
  if (cells > 0) std::memset(m.data(), 0, static_cast<size_t>(cells) * sizeof(double));
  return m;
}

held new_list(R_xlen_t length) {
  auto allocate = [length]() {
    SEXP list = PROTECT(Rf_allocVector(VECSXP, length));
    R_PreserveObject(list);
    UNPROTECT(1);
    return list;
  };
  return held::adopt(r_call(allocate));
}

std::string counted(R_xlen_t n, const char* noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string format_value(double v) {
  if (ISNA(v)) return "NA";
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

void require_arc_columns(const numeric_matrix& arcs, const char* arg) {
  if (arcs.nrow() > 0 && arcs.ncol() < 2) {
    throw invalid_argument("`" + std::string(arg) + "` has " + counted(arcs.nrow(), "row") +
                           " but " + counted(arcs.ncol(), "column") +
                           "; an arc list needs 2 columns (from, to)");
  }
}

void bad_node_index(const char* arg, R_xlen_t row, int column, double v,
                    const std::string& limit) {
  throw invalid_argument("row " + std::to_string(row) + " of `" + arg + "` names node " +
                         format_value(v) + " in column " + std::to_string(column) +
                         ", but " + limit);
}

}  // namespace tarnwick
