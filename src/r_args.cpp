#include "r_args.h"

#include <algorithm>
#include <cstdint>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#include <cmath>
#include <type_traits>

namespace tarnwick {

static_assert(std::is_same<xlen_t, R_xlen_t>::value, "xlen_t must be R_xlen_t");

SEXP element(SEXP list, const char* name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  for (R_xlen_t i = 0; i < Rf_xlength(list); ++i)
    if (std::string(CHAR(STRING_ELT(names, i))) == name) return VECTOR_ELT(list, i);
  throw invalid_argument(std::string("missing setting `") + name + "`");
}
SEXP optional_element(SEXP list, const char* name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP) return R_NilValue;
  for (R_xlen_t i = 0; i < Rf_xlength(list); ++i)
    if (std::string(CHAR(STRING_ELT(names, i))) == name) return VECTOR_ELT(list, i);
  return R_NilValue;
}

double number(SEXP list, const char* name) {
  SEXP x = element(list, name);
  if (!Rf_isNumeric(x) || Rf_xlength(x) != 1)
    throw invalid_argument(std::string("setting `") + name + "` must be one number");
  return Rf_asReal(x);
}

std::vector<std::string> string_vector(SEXP x) {
  std::vector<std::string> out;
  if (TYPEOF(x) != STRSXP) throw invalid_argument("names must be a character vector");
  for (R_xlen_t i = 0; i < Rf_xlength(x); ++i) out.emplace_back(CHAR(STRING_ELT(x, i)));
  return out;
}

record_selection rows_of(SEXP rows, R_xlen_t length) {
  record_selection out;
  if (rows == R_NilValue) return out;
  if (TYPEOF(rows) != INTSXP) throw invalid_argument("`rows` must be an integer vector");
  out.all = false;
  const int* r = INTEGER(rows);
  const R_xlen_t k = Rf_xlength(rows);
  out.rows.resize(k);
  for (R_xlen_t i = 0; i < k; ++i) {
    if (r[i] < 1 || r[i] > length) throw invalid_argument("`rows` names a record outside the data");
    out.rows[i] = r[i] - 1;
  }
  return out;
}

const void* read_only(SEXP col) {
  const void* x = nullptr;
  auto read = [col, &x]() {
    x = DATAPTR_RO(col);
    return R_NilValue;
  };
  r_call(read);
  return x;
}

std::vector<int> levels_of(SEXP levels, std::size_t n) {
  if (TYPEOF(levels) != INTSXP || Rf_xlength(levels) != static_cast<R_xlen_t>(n))
    throw invalid_argument("`levels` must give one level count per column");
  return std::vector<int>(INTEGER(levels), INTEGER(levels) + n);
}

int columns_in(SEXP columns) {
  if (TYPEOF(columns) != VECSXP) throw invalid_argument("`columns` must be a list");
  return static_cast<int>(Rf_xlength(columns));
}

bool available_in(SEXP settings) {
  SEXP a = element(settings, "available");
  return a != R_NilValue && Rf_asLogical(a) == TRUE;
}

namespace {

// Throws for a code of column v (N 1-based codes, NA allowed) outside its
// `levels` levels.
void check_incomplete_codes(const int* x, R_xlen_t N, int levels, std::size_t v) {
  for (R_xlen_t i = 0; i < N; ++i)
    if (x[i] != missing_level && (x[i] < 1 || x[i] > levels))
      throw invalid_argument("column " + std::to_string(v + 1) + " has a code outside its " +
                             std::to_string(levels) + " levels");
}

}  // namespace

incomplete_codes incomplete_of(SEXP columns, SEXP levels) {
  incomplete_codes out;
  R_xlen_t N = 0;
  out.columns = columns_of<int>(columns, INTSXP, "a vector of level codes", N);
  out.N = N;
  out.levels = levels_of(levels, out.columns.size());
  for (std::size_t v = 0; v < out.columns.size(); ++v)
    check_incomplete_codes(out.columns[v], N, out.levels[v], v);
  return out;
}

data_codes codes_of(SEXP columns, SEXP levels, SEXP rows, int threads) {
  R_xlen_t length = 0;
  const std::vector<const int*> x = columns_of<int>(columns, INTSXP, "a vector of level codes", length);
  return data_codes(x, length, levels_of(levels, x.size()), rows_of(rows, length), threads);
}

// Numeric columns that may hold NA or NaN.
incomplete_values incomplete_values_of(SEXP columns) {
  incomplete_values out;
  R_xlen_t N = 0;
  out.columns = columns_of<double>(columns, REALSXP, "a numeric vector", N);
  out.N = N;
  return out;
}

