// The R call boundary: argument conversion, R object holds, result
// construction; the failures every entry point can raise are in core.h.
#ifndef TARNWICK_BOUNDARY_H
#define TARNWICK_BOUNDARY_H

#define RCPP_USE_UNWIND_PROTECT  // older Rcpp needs it asked for; newer ignores it
#include <Rcpp.h>

#include "core.h"

#include <cstdint>
#include <string>
#include <utility>

namespace tarnwick {

// Runs `f`, which makes R API calls only and throws nothing, so that an R
// error (or interrupt) inside it first unwinds the C++ frames above it and
// then continues as R's own jump from the entry point.
template <class F>
SEXP r_call(F& f) {
  struct thunk {
    static SEXP run(void* data) { return (*static_cast<F*>(data))(); }
  };
  return Rcpp::unwindProtect(&thunk::run, &f);
}

// Holds one R object against the garbage collector (R_PreserveObject) for
// its own lifetime; R's NULL is never held. Move-only.
class held {
 public:
  held() noexcept = default;
  // Takes over an object the caller has already preserved.
  static held adopt(SEXP x) noexcept {
    held h;
    h.x_ = x;
    return h;
  }
  // Preserves x.
  explicit held(SEXP x);
  held(held&& other) noexcept : x_(other.x_) { other.x_ = R_NilValue; }
  held& operator=(held&& other) noexcept {
    if (this != &other) {
      reset();
      x_ = other.x_;
      other.x_ = R_NilValue;
    }
    return *this;
  }
  held(const held&) = delete;
  held& operator=(const held&) = delete;
  ~held() { reset(); }

  SEXP get() const noexcept { return x_; }
  // Lets go of the hold and gives the handle; nothing may allocate between
  // this and handing the handle to R.
  SEXP release() noexcept {
    SEXP x = x_;
    reset();
    return x;
  }

 private:
  void reset() noexcept {
    if (x_ != R_NilValue) R_ReleaseObject(x_);
    x_ = R_NilValue;
  }
  SEXP x_ = R_NilValue;
};

// A double matrix and a view of its column-major storage, held unless
// something else keeps it alive. The dimensions are read once: nothing
// changes them during a call.
class numeric_matrix {
 public:
  numeric_matrix(held obj, SEXP x, double* data, int nrow, int ncol, bool copy) noexcept
      : obj_(std::move(obj)), x_(x), data_(data), nrow_(nrow), ncol_(ncol), copy_(copy) {}

  SEXP get() const noexcept { return x_; }
  // Lets go of the hold (see held::release) and gives the handle.
  SEXP release() noexcept {
    obj_.release();
    return x_;
  }
  double* data() const noexcept { return data_; }
  int nrow() const noexcept { return nrow_; }
  int ncol() const noexcept { return ncol_; }
  // True when the storage is a new converted copy, not the caller's object.
  bool is_copy() const noexcept { return copy_; }

 private:
  held obj_;
  SEXP x_;
  double* data_;
  int nrow_;
  int ncol_;
  bool copy_;
};

// A double matrix argument: a double vector with "dim" as it is (no copy),
// a logical, integer, complex or raw one coerced by R (attributes kept).
// Throws not_compatible for any other type, then not_a_matrix.
numeric_matrix numeric_matrix_arg(SEXP x);

// A held R list: the argument itself if it is a list, otherwise the value
// of as.list(x) looked up from the global environment, with x passed as a
// value and never evaluated. Throws not_compatible
// ("could not convert using R function : as.list") if that fails.
class matrix_list {
 public:
  explicit matrix_list(held list) noexcept;
  SEXP get() const noexcept { return list_.get(); }
  R_xlen_t size() const noexcept { return size_; }
  // Element i (0 <= i < size()) converted as numeric_matrix_arg does; a
  // double element is not held again, since the held list keeps it.
  numeric_matrix element(R_xlen_t i) const;

 private:
  held list_;
  R_xlen_t size_;
};
matrix_list matrix_list_arg(SEXP x);

// A new rows x cols double matrix with only "dim", every cell 0.0. Cell
// counts beyond 2^31 - 1 give a long vector; each dimension must fit an R
// integer (invalid_argument otherwise).
numeric_matrix zero_matrix(R_xlen_t rows, R_xlen_t cols);

// The same without setting the cells, for results that write every cell.
numeric_matrix new_matrix(R_xlen_t rows, R_xlen_t cols);

// A new held R list of `length` NULLs, without attributes.
held new_list(R_xlen_t length);

// A k x 2 arc list with only "dim": fill(from, to) writes the k from and
// the k to node indices (columns 1 and 2 of the storage).
template <class Fill>
numeric_matrix make_arc_list(R_xlen_t k, Fill fill) {
  numeric_matrix arcs = new_matrix(k, 2);
  fill(arcs.data(), arcs.data() + k);
  return arcs;
}

// True when node index v addresses a position in [0, extent) once
// truncated toward zero; false for NaN and infinities.
inline bool index_in_range(double v, int extent) noexcept {
  return v > -1.0 && v < static_cast<double>(extent);
}

// Refuses an arc list argument `arg` that has rows but no to column.
void require_arc_columns(const numeric_matrix& arcs, const char* arg);

// Refuses node index v, found in `column` (1 or 2) of 1-based `row` of
// the arc list argument `arg`; `limit` says what it had to fit.
[[noreturn]] void bad_node_index(const char* arg, R_xlen_t row, int column,
                                 double v, const std::string& limit);

// "1 row", "3 rows": a count with its noun for messages.
std::string counted(R_xlen_t n, const char* noun);

// R's way of printing a double in a message: NA, NaN, Inf, -Inf, or digits.
std::string format_value(double v);

}  // namespace tarnwick

#endif
