#include "glue.h"

#include "inference.h"

#include "candidates.h"
#include "compare.h"
#include "constraint.h"
#include "neighbours.h"
#include "pool.h"
#include "sampling.h"
#include "search.h"
#include "tests.h"

#include <R_ext/Rdynload.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>
#if defined(__linux__)
#include <sched.h>
#endif

using namespace tarnwick;

static_assert(std::is_same<xlen_t, R_xlen_t>::value, "xlen_t must be R_xlen_t");

namespace {

SEXP element(SEXP list, const char* name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  for (R_xlen_t i = 0; i < Rf_xlength(list); ++i)
    if (std::string(CHAR(STRING_ELT(names, i))) == name) return VECTOR_ELT(list, i);
  throw invalid_argument(std::string("missing setting `") + name + "`");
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

// The records `rows` selects (NULL for all) from columns of `length`.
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

// The storage of `col`, an R vector; reading it may materialise a
// deferred vector, which allocates, so it runs as a protected R call.
const void* read_only(SEXP col) {
  const void* x = nullptr;
  auto read = [col, &x]() {
    x = DATAPTR_RO(col);
    return R_NilValue;
  };
  r_call(read);
  return x;
}

// The levels argument: one level count per column of n.
std::vector<int> levels_of(SEXP levels, std::size_t n) {
  if (TYPEOF(levels) != INTSXP || Rf_xlength(levels) != static_cast<R_xlen_t>(n))
    throw invalid_argument("`levels` must give one level count per column");
  return std::vector<int>(INTEGER(levels), INTEGER(levels) + n);
}

// The storage of each column of the list `columns`, of R type `type` and
// one length (see read_only). The list keeps the columns alive.
template <class T>
std::vector<const T*> columns_of(SEXP columns, int type, const char* kind, R_xlen_t& length) {
  if (TYPEOF(columns) != VECSXP) throw invalid_argument("`columns` must be a list");
  const int n = static_cast<int>(Rf_xlength(columns));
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

// Whether the settings ask for learning from incomplete data.
bool available_in(SEXP settings) {
  SEXP a = element(settings, "available");
  return a != R_NilValue && Rf_asLogical(a) == TRUE;
}

// Throws for a code of column v (N 1-based codes, NA allowed) outside its
// `levels` levels.
void check_incomplete_codes(const int* x, R_xlen_t N, int levels, std::size_t v) {
  for (R_xlen_t i = 0; i < N; ++i)
    if (x[i] != missing_level && (x[i] < 1 || x[i] > levels))
      throw invalid_argument("column " + std::to_string(v + 1) + " has a code outside its " +
                             std::to_string(levels) + " levels");
}

// Factor columns that may hold NA, with their level counts, checked.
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

// The arcs (from, to) of a k x 2 arc list (0-based), checked.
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

// An n x n 0/1 mask from the arcs of a k x 2 arc list (0-based).
std::vector<char> arc_mask(SEXP arcs, int n) {
  std::vector<char> mask(static_cast<std::size_t>(n) * n, 0);
  for (const auto& ft : arc_pairs(arcs, n))
    mask[static_cast<std::size_t>(ft.first) * n + static_cast<std::size_t>(ft.second)] = 1;
  return mask;
}

score_rule rule_of(SEXP score, SEXP iss) {
  if (TYPEOF(score) != STRSXP || Rf_xlength(score) != 1)
    throw invalid_argument("`score` must be one string");
  score_rule rule;
  rule.kind = score_kind_named(CHAR(STRING_ELT(score, 0)));
  rule.iss = Rf_asReal(iss);
  return rule;
}

// Checks for a user interrupt: R's own jump, after the C++ frames above
// have unwound.
void check_interrupt() {
  auto check = []() {
    R_CheckUserInterrupt();
    return R_NilValue;
  };
  r_call(check);
}

// Calls the R function `progress` (1-based node numbers), as for a jump.
void report(SEXP progress, double step, const char* op, int from, int to, double score) {
  const int f = from + 1, t = to + 1;
  auto call = [progress, step, f, t, op, score]() {
    SEXP a1 = PROTECT(Rf_ScalarReal(step));
    SEXP a2 = PROTECT(Rf_mkString(op));
    SEXP a3 = PROTECT(Rf_ScalarInteger(f));
    SEXP a4 = PROTECT(Rf_ScalarInteger(t));
    SEXP a5 = PROTECT(Rf_ScalarReal(score));
    SEXP c = PROTECT(Rf_lang6(progress, a1, a2, a3, a4, a5));
    Rf_eval(c, R_GlobalEnv);
    UNPROTECT(6);
    return R_NilValue;
  };
  r_call(call);
}

// A learning call's settings, read once from the R list: the scoring
// rule, the records, the search. `settings` must outlive the result, as
// the progress callback holds its function.
struct learn_settings {
  score_rule rule;
  SEXP rows = R_NilValue;
  search_settings search;
};

// `settings`: a named list (score, iss; forbidden, required and start
// arc lists, 0-based; max_parents, max_steps, tabu, max_tabu, restarts,
// perturb, seed, threads; progress, NULL or a function(step, operation,
// from, to, score); rows, NULL or the 1-based records to learn from;
// candidates, NULL or each node's 0-based candidate parents).
learn_settings settings_of(SEXP settings, int n) {
  learn_settings out;
  out.rule = rule_of(element(settings, "score"), element(settings, "iss"));
  out.rows = element(settings, "rows");
  search_settings& s = out.search;
  // A restricted search adds only the candidate parents of each node that
  // the blacklist allows, and keeps no n x n masks.
  SEXP candidates = element(settings, "candidates");
  if (candidates != R_NilValue) {
    if (TYPEOF(candidates) != VECSXP || Rf_xlength(candidates) != n)
      throw invalid_argument("setting `candidates` must give one vector per node");
    std::vector<std::vector<int>> blocked(n);
    for (const auto& ft : arc_pairs(element(settings, "forbidden"), n)) blocked[ft.second].push_back(ft.first);
    s.limits.candidates.assign(n, {});
    for (int t = 0; t < n; ++t) {
      SEXP c = VECTOR_ELT(candidates, t);
      if (TYPEOF(c) != INTSXP) throw invalid_argument("candidate parents must be integer vectors");
      std::vector<int>& mine = s.limits.candidates[t];
      for (R_xlen_t i = 0; i < Rf_xlength(c); ++i) {
        const int f = INTEGER(c)[i];
        if (f < 0 || f >= n || f == t) throw invalid_argument("a candidate parent outside the data");
        if (std::find(blocked[t].begin(), blocked[t].end(), f) == blocked[t].end()) mine.push_back(f);
      }
      std::sort(mine.begin(), mine.end());
      mine.erase(std::unique(mine.begin(), mine.end()), mine.end());
    }
    s.limits.required_arcs = arc_pairs(element(settings, "required"), n);
  } else {
    s.limits.forbidden = arc_mask(element(settings, "forbidden"), n);
    s.limits.required = arc_mask(element(settings, "required"), n);
  }
  const double mp = number(settings, "max_parents");
  s.limits.max_parents = std::isfinite(mp) ? static_cast<int>(mp) : -1;
  s.start.assign(n, {});
  for (const auto& ft : arc_pairs(element(settings, "start"), n)) s.start[ft.second].push_back(ft.first);
  for (auto& p : s.start) {
    std::sort(p.begin(), p.end());
    p.erase(std::unique(p.begin(), p.end()), p.end());
  }
  s.max_steps = number(settings, "max_steps");
  s.tabu = static_cast<int>(number(settings, "tabu"));
  s.max_tabu = static_cast<int>(number(settings, "max_tabu"));
  s.restarts = static_cast<int>(number(settings, "restarts"));
  s.perturb = static_cast<int>(number(settings, "perturb"));
  s.seed = static_cast<std::uint64_t>(number(settings, "seed"));
  s.threads = std::max(1, static_cast<int>(number(settings, "threads")));
  s.interrupt = check_interrupt;
  SEXP progress = element(settings, "progress");
  if (progress != R_NilValue) {
    if (!Rf_isFunction(progress)) throw invalid_argument("setting `progress` must be a function");
    s.progress = [progress](double step, const char* op, int f, int t, double score) {
      report(progress, step, op, f, t, score);
    };
  }
  return out;
}

// The number of elements of the list `columns`, before anything is read.
int columns_in(SEXP columns) {
  if (TYPEOF(columns) != VECSXP) throw invalid_argument("`columns` must be a list");
  return static_cast<int>(Rf_xlength(columns));
}

// Factor codes (integer) and numeric columns (double) that may hold NA:
// `levels` gives each column's level count (-1 for a numeric one), or is
// NULL when every column is numeric.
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

SEXP arcs_of(const std::vector<std::vector<int>>& parents) {
  R_xlen_t k = 0;
  for (const auto& p : parents) k += static_cast<R_xlen_t>(p.size());
  // Listed by from node, then to node.
  std::vector<std::pair<int, int>> arcs;
  arcs.reserve(k);
  for (int t = 0; t < static_cast<int>(parents.size()); ++t)
    for (int f : parents[t]) arcs.emplace_back(f, t);
  std::sort(arcs.begin(), arcs.end());
  numeric_matrix out = make_arc_list(k, [&](double* from, double* to) {
    for (R_xlen_t i = 0; i < k; ++i) {
      from[i] = arcs[i].first;
      to[i] = arcs[i].second;
    }
  });
  return out.release();
}

SEXP result_of(const search_result& r) {
  Rcpp::List out = Rcpp::List::create(
      Rcpp::Named("arcs") = Rcpp::RObject(arcs_of(r.parents)), Rcpp::Named("score") = r.score,
      Rcpp::Named("steps") = r.steps, Rcpp::Named("computed") = r.computed);
  return out;
}

// Checked 0-based parent sets of `nodes`, one per node, sorted.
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

// A pair mask, symmetric: each pair of the k x 2 list `pairs` (0-based)
// marked both ways.
std::vector<char> pair_mask(SEXP pairs, int n) {
  std::vector<char> mask = arc_mask(pairs, n);
  for (int f = 0; f < n; ++f)
    for (int t = 0; t < f; ++t) {
      const std::size_t a = static_cast<std::size_t>(f) * n + t, b = static_cast<std::size_t>(t) * n + f;
      mask[a] = mask[b] = mask[a] || mask[b];
    }
  return mask;
}

// `settings`: a named list (test, alpha, max_sx, threads; forbidden and
// required, 0-based k x 2 lists of node pairs).
constraint_settings constraint_settings_of(SEXP settings, int n) {
  constraint_settings s;
  s.alpha = number(settings, "alpha");
  const double sx = number(settings, "max_sx");
  s.max_sx = sx < 2147483647.0 ? static_cast<int>(sx) : 2147483647;
  s.threads = std::max(1, static_cast<int>(number(settings, "threads")));
  s.either = number(settings, "either") != 0;
  if (Rf_xlength(element(settings, "forbidden")) > 0) s.forbidden = pair_mask(element(settings, "forbidden"), n);
  if (Rf_xlength(element(settings, "required")) > 0) s.required = pair_mask(element(settings, "required"), n);
  s.interrupt = check_interrupt;
  return s;
}

test_kind test_of(SEXP test) {
  if (TYPEOF(test) != STRSXP || Rf_xlength(test) != 1) throw invalid_argument("`test` must be one string");
  return test_kind_named(CHAR(STRING_ELT(test, 0)));
}

// Calls run(testers) with one tester per worker on the data: factor codes
// (`levels` their level counts) for a discrete test, else numeric columns.
template <class Run>
SEXP with_testers(SEXP columns, SEXP levels, test_kind kind, int threads, Run run,
                  bool available = false) {
  if (discrete_test(kind) && available) {
    const incomplete_codes data = incomplete_of(columns, levels);
    std::vector<incomplete_tester> testers(threads, incomplete_tester(data, kind));
    return run(testers, static_cast<int>(data.columns.size()));
  }
  if (discrete_test(kind)) {
    const data_codes codes = codes_of(columns, levels, R_NilValue, threads);
    std::vector<discrete_tester> testers(threads, discrete_tester(codes, kind));
    return run(testers, codes.n());
  }
  if (available) {
    const incomplete_values data = incomplete_values_of(columns);
    std::vector<incomplete_gaussian_tester> testers(threads, incomplete_gaussian_tester(data, kind));
    return run(testers, static_cast<int>(data.columns.size()));
  }
  const gaussian_data data = numeric_of(columns, R_NilValue);
  std::vector<gaussian_tester> testers(threads, gaussian_tester(data, kind));
  return run(testers, data.n());
}

SEXP neighbours_of(const std::vector<std::vector<int>>& nb) {
  Rcpp::List out(nb.size());
  for (std::size_t v = 0; v < nb.size(); ++v) out[v] = Rcpp::IntegerVector(nb[v].begin(), nb[v].end());
  return out;
}

// The process that loaded the library (set as the library loads, before
// any call): another one is a forked child.
const long loader = process_id();

}  // namespace

// The search on data codes. `columns`: list of integer level codes;
// `levels`: their level counts; `names`: variable names; `settings` as for
// settings_of(). Returns list(arcs, score, steps, computed).
extern "C" SEXP tarnwick_search(SEXP columns, SEXP levels, SEXP names, SEXP settings) {
  BEGIN_RCPP
  const learn_settings s = settings_of(settings, columns_in(columns));
  if (available_in(settings)) {
    if (s.rows != R_NilValue) throw invalid_argument("a search on incomplete data reads every record");
    const incomplete_codes data = incomplete_of(columns, levels);
    return result_of(run_search(data, s.rule.kind, s.search));
  }
  const data_codes codes = codes_of(columns, levels, s.rows, s.search.threads);
  const std::vector<std::string> node_names = string_vector(names);
  const table_scorer scorer(s.rule, codes.N());
  return result_of(run_search(codes, scorer, node_names, s.search));
  END_RCPP
}

// The same for a Gaussian network: `columns` a list of double vectors.
extern "C" SEXP tarnwick_gaussian_search(SEXP columns, SEXP settings) {
  BEGIN_RCPP
  const learn_settings s = settings_of(settings, columns_in(columns));
  if (available_in(settings)) {
    if (s.rows != R_NilValue) throw invalid_argument("a search on incomplete data reads every record");
    const incomplete_mixed data = incomplete_mixed_of(columns, R_NilValue);
    return result_of(run_search(data, s.rule.kind, s.search));
  }
  const gaussian_data data = numeric_of(columns, s.rows);
  return result_of(run_search(data, s.rule.kind, s.search));
  END_RCPP
}

// The data of a mixed network from `columns`, a list of factor codes
// (integer) and numeric columns (double), and `levels`, each column's
// level count (-1 for a numeric one); the discrete nodes' names, in order,
// into discrete_names.
mixed_data mixed_of(SEXP columns, SEXP levels, SEXP names, int threads,
                    std::vector<std::string>& discrete_names) {
  const int n = columns_in(columns);
  const std::vector<int> lev = levels_of(levels, n);
  const std::vector<std::string> all = string_vector(names);
  if (static_cast<int>(all.size()) != n) throw invalid_argument("`names` must name every column");
  const R_xlen_t N = n > 0 ? Rf_xlength(VECTOR_ELT(columns, 0)) : 0;
  std::vector<char> discrete(n);
  std::vector<const int*> factors;
  std::vector<int> factor_levels;
  std::vector<const double*> numbers;
  for (int v = 0; v < n; ++v) {
    SEXP col = VECTOR_ELT(columns, v);
    discrete[v] = lev[v] > 0;
    if (Rf_xlength(col) != N || TYPEOF(col) != (discrete[v] ? INTSXP : REALSXP))
      throw invalid_argument("column " + std::to_string(v + 1) + " is not of its kind");
    if (discrete[v]) {
      factors.push_back(static_cast<const int*>(read_only(col)));
      factor_levels.push_back(lev[v]);
      discrete_names.push_back(all[v]);
    } else {
      numbers.push_back(static_cast<const double*>(read_only(col)));
    }
  }
  return mixed_data(discrete, factors, factor_levels, numbers, N, threads);
}

// The search over a conditional Gaussian network (see mixed_of for the
// arguments; settings as for settings_of, whose forbidden arcs must hold
// every arc from a continuous to a discrete node).
extern "C" SEXP tarnwick_mixed_search(SEXP columns, SEXP levels, SEXP names, SEXP settings) {
  BEGIN_RCPP
  const learn_settings s = settings_of(settings, columns_in(columns));
  if (available_in(settings)) {
    const incomplete_mixed data = incomplete_mixed_of(columns, levels);
    return result_of(run_search(data, s.rule.kind, s.search));
  }
  std::vector<std::string> discrete_names;
  const mixed_data data = mixed_of(columns, levels, names, s.search.threads, discrete_names);
  const table_scorer scorer(s.rule, data.N());
  return result_of(run_search(data, scorer, s.rule.kind, discrete_names, s.search));
  END_RCPP
}

// Local scores of a conditional Gaussian network: `nodes` (0-based) given
// `parents` (0-based integer vectors), for `score` ("bic", "aic",
// "loglik").
extern "C" SEXP tarnwick_mixed_scores(SEXP columns, SEXP levels, SEXP names, SEXP score,
                                      SEXP nodes, SEXP parents) {
  BEGIN_RCPP
  std::vector<std::string> discrete_names;
  const mixed_data data = mixed_of(columns, levels, names, 1, discrete_names);
  const score_rule rule = rule_of(score, Rf_ScalarReal(1));
  const table_scorer scorer(rule, data.N());
  mixed_counter counter(data, scorer, rule.kind, discrete_names);
  const std::vector<std::vector<int>> sets = parent_sets(nodes, parents, data.n());
  std::vector<double> out(sets.size());
  for (std::size_t i = 0; i < sets.size(); ++i) out[i] = counter.local(INTEGER(nodes)[i], sets[i]);
  return Rcpp::wrap(out);
  END_RCPP
}

// Local scores of `nodes` (0-based) given `parents` (a list of 0-based
// integer vectors, one per node), for the scoring rule `score`.
extern "C" SEXP tarnwick_local_scores(SEXP columns, SEXP levels, SEXP names, SEXP score,
                                      SEXP iss, SEXP nodes, SEXP parents) {
  BEGIN_RCPP
  const data_codes codes = codes_of(columns, levels, R_NilValue, 1);
  const std::vector<std::string> node_names = string_vector(names);
  const table_scorer scorer(rule_of(score, iss), codes.N());
  local_counter counter(codes, scorer, node_names);
  const std::vector<std::vector<int>> sets = parent_sets(nodes, parents, codes.n());
  std::vector<double> out(sets.size());
  for (std::size_t i = 0; i < sets.size(); ++i) out[i] = counter.local(INTEGER(nodes)[i], sets[i]);
  return Rcpp::wrap(out);
  END_RCPP
}

// The largest table of counts handed to R: 2 GB of doubles.
constexpr double max_table_cells = 268435456.0;

// The fitted tables of each node of `nodes` (0-based) with its `parents`
// (a list of 0-based integer vectors, in table order): by maximum
// likelihood, or with `bayes` the posterior mean under a uniform prior of
// imaginary sample size `iss` spread over each table; `names` and
// `level_names` name the columns and their levels. Returns list(tables,
// unseen): arrays over each node's levels and then its parents' (see
// family_counts), and the parent configurations each node never saw.
extern "C" SEXP tarnwick_fit_tables(SEXP columns, SEXP levels, SEXP nodes, SEXP parents,
                                    SEXP bayes, SEXP iss, SEXP names, SEXP level_names) {
  BEGIN_RCPP
  R_xlen_t N = 0;
  const std::vector<const int*> x = columns_of<int>(columns, INTSXP, "a vector of level codes", N);
  const int n = static_cast<int>(x.size());
  const std::vector<int> lev = levels_of(levels, x.size());
  check_level_codes(x, lev, N);
  const std::vector<std::vector<int>> sets = parent_sets(nodes, parents, n);
  if (TYPEOF(names) != STRSXP || Rf_xlength(names) != n || TYPEOF(level_names) != VECSXP ||
      Rf_xlength(level_names) != n)
    throw invalid_argument("`names` and `level_names` must give one entry per column");
  const bool by_bayes = Rf_asLogical(bayes) == TRUE;
  const double prior = Rf_asReal(iss);
  Rcpp::List tables(sets.size());
  Rcpp::IntegerVector unseen(sets.size());
  for (std::size_t i = 0; i < sets.size(); ++i) {
    // In table order, as given: parent_sets() sorts its copy.
    SEXP p = VECTOR_ELT(parents, static_cast<R_xlen_t>(i));
    const std::vector<int> order(INTEGER(p), INTEGER(p) + Rf_xlength(p));
    const int v = INTEGER(nodes)[i];
    std::vector<double> t = family_counts(x, lev, N, v, order, max_table_cells);
    unseen[i] = static_cast<int>(conditional_table(t, lev[v], by_bayes,
                                                   prior / static_cast<double>(t.size())));
    // Shaped as read_bif() shapes its tables: an array over the node and
    // its parents, its dimensions named "" and then by the parents.
    Rcpp::NumericVector table(t.begin(), t.end());
    const R_xlen_t m = static_cast<R_xlen_t>(order.size()) + 1;
    Rcpp::IntegerVector dim(m);
    Rcpp::CharacterVector dim_names(m), axes(m);
    Rcpp::List dimnames(m);
    for (R_xlen_t k = 0; k < m; ++k) {
      const int u = k == 0 ? v : order[k - 1];
      dim[k] = lev[u];
      dim_names[k] = k == 0 ? Rcpp::String("") : Rcpp::String(STRING_ELT(names, u));
      axes[k] = STRING_ELT(names, u);
      dimnames[k] = VECTOR_ELT(level_names, u);
    }
    dim.attr("names") = dim_names;
    dimnames.attr("names") = axes;
    table.attr("dim") = dim;
    table.attr("dimnames") = dimnames;
    tables[i] = table;
  }
  return Rcpp::List::create(Rcpp::Named("tables") = tables, Rcpp::Named("unseen") = unseen);
  END_RCPP
}

// Gaussian local scores of `nodes` given `parents`, as above.
extern "C" SEXP tarnwick_gaussian_scores(SEXP columns, SEXP score, SEXP nodes, SEXP parents) {
  BEGIN_RCPP
  const gaussian_data data = numeric_of(columns, R_NilValue);
  gaussian_counter counter(data, rule_of(score, Rf_ScalarReal(1)).kind);
  const std::vector<std::vector<int>> sets = parent_sets(nodes, parents, data.n());
  std::vector<double> out(sets.size());
  for (std::size_t i = 0; i < sets.size(); ++i) out[i] = counter.local(INTEGER(nodes)[i], sets[i]);
  return Rcpp::wrap(out);
  END_RCPP
}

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

// Records drawn from a network. `order`: a topological order (0-based);
// `parents`: list of 0-based integer vectors; `levels`: level counts;
// `tables`: list of probability vectors (levels x configurations); `n`:
// records; `seed`: a number that seeds the stream; `names`: a list of
// level names per node; `threads`: the most threads to draw on. Returns a
// list of factors, one per node.
extern "C" SEXP tarnwick_sample(SEXP order, SEXP parents, SEXP levels, SEXP tables, SEXP n,
                                SEXP seed, SEXP names, SEXP threads) {
  BEGIN_RCPP
  const int nodes = static_cast<int>(Rf_xlength(levels));
  const R_xlen_t N = static_cast<R_xlen_t>(Rf_asReal(n));
  if (TYPEOF(order) != INTSXP || TYPEOF(levels) != INTSXP || TYPEOF(parents) != VECSXP ||
      TYPEOF(tables) != VECSXP || Rf_xlength(parents) != nodes || Rf_xlength(tables) != nodes ||
      Rf_xlength(order) != nodes || N < 0 || TYPEOF(names) != VECSXP ||
      Rf_xlength(names) != nodes)
    throw invalid_argument("malformed network tables");
  std::vector<sampled_node> net(nodes);
  for (int v = 0; v < nodes; ++v) {
    sampled_node& s = net[v];
    s.levels = INTEGER(levels)[v];
    SEXP p = VECTOR_ELT(parents, v);
    SEXP t = VECTOR_ELT(tables, v);
    if (TYPEOF(p) != INTSXP || TYPEOF(t) != REALSXP || s.levels < 1)
      throw invalid_argument("malformed network tables");
    s.parents.assign(INTEGER(p), INTEGER(p) + Rf_xlength(p));
    R_xlen_t q = 1;
    for (int x : s.parents) {
      if (x < 0 || x >= nodes) throw invalid_argument("malformed network tables");
      q *= INTEGER(levels)[x];
    }
    if (Rf_xlength(t) != q * s.levels) throw invalid_argument("malformed network tables");
    s.cumulative.assign(REAL(t), REAL(t) + Rf_xlength(t));
    make_cumulative(s.cumulative, s.levels);
  }
  std::vector<int> ord(INTEGER(order), INTEGER(order) + nodes);
  for (int v : ord)
    if (v < 0 || v >= nodes) throw invalid_argument("malformed network tables");
  {
    // R grows its vector heap by about a fifth per full collection, so a
    // result allocated column by column from a small heap runs several
    // full collections. Asking once for the whole size grows the heap in
    // one; the untouched block is then freed by a cheap young collection
    // when the first column is allocated.
    Rcpp::RawVector reserve(Rcpp::no_init(N * nodes * static_cast<R_xlen_t>(sizeof(int))));
  }
  Rcpp::List out(nodes);
  std::vector<int*> columns(nodes);
  for (int v = 0; v < nodes; ++v) {
    Rcpp::IntegerVector col(Rcpp::no_init(N));
    columns[v] = col.begin();
    out[v] = col;
  }
  sample_records(net, ord, N, static_cast<std::uint64_t>(Rf_asReal(seed)), columns,
                 std::max(1, Rf_asInteger(threads)));
  for (int v = 0; v < nodes; ++v) {
    Rcpp::RObject col(VECTOR_ELT(out, v));
    col.attr("levels") = VECTOR_ELT(names, v);
    col.attr("class") = "factor";
  }
  return out;
  END_RCPP
}

namespace {

// The network of R vectors: `levels` (integer level counts), `parents`
// (every node's 1-based parents in table order, one after another) and
// `sizes` (how many parents each node has), `cpt` (a list of double
// vectors, each node's table as family_counts lays counts out). Each
// distribution of a table is scaled to sum to 1.
discrete_network network_of(SEXP levels, SEXP parents, SEXP sizes, SEXP cpt) {
  const R_xlen_t n = Rf_xlength(levels);
  if (TYPEOF(levels) != INTSXP || TYPEOF(parents) != INTSXP || TYPEOF(sizes) != INTSXP ||
      TYPEOF(cpt) != VECSXP || Rf_xlength(sizes) != n || Rf_xlength(cpt) != n)
    throw invalid_argument("malformed network tables");
  discrete_network net;
  net.levels.assign(INTEGER(levels), INTEGER(levels) + n);
  net.parents.resize(n);
  net.cpt.resize(n);
  const int* next = INTEGER(parents);
  const int* end = next + Rf_xlength(parents);
  for (R_xlen_t v = 0; v < n; ++v) {
    const int k = INTEGER(sizes)[v];
    SEXP t = VECTOR_ELT(cpt, v);
    if (k < 0 || end - next < k || TYPEOF(t) != REALSXP || net.levels[v] < 1)
      throw invalid_argument("malformed network tables");
    net.parents[v].assign(next, next + k);
    next += k;
    double cells = net.levels[v];
    for (int& x : net.parents[v]) {
      if (x == NA_INTEGER || x < 1 || x > n || x - 1 == v)
        throw invalid_argument("malformed network tables");
      --x;
      cells *= net.levels[x];
    }
    if (static_cast<double>(Rf_xlength(t)) != cells) throw invalid_argument("malformed network tables");
    std::vector<double>& c = net.cpt[v];
    c.assign(REAL(t), REAL(t) + Rf_xlength(t));
    const int r = net.levels[v];
    for (std::size_t row = 0; row < c.size(); row += r) {
      double sum = 0;
      for (int k = 0; k < r; ++k) sum += c[row + k];
      if (!(sum > 0)) throw invalid_argument("a distribution of a table sums to 0");
      for (int k = 0; k < r; ++k) c[row + k] /= sum;
    }
  }
  return net;
}

// The 0-based targets of a query, checked against the evidence (one
// 0-based level or -1 per node): distinct, in range, unobserved.
std::vector<int> checked_targets(const discrete_network& net, SEXP targets, SEXP evidence) {
  const int n = static_cast<int>(net.levels.size());
  if (TYPEOF(targets) != INTSXP || TYPEOF(evidence) != INTSXP || Rf_xlength(evidence) != n)
    throw invalid_argument("malformed query");
  const std::vector<int> t(INTEGER(targets), INTEGER(targets) + Rf_xlength(targets));
  const int* e = INTEGER(evidence);
  for (int v = 0; v < n; ++v)
    if (e[v] < -1 || e[v] >= net.levels[v]) throw invalid_argument("malformed query");
  std::vector<char> seen(n, 0);
  for (int v : t) {
    if (v < 0 || v >= n || seen[v] || e[v] >= 0) throw invalid_argument("malformed query");
    seen[v] = 1;
  }
  return t;
}

}  // namespace

// Exact posterior of `targets` (0-based integers) given `evidence` (an
// integer per node: its 0-based observed level, or -1) in the network of
// `levels`, `parents`, `sizes` and `cpt` (see network_of), with no table beyond
// `max_cells` cells. Returns list(joint, evidence, largest).
extern "C" SEXP tarnwick_query(SEXP levels, SEXP parents, SEXP sizes, SEXP cpt, SEXP targets,
                               SEXP evidence, SEXP max_cells) {
  BEGIN_RCPP
  const discrete_network net = network_of(levels, parents, sizes, cpt);
  const std::vector<int> t = checked_targets(net, targets, evidence);
  const std::vector<int> e(INTEGER(evidence), INTEGER(evidence) + Rf_xlength(evidence));
  const query_result r = exact_query(net, t, e, Rf_asReal(max_cells));
  return Rcpp::List::create(Rcpp::Named("joint") = r.joint, Rcpp::Named("evidence") = r.evidence,
                            Rcpp::Named("largest") = r.largest);
  END_RCPP
}

// Each missing cell (-1) of the integer matrix `codes` (records x nodes,
// 0-based levels) filled with its most probable level given its record's
// observed cells, in a copy that is returned (see impute_exact).
extern "C" SEXP tarnwick_impute_exact(SEXP levels, SEXP parents, SEXP sizes, SEXP cpt, SEXP codes,
                                      SEXP max_cells, SEXP threads) {
  BEGIN_RCPP
  const discrete_network net = network_of(levels, parents, sizes, cpt);
  const int n = static_cast<int>(net.levels.size());
  if (TYPEOF(codes) != INTSXP || n == 0 || Rf_xlength(codes) % n != 0)
    throw invalid_argument("`codes` must be an integer matrix with a column per node");
  const R_xlen_t N = Rf_xlength(codes) / n;
  std::vector<int> x(INTEGER(codes), INTEGER(codes) + Rf_xlength(codes));
  for (int v = 0; v < n; ++v)
    for (R_xlen_t i = 0; i < N; ++i) {
      const int c = x[static_cast<std::size_t>(v) * N + i];
      if (c < -1 || c >= net.levels[v]) throw invalid_argument("a code outside its node's levels");
    }
  // Beyond some thousands of configurations elimination is the faster.
  impute_exact(net, x, N, 4096.0, Rf_asReal(max_cells), std::max(1, Rf_asInteger(threads)));
  Rcpp::IntegerVector out(x.begin(), x.end());
  out.attr("dim") = Rcpp::Dimension(N, n);
  return out;
  END_RCPP
}

// The same by likelihood weighting: `n` records, the stream seeded by the
// number `seed`, on up to `threads` threads. Returns list(joint, se,
// evidence, effective).
extern "C" SEXP tarnwick_weighted_query(SEXP levels, SEXP parents, SEXP sizes, SEXP cpt,
                                        SEXP targets, SEXP evidence, SEXP n, SEXP seed,
                                        SEXP threads) {
  BEGIN_RCPP
  const discrete_network net = network_of(levels, parents, sizes, cpt);
  const std::vector<int> t = checked_targets(net, targets, evidence);
  const std::vector<int> e(INTEGER(evidence), INTEGER(evidence) + Rf_xlength(evidence));
  const double records = Rf_asReal(n);
  if (!(records >= 1) || records > 4503599627370496.0) throw invalid_argument("malformed query");
  const weighted_result r =
      weighted_query(net, t, e, static_cast<R_xlen_t>(records),
                     static_cast<std::uint64_t>(Rf_asReal(seed)), std::max(1, Rf_asInteger(threads)));
  return Rcpp::List::create(Rcpp::Named("joint") = r.joint, Rcpp::Named("se") = r.se,
                            Rcpp::Named("evidence") = r.evidence,
                            Rcpp::Named("effective") = r.effective);
  END_RCPP
}

// The processors this process may run on: those of its affinity mask
// where the system tells, else those of the machine.
extern "C" SEXP tarnwick_cores() {
  BEGIN_RCPP
  int cores = static_cast<int>(std::thread::hardware_concurrency());
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) cores = CPU_COUNT(&set);
#endif
  return Rcpp::wrap(std::max(1, cores));
  END_RCPP
}

// TRUE in a process forked from the one that loaded the package.
extern "C" SEXP tarnwick_forked() {
  BEGIN_RCPP
  return Rcpp::wrap(loader != process_id());
  END_RCPP
}

// The threads of the kept pool (0 before any call has used one).
extern "C" SEXP tarnwick_kept_threads() {
  BEGIN_RCPP
  return Rcpp::wrap(kept_threads());
  END_RCPP
}

// R calls this as the package's shared library is unloaded: its threads
// must be gone before their code is.
extern "C" void R_unload_Tarnwick(DllInfo*) { stop_pools(); }

// One test of `x` and `y` (0-based) given `z` (0-based integer vector) on
// `columns`: factor codes with `levels` for "mi" and "x2", numeric
// columns for the others. Returns c(statistic, df, p).
extern "C" SEXP tarnwick_ci_test(SEXP columns, SEXP levels, SEXP test, SEXP x, SEXP y, SEXP z,
                                 SEXP available) {
  BEGIN_RCPP
  const test_kind kind = test_of(test);
  const int n = columns_in(columns);
  const int a = Rf_asInteger(x), b = Rf_asInteger(y);
  if (TYPEOF(z) != INTSXP) throw invalid_argument("`z` must be an integer vector");
  const std::vector<int> given(INTEGER(z), INTEGER(z) + Rf_xlength(z));
  for (int v : given)
    if (v < 0 || v >= n) throw invalid_argument("a variable outside the data");
  if (a < 0 || a >= n || b < 0 || b >= n) throw invalid_argument("a variable outside the data");
  return with_testers(columns, levels, kind, 1, [&](auto& testers, int) -> SEXP {
    const test_result r = testers[0].test(a, b, given);
    return Rcpp::wrap(std::vector<double>{r.statistic, r.df, r.p});
  }, Rf_asLogical(available) == TRUE);
  END_RCPP
}

// The PC-stable skeleton (constraint_settings_of gives `settings`).
// Returns list(neighbours: 0-based per node; x, y, p, sets: each pair
// parted, with its separating set; tests).
extern "C" SEXP tarnwick_pc_skeleton(SEXP columns, SEXP levels, SEXP settings) {
  BEGIN_RCPP
  const int n = columns_in(columns);
  const constraint_settings s = constraint_settings_of(settings, n);
  return with_testers(columns, levels, test_of(element(settings, "test")), s.threads,
                      [&](auto& testers, int m) -> SEXP {
    const skeleton_result r = pc_skeleton(testers, m, s);
    const std::size_t k = r.separated.size();
    Rcpp::IntegerVector xs(k), ys(k);
    Rcpp::NumericVector ps(k);
    Rcpp::List sets(k);
    for (std::size_t i = 0; i < k; ++i) {
      xs[i] = r.separated[i].x;
      ys[i] = r.separated[i].y;
      ps[i] = r.separated[i].p;
      sets[i] = Rcpp::IntegerVector(r.separated[i].set.begin(), r.separated[i].set.end());
    }
    return Rcpp::List::create(Rcpp::Named("neighbours") = Rcpp::RObject(neighbours_of(r.neighbours)),
                              Rcpp::Named("x") = xs, Rcpp::Named("y") = ys, Rcpp::Named("p") = ps,
                              Rcpp::Named("sets") = sets, Rcpp::Named("tests") = r.tests);
  }, available_in(settings));
  END_RCPP
}

// Max-min parents and children of every node. Returns list(neighbours,
// tests) as above.
extern "C" SEXP tarnwick_mmpc(SEXP columns, SEXP levels, SEXP settings) {
  BEGIN_RCPP
  const int n = columns_in(columns);
  const constraint_settings s = constraint_settings_of(settings, n);
  return with_testers(columns, levels, test_of(element(settings, "test")), s.threads,
                      [&](auto& testers, int m) -> SEXP {
    const neighbourhood_result r = mmpc(testers, m, s);
    return Rcpp::List::create(Rcpp::Named("neighbours") = Rcpp::RObject(neighbours_of(r.neighbours)),
                              Rcpp::Named("tests") = r.tests);
  }, available_in(settings));
  END_RCPP
}