gaussian_data numeric_of(SEXP columns, SEXP rows) {
  R_xlen_t length = 0;
  const std::vector<const double*> x = columns_of<double>(columns, REALSXP, "a numeric vector", length);
  return gaussian_data(x, length, rows_of(rows, length));
}

incomplete_mixed incomplete_mixed_of(SEXP columns, SEXP levels) {
  const int n = columns_in(columns);
  incomplete_mixed out;
  out.levels = levels == R_NilValue ? std::vector<int>(n, -1) : levels_of(levels, n);
  out.N = n > 0 ? Rf_xlength(VECTOR_ELT(columns, 0)) : 0;
  for (int v = 0; v < n; ++v) {
    SEXP col = VECTOR_ELT(columns, v);
    const bool discrete = out.levels[v] > 0;
    if (Rf_xlength(col) != out.N || TYPEOF(col) != (discrete ? INTSXP : REALSXP))
      throw invalid_argument("column " + std::to_string(v + 1) + " is not of its kind");
    out.factors.push_back(discrete ? static_cast<const int*>(read_only(col)) : nullptr);
    out.numbers.push_back(discrete ? nullptr : static_cast<const double*>(read_only(col)));
    if (discrete) check_incomplete_codes(out.factors[v], out.N, out.levels[v], v);
  }
  return out;
}

std::vector<std::pair<int, int>> arc_pairs(SEXP arcs, int n) {
  numeric_matrix m = numeric_matrix_arg(arcs);
  require_arc_columns(m, "arcs");
  const R_xlen_t k = m.nrow();
  std::vector<std::pair<int, int>> out(static_cast<std::size_t>(k));
  for (R_xlen_t r = 0; r < k; ++r) {
    const double f = m.data()[r], t = m.data()[k + r];
    if (!index_in_range(f, n) || !index_in_range(t, n))
      throw invalid_argument("an arc names a node outside the data");
    out[r] = {static_cast<int>(f), static_cast<int>(t)};
  }
  return out;
}

std::vector<std::vector<int>> parent_sets(SEXP nodes, SEXP parents, int n) {
  const R_xlen_t k = Rf_xlength(nodes);
  if (TYPEOF(nodes) != INTSXP || TYPEOF(parents) != VECSXP || Rf_xlength(parents) != k)
    throw invalid_argument("`nodes` and `parents` must match");
  std::vector<std::vector<int>> out(k);
  for (R_xlen_t i = 0; i < k; ++i) {
    SEXP p = VECTOR_ELT(parents, i);
    if (TYPEOF(p) != INTSXP) throw invalid_argument("parents must be integer vectors");
    std::vector<int> ps(INTEGER(p), INTEGER(p) + Rf_xlength(p));
    std::sort(ps.begin(), ps.end());
    const int v = INTEGER(nodes)[i];
    if (v < 0 || v >= n) throw invalid_argument("a node outside the data");
    for (int x : ps)
      if (x < 0 || x >= n || x == v) throw invalid_argument("a parent outside the data");
    out[i] = ps;
  }
  return out;
}

void check_interrupt() {
  auto check = []() {
    R_CheckUserInterrupt();
    return R_NilValue;
  };
  r_call(check);
}

Rcpp::RObject allocate(SEXPTYPE type, R_xlen_t length) {
  SEXP x = R_NilValue;
  auto make = [type, length, &x]() {
    x = Rf_allocVector(type, length);
    return x;
  };
  r_call(make);
  return Rcpp::RObject(x);
}

