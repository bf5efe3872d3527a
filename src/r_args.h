// Reading R's arguments into the plain views of the core: columns of
// level codes or numbers (read in place, never copied), records, arc lists,
// parent sets and named settings. Each reader checks what it reads and
// throws invalid_argument with one message per check; all run on R's thread.
#ifndef TARNWICK_R_ARGS_H
#define TARNWICK_R_ARGS_H

#include "boundary.h"
#include "codes.h"
#include "mixed.h"

#include <string>
#include <utility>
#include <vector>

namespace tarnwick {

// The element `name` of the named list `list`; throws when there is none.
SEXP element(SEXP list, const char* name);
// The element `name` of `list` as one number.
double number(SEXP list, const char* name);
// A character vector as strings.
std::vector<std::string> string_vector(SEXP x);

// The records `rows` selects (NULL for all, else 1-based integers) from
// columns of `length`.
record_selection rows_of(SEXP rows, R_xlen_t length);

// The storage of `col`, an R vector; reading it may materialise a
// deferred vector, which allocates, so it runs as a protected R call.
const void* read_only(SEXP col);

// The levels argument: one level count per column of n.
std::vector<int> levels_of(SEXP levels, std::size_t n);

// The number of elements of the list `columns`, before anything is read.
int columns_in(SEXP columns);

// The storage of each column of the list `columns`, of R type `type` and
// one length, which goes into `length` (see read_only). The list keeps
// the columns alive.
template <class T>
std::vector<const T*> columns_of(SEXP columns, int type, const char* kind, R_xlen_t& length) {
  const int n = columns_in(columns);
  length = n > 0 ? Rf_xlength(VECTOR_ELT(columns, 0)) : 0;
  std::vector<const T*> out(n);
  for (int v = 0; v < n; ++v) {
    SEXP col = VECTOR_ELT(columns, v);
    if (TYPEOF(col) != type || Rf_xlength(col) != length)
      throw invalid_argument("column " + std::to_string(v + 1) + " is not " + kind);
    out[v] = static_cast<const T*>(read_only(col));
  }
  return out;
}

// The element `name` of the named list `list`, or NULL when it has none.
SEXP optional_element(SEXP list, const char* name);

// Tells the R function `progress` (what, a, b) how a learner stands.
void tell(SEXP progress, const char* what, double a, double b);
// Whether the settings ask for learning from incomplete data.
bool available_in(SEXP settings);

// Complete factor codes (`levels` their level counts) of the records
// `rows` selects, on up to `threads` threads.
data_codes codes_of(SEXP columns, SEXP levels, SEXP rows, int threads);
// Complete numeric columns of the records `rows` selects.
gaussian_data numeric_of(SEXP columns, SEXP rows);
// Factor columns that may hold NA, with their level counts, checked.
incomplete_codes incomplete_of(SEXP columns, SEXP levels);
// Numeric columns that may hold NA or NaN.
incomplete_values incomplete_values_of(SEXP columns);
// Factor codes (integer) and numeric columns (double) that may hold NA:
// `levels` gives each column's level count (-1 for a numeric one), or is
// NULL when every column is numeric.
incomplete_mixed incomplete_mixed_of(SEXP columns, SEXP levels);

// The arcs (from, to) of a k x 2 arc list (0-based) among n nodes, checked.
std::vector<std::pair<int, int>> arc_pairs(SEXP arcs, int n);
// Checked 0-based parent sets of `nodes` (0-based integers) from the list
// `parents`, one integer vector per node, each sorted.
std::vector<std::vector<int>> parent_sets(SEXP nodes, SEXP parents, int n);

// Checks for a user interrupt: R's own jump, after the C++ frames above
// have unwound.
void check_interrupt();

// A new R vector of `type` and `length`, held; an allocation R refuses
// (too large, no memory) unwinds the C++ frames above before R's error.
Rcpp::RObject allocate(SEXPTYPE type, R_xlen_t length);
// Asks the kernel to back the untouched memory [p, p + bytes) with huge
// pages where it can (Linux): a large result written once then faults in
// 2 MB steps instead of 4 KB ones. A hint only; does nothing elsewhere.
void advise_huge_pages(void* p, std::size_t bytes) noexcept;

}  // namespace tarnwick

// The kind of each column of a data frame, its missing values and, for
// numeric columns, infinite and constant ones, read in place (see
// r_args.cpp).
extern "C" {
SEXP tarnwick_column_levels(SEXP data);
SEXP tarnwick_missing_counts(SEXP data);
SEXP tarnwick_numeric_facts(SEXP data);
SEXP tarnwick_unseen_levels(SEXP data, SEXP lev);
SEXP tarnwick_matrix_parents(SEXP a);
SEXP tarnwick_topological_order(SEXP a);
}

#endif