void advise_huge_pages(void* p, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t huge = std::uintptr_t{1} << 21;
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + huge - 1) & ~(huge - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(huge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

void tell(SEXP progress, const char* what, double a, double b) {
  auto call = [progress, what, a, b]() {
    SEXP w = PROTECT(Rf_mkString(what));
    SEXP x = PROTECT(Rf_ScalarReal(a));
    SEXP y = PROTECT(Rf_ScalarReal(b));
    SEXP c = PROTECT(Rf_lang4(progress, w, x, y));
    Rf_eval(c, R_GlobalEnv);
    UNPROTECT(4);
    return R_NilValue;
  };
  r_call(call);
}

}  // namespace tarnwick

using namespace tarnwick;

// For each column of `data` (a list): its level count when it is a factor
// stored as integers, -1 when it is a plain numeric vector (double or
// integer, no class), -2 for anything else, which R classifies itself.
// Reads attributes only: on wide data this costs a fraction of R's calls
// per column.
extern "C" SEXP tarnwick_column_levels(SEXP data) {
  BEGIN_RCPP
  if (TYPEOF(data) != VECSXP) throw tarnwick::invalid_argument("`data` must be a list");
  const xlen_t n = Rf_xlength(data);
  Rcpp::IntegerVector out(n);
  for (xlen_t v = 0; v < n; ++v) {
    SEXP col = VECTOR_ELT(data, v);
    const int type = TYPEOF(col);
    int kind = -2;
    if (type == INTSXP && Rf_inherits(col, "factor")) {
      kind = static_cast<int>(Rf_xlength(Rf_getAttrib(col, R_LevelsSymbol)));
    } else if ((type == REALSXP || type == INTSXP) && Rf_getAttrib(col, R_ClassSymbol) == R_NilValue) {
      kind = -1;
    }
    out[v] = kind;
  }
  return out;
  END_RCPP
}

// For each column of `data` (a list): how many of its values are missing
// (NA or NaN), for logical, integer (factor), double and character
// columns; 0 for other types. Reads the columns in place: R's is.na()
// would allocate a vector the size of each column.
extern "C" SEXP tarnwick_missing_counts(SEXP data) {
  BEGIN_RCPP
  if (TYPEOF(data) != VECSXP) throw tarnwick::invalid_argument("`data` must be a list");
  const R_xlen_t n = Rf_xlength(data);
  Rcpp::NumericVector out(n);
  for (R_xlen_t v = 0; v < n; ++v) {
    SEXP col = VECTOR_ELT(data, v);
    const int type = TYPEOF(col);
    const R_xlen_t len = Rf_xlength(col);
    // Integer counts, so that the loops vectorise: a scan of every cell
    // costs about what reading the column costs.
    R_xlen_t missing = 0;
    if (type == STRSXP) {
      for (R_xlen_t i = 0; i < len; ++i) missing += STRING_ELT(col, i) == NA_STRING;
    } else if (type == LGLSXP || type == INTSXP || type == REALSXP) {
      const void* x = read_only(col);
      if (type == REALSXP) {
        const double* d = static_cast<const double*>(x);
        for (R_xlen_t i = 0; i < len; ++i) missing += d[i] != d[i];  // NA and NaN
      } else {
        // Logical NA is NA_INTEGER too.
        const int* k = static_cast<const int*>(x);
        for (R_xlen_t i = 0; i < len; ++i) missing += k[i] == NA_INTEGER;
      }
    }
    out[v] = static_cast<double>(missing);
  }
  return out;
  END_RCPP
}

// Per column of `data` with lev[v] > 0 levels (factor codes): whether
// some level has no record; FALSE for the other columns. Each scan stops
// once every level has been seen, which on most data is soon.
extern "C" SEXP tarnwick_unseen_levels(SEXP data, SEXP lev) {
  BEGIN_RCPP
  if (TYPEOF(data) != VECSXP || TYPEOF(lev) != INTSXP || Rf_xlength(lev) != Rf_xlength(data))
    throw tarnwick::invalid_argument("one level count per column");
  const R_xlen_t n = Rf_xlength(data);
  Rcpp::LogicalVector out(n);
  std::vector<char> seen;
  for (R_xlen_t v = 0; v < n; ++v) {
    const int r = INTEGER(lev)[v];
    SEXP col = VECTOR_ELT(data, v);
    if (r <= 0 || TYPEOF(col) != INTSXP) continue;
    const int* k = static_cast<const int*>(read_only(col));
    seen.assign(static_cast<std::size_t>(r), 0);
    int missing = r;
    for (R_xlen_t i = 0, len = Rf_xlength(col); i < len && missing > 0; ++i) {
      const int x = k[i];
      if (x >= 1 && x <= r && !seen[x - 1]) {
        seen[x - 1] = 1;
        --missing;
      }
    }
    out[v] = missing > 0;
  }
  return out;
  END_RCPP
}

// Per numeric column of `data` (double or integer): 1 if it holds an
// infinite value, plus 2 if its observed values are all equal (or none
// is observed). One pass, in place.
extern "C" SEXP tarnwick_numeric_facts(SEXP data) {
  BEGIN_RCPP
  if (TYPEOF(data) != VECSXP) throw tarnwick::invalid_argument("`data` must be a list");
  const R_xlen_t n = Rf_xlength(data);
  Rcpp::IntegerVector out(n);
  for (R_xlen_t v = 0; v < n; ++v) {
    SEXP col = VECTOR_ELT(data, v);
    const R_xlen_t len = Rf_xlength(col);
    int facts = 0;
    bool seen = false, varies = false;
    if (TYPEOF(col) == REALSXP) {
      const double* d = static_cast<const double*>(read_only(col));
      double first = 0;
      for (R_xlen_t i = 0; i < len; ++i) {
        const double x = d[i];
        if (x != x) continue;
        if (std::isinf(x)) facts |= 1;
        if (!seen) {
          first = x;
          seen = true;
        } else if (x != first) {
          varies = true;
        }
      }
    } else if (TYPEOF(col) == INTSXP || TYPEOF(col) == LGLSXP) {
      const int* k = static_cast<const int*>(read_only(col));
      int first = 0;
      for (R_xlen_t i = 0; i < len; ++i) {
        if (k[i] == NA_INTEGER) continue;
        if (!seen) {
          first = k[i];
          seen = true;
        } else if (k[i] != first) {
          varies = true;
        }
      }
    }
    out[v] = facts | (varies ? 0 : 2);
  }
  return out;
  END_RCPP
}

// The parents of each node of the square adjacency matrix `a` (double,
// integer or logical): for column j, the 1-based rows i with a[i, j]
// nonzero, in order.
extern "C" SEXP tarnwick_matrix_parents(SEXP a) {
  BEGIN_RCPP
  SEXP dim = Rf_getAttrib(a, R_DimSymbol);
  if (TYPEOF(dim) != INTSXP || Rf_xlength(dim) != 2 || INTEGER(dim)[0] != INTEGER(dim)[1] ||
      !(TYPEOF(a) == REALSXP || TYPEOF(a) == INTSXP || TYPEOF(a) == LGLSXP))
    throw tarnwick::invalid_argument("`a` must be a square numeric or logical matrix");
  const R_xlen_t n = INTEGER(dim)[0];
  Rcpp::List out(n);
  std::vector<int> pa;
  for (R_xlen_t j = 0; j < n; ++j) {
    pa.clear();
    for (R_xlen_t i = 0; i < n; ++i) {
      const R_xlen_t at = j * n + i;
      const bool arc = TYPEOF(a) == REALSXP ? REAL(a)[at] != 0 : INTEGER(a)[at] != 0;
      if (arc) pa.push_back(static_cast<int>(i) + 1);
    }
    out[j] = Rcpp::IntegerVector(pa.begin(), pa.end());
  }
  return out;
  END_RCPP
}

// A topological order of the square adjacency matrix `a` (1-based; nodes
// freed first come first, each node's children in index order), or
// integer(0) when `a` has a directed cycle.
extern "C" SEXP tarnwick_topological_order(SEXP a) {
  BEGIN_RCPP
  SEXP dim = Rf_getAttrib(a, R_DimSymbol);
  if (TYPEOF(dim) != INTSXP || Rf_xlength(dim) != 2 || INTEGER(dim)[0] != INTEGER(dim)[1] ||
      !(TYPEOF(a) == REALSXP || TYPEOF(a) == INTSXP || TYPEOF(a) == LGLSXP))
    throw tarnwick::invalid_argument("`a` must be a square numeric or logical matrix");
  const R_xlen_t n = INTEGER(dim)[0];
  auto arc = [&](R_xlen_t i, R_xlen_t j) {
    const R_xlen_t at = j * n + i;
    return TYPEOF(a) == REALSXP ? REAL(a)[at] != 0 : INTEGER(a)[at] != 0;
  };
  std::vector<std::vector<int>> children(static_cast<std::size_t>(n));
  std::vector<R_xlen_t> indegree(static_cast<std::size_t>(n), 0);
  for (R_xlen_t j = 0; j < n; ++j)
    for (R_xlen_t i = 0; i < n; ++i)
      if (arc(i, j)) {
        children[static_cast<std::size_t>(i)].push_back(static_cast<int>(j));
        ++indegree[static_cast<std::size_t>(j)];
      }
  std::vector<int> queue;
  queue.reserve(static_cast<std::size_t>(n));
  for (R_xlen_t v = 0; v < n; ++v)
    if (indegree[static_cast<std::size_t>(v)] == 0) queue.push_back(static_cast<int>(v));
  for (std::size_t head = 0; head < queue.size(); ++head)
    for (int c : children[static_cast<std::size_t>(queue[head])])
      if (--indegree[static_cast<std::size_t>(c)] == 0) queue.push_back(c);
  if (static_cast<R_xlen_t>(queue.size()) != n) return Rcpp::IntegerVector(0);
  Rcpp::IntegerVector out(n);
  for (R_xlen_t k = 0; k < n; ++k) out[k] = queue[static_cast<std::size_t>(k)] + 1;
  return out;
  END_RCPP
}
