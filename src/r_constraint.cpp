// The constraint entry points: one conditional independence test, the
// PC-stable skeleton and max-min parents and children, on discrete or
// Gaussian data, complete or incomplete.
#include "r_constraint.h"

#include "constraint.h"
#include "r_args.h"
#include "tests.h"

#include <algorithm>
#include <string>

using namespace tarnwick;

namespace {

// The node count `n`, the pairs of the k x 2 integer matrix `arcs`, and
// pairs as such a matrix.
int node_count(SEXP n) {
  const double nodes = Rf_asReal(n);
  if (!(nodes >= 0 && nodes < 2147483647.0)) throw invalid_argument("`n` must be a number of nodes");
  return static_cast<int>(nodes);
}
std::vector<std::pair<int, int>> integer_pairs(SEXP arcs, const char* what) {
  if (TYPEOF(arcs) != INTSXP || Rf_xlength(arcs) % 2 != 0)
    throw invalid_argument(std::string("`") + what + "` must be a k x 2 integer matrix");
  const R_xlen_t k = Rf_xlength(arcs) / 2;
  std::vector<std::pair<int, int>> list;
  list.reserve(static_cast<std::size_t>(k));
  for (R_xlen_t i = 0; i < k; ++i) list.emplace_back(INTEGER(arcs)[i], INTEGER(arcs)[k + i]);
  return list;
}
Rcpp::IntegerMatrix pair_matrix(const std::vector<std::pair<int, int>>& pairs) {
  Rcpp::IntegerMatrix out(static_cast<int>(pairs.size()), 2);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    out(static_cast<int>(i), 0) = pairs[i].first;
    out(static_cast<int>(i), 1) = pairs[i].second;
  }
  return out;
}

// `settings`: a named list (test, alpha, max_sx, threads; forbidden and
// required, 0-based k x 2 lists of node pairs; optionally progress, a
// function(what, a, b) told how the learner stands, which the settings
// keep alive).
constraint_settings constraint_settings_of(SEXP settings, int n) {
  constraint_settings s;
  s.alpha = number(settings, "alpha");
  const double sx = number(settings, "max_sx");
  s.max_sx = sx < 2147483647.0 ? static_cast<int>(sx) : 2147483647;
  s.threads = std::max(1, static_cast<int>(number(settings, "threads")));
  s.either = number(settings, "either") != 0;
  for (const char* list : {"forbidden", "required"}) {
    SEXP pairs = element(settings, list);
    if (Rf_xlength(pairs) > 0) (list[0] == 'f' ? s.forbidden : s.required) = arc_set(n, arc_pairs(pairs, n), true);
  }
  s.interrupt = check_interrupt;
  SEXP progress = optional_element(settings, "progress");
  if (progress != R_NilValue) {
    if (!Rf_isFunction(progress)) throw invalid_argument("setting `progress` must be a function");
    s.progress = [progress](const char* what, double a, double b) { tell(progress, what, a, b); };
  }
  return s;
}

// The permutations of a permutation test: `list` NULL, or list(B, seed)
// (seed a number below 2^53); alpha that of the learner.
permutation_settings permutations_of(SEXP list, double alpha) {
  permutation_settings p;
  p.alpha = alpha;
  if (list == R_NilValue) return p;
  const double B = number(list, "B");
  if (!(B >= 1 && B <= 1e9)) throw invalid_argument("`B` must be a whole number, 1 or more");
  p.B = static_cast<int>(B);
  p.seed = static_cast<std::uint64_t>(number(list, "seed"));
  return p;
}

test_kind test_of(SEXP test) {
  if (TYPEOF(test) != STRSXP || Rf_xlength(test) != 1) throw invalid_argument("`test` must be one string");
  return test_kind_named(CHAR(STRING_ELT(test, 0)));
}

// Calls run(testers) with one tester per worker on the data: factor codes
// (`levels` their level counts) for a discrete test, factor codes and
// numeric columns (level count 0) for "mi-cg", else numeric columns.
template <class Run>
SEXP with_testers(SEXP columns, SEXP levels, test_kind kind, int threads, Run run,
                  bool available = false,
                  const permutation_settings& permutations = permutation_settings{}) {
  if (kind == test_kind::jt) {
    const incomplete_codes data = incomplete_of(columns, levels);
    std::vector<ordinal_tester> testers(threads, ordinal_tester(data));
    return run(testers, static_cast<int>(data.columns.size()));
  }
  if (permutation_test(kind) && kind != test_kind::mc_cor && kind != test_kind::smc_cor) {
    const incomplete_codes data = incomplete_of(columns, levels);
    std::vector<discrete_permutation_tester> testers(
        threads, discrete_permutation_tester(data, kind, permutations));
    return run(testers, static_cast<int>(data.columns.size()));
  }
  if (permutation_test(kind)) {
    const incomplete_values data = incomplete_values_of(columns);
    std::vector<gaussian_permutation_tester> testers(
        threads, gaussian_permutation_tester(data, kind, permutations));
    return run(testers, static_cast<int>(data.columns.size()));
  }
  if (kind == test_kind::mi_cg) {
    const incomplete_mixed data = incomplete_mixed_of(columns, levels);
    std::vector<mixed_tester> testers(threads, mixed_tester(data, kind));
    return run(testers, static_cast<int>(data.levels.size()));
  }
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

// list(neighbours, x, y, p, sets, tests) of a skeleton (see
// tarnwick_pc_skeleton).
Rcpp::List skeleton_list(const skeleton_result& r) {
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
}

}  // namespace

// One test of `x` and `y` (0-based) given `z` (0-based integer vector) on
// `columns`: factor codes with `levels` for "mi" and "x2", numeric
// columns for the others. Returns c(statistic, df, p).
extern "C" SEXP tarnwick_ci_test(SEXP columns, SEXP levels, SEXP test, SEXP x, SEXP y, SEXP z,
                                 SEXP available, SEXP permutations) {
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
  }, Rf_asLogical(available) == TRUE, permutations_of(permutations, 0.05));
  END_RCPP
}

// The PC-stable skeleton (constraint_settings_of gives `settings`; with
// `only_level`, `start_neighbours` and `pairs`, the tests of those pairs at
// that level alone, for a cluster's workers).
// Returns list(neighbours: 0-based per node; x, y, p, sets: each pair
// parted, with its separating set; tests).
extern "C" SEXP tarnwick_pc_skeleton(SEXP columns, SEXP levels, SEXP settings) {
  BEGIN_RCPP
  const int n = columns_in(columns);
  constraint_settings s = constraint_settings_of(settings, n);
  // One level of a run shared out: its start, level and pairs.
  SEXP level = optional_element(settings, "only_level");
  if (level != R_NilValue) {
    s.only_level = Rf_asInteger(level);
    if (s.only_level < 0) throw invalid_argument("`only_level` must be 0 or more");
    SEXP start = element(settings, "start_neighbours");
    if (TYPEOF(start) != VECSXP || Rf_xlength(start) != n)
      throw invalid_argument("`start_neighbours` must give every node's neighbours");
    s.start.resize(static_cast<std::size_t>(n));
    for (int v = 0; v < n; ++v) {
      SEXP nb = VECTOR_ELT(start, v);
      if (TYPEOF(nb) != INTSXP) throw invalid_argument("`start_neighbours` must hold integers");
      for (R_xlen_t k = 0; k < Rf_xlength(nb); ++k) {
        const int u = INTEGER(nb)[k];
        if (u < 0 || u >= n || u == v) throw invalid_argument("a neighbour outside the data");
        s.start[v].push_back(u);
      }
    }
    SEXP pairs = element(settings, "pairs");
    if (TYPEOF(pairs) != INTSXP || Rf_xlength(pairs) % 2 != 0)
      throw invalid_argument("`pairs` must be a k x 2 integer matrix");
    const R_xlen_t k = Rf_xlength(pairs) / 2;
    for (R_xlen_t i = 0; i < k; ++i) s.pairs.emplace_back(INTEGER(pairs)[i], INTEGER(pairs)[k + i]);
  }
  SEXP keep = optional_element(settings, "keep_marginal");
  if (keep != R_NilValue) s.keep_marginal = Rf_asLogical(keep) == TRUE;
  return with_testers(columns, levels, test_of(element(settings, "test")), s.threads,
                      [&](auto& testers, int m) -> SEXP {
    return skeleton_list(pc_skeleton(testers, m, s));
  }, available_in(settings), permutations_of(optional_element(settings, "permutations"), s.alpha));
  END_RCPP
}

// The class of a skeleton: `neighbours` (0-based per node, sorted, as
// the skeleton entries give them), `separating` list(x, y, p, sets) of
// the parted pairs, `fixed` a k x 2 integer matrix of 0-based arcs,
// `strength` TRUE to apply colliders strongest first (see
// orient_skeleton). Returns list(cells: k x 2 0-based, an undirected pair
// both ways; conflicts).
extern "C" SEXP tarnwick_orient_skeleton(SEXP neighbours, SEXP separating, SEXP fixed, SEXP strength) {
  BEGIN_RCPP
  if (TYPEOF(neighbours) != VECSXP) throw invalid_argument("`neighbours` must be a list");
  const R_xlen_t n = Rf_xlength(neighbours);
  std::vector<std::vector<int>> nb(static_cast<std::size_t>(n));
  for (R_xlen_t v = 0; v < n; ++v) {
    SEXP row = VECTOR_ELT(neighbours, v);
    if (TYPEOF(row) != INTSXP) throw invalid_argument("`neighbours` must hold integer vectors");
    nb[v].assign(INTEGER(row), INTEGER(row) + Rf_xlength(row));
  }
  SEXP xs = element(separating, "x"), ys = element(separating, "y"), ps = element(separating, "p"),
       sets = element(separating, "sets");
  const R_xlen_t k = Rf_xlength(xs);
  if (TYPEOF(xs) != INTSXP || TYPEOF(ys) != INTSXP || TYPEOF(ps) != REALSXP || TYPEOF(sets) != VECSXP ||
      Rf_xlength(ys) != k || Rf_xlength(ps) != k || Rf_xlength(sets) != k)
    throw invalid_argument("`separating` must give x, y, p and sets of one length");
  std::vector<separation> separated(static_cast<std::size_t>(k));
  for (R_xlen_t i = 0; i < k; ++i) {
    separation& r = separated[i];
    r.x = INTEGER(xs)[i];
    r.y = INTEGER(ys)[i];
    r.p = REAL(ps)[i];
    SEXP set = VECTOR_ELT(sets, i);
    if (TYPEOF(set) != INTSXP) throw invalid_argument("separating sets must be integer vectors");
    r.set.assign(INTEGER(set), INTEGER(set) + Rf_xlength(set));
  }
  const oriented_class r = orient_skeleton(nb, separated, integer_pairs(fixed, "fixed"),
                                           Rf_asLogical(strength) == TRUE);
  return Rcpp::List::create(Rcpp::Named("cells") = pair_matrix(r.cells), Rcpp::Named("conflicts") = r.conflicts);
  END_RCPP
}

extern "C" SEXP tarnwick_dag_class(SEXP n, SEXP arcs) {
  BEGIN_RCPP
  return pair_matrix(class_cells(node_count(n), integer_pairs(arcs, "arcs")));
  END_RCPP
}

extern "C" SEXP tarnwick_extend_class(SEXP n, SEXP cells) {
  BEGIN_RCPP
  const class_extension r = extend_class(node_count(n), integer_pairs(cells, "cells"));
  return Rcpp::List::create(Rcpp::Named("arcs") = pair_matrix(r.arcs), Rcpp::Named("complete") = r.complete,
                            Rcpp::Named("cyclic") = r.cyclic);
  END_RCPP
}

// Max-min parents and children of every node, semi-interleaved HITON-PC
// or hybrid parents and children (`settings`' method "mmpc",
// "si_hiton_pc" or "hpc"). Returns list(neighbours,
// tests) as above; with `targets` (0-based; mmpc), list(found: each
// target's own set, empty for the others; tests; marginal, the targets'
// marginal tests among them).
extern "C" SEXP tarnwick_mmpc(SEXP columns, SEXP levels, SEXP settings) {
  BEGIN_RCPP
  const int n = columns_in(columns);
  constraint_settings s = constraint_settings_of(settings, n);
  SEXP targets = optional_element(settings, "targets");
  if (targets != R_NilValue) {
    if (TYPEOF(targets) != INTSXP || Rf_xlength(targets) == 0)
      throw invalid_argument("`targets` must be a non-empty integer vector");
    s.targets.assign(INTEGER(targets), INTEGER(targets) + Rf_xlength(targets));
    if (string_vector(element(settings, "method")).at(0) != "mmpc")
      throw invalid_argument("targets are shared out for mmpc only");
  }
  // A cluster worker's share of the marginal tests, or the targets'
  // marginal results from all the shares (0-based target, node, p-value).
  SEXP share = optional_element(settings, "marginal_share");
  if (share != R_NilValue) {
    if (TYPEOF(share) != REALSXP || Rf_xlength(share) != 2 || !s.targets.empty() ||
        string_vector(element(settings, "method")).at(0) != "mmpc")
      throw invalid_argument("`marginal_share` must be two fractions, for mmpc without targets");
    s.marginal_from = REAL(share)[0];
    s.marginal_to = REAL(share)[1];
  }
  SEXP given = optional_element(settings, "marginals");
  if (given != R_NilValue) {
    SEXP t = element(given, "target"), v = element(given, "node"), p = element(given, "p");
    const R_xlen_t k = Rf_xlength(t);
    if (TYPEOF(t) != INTSXP || TYPEOF(v) != INTSXP || TYPEOF(p) != REALSXP || Rf_xlength(v) != k ||
        Rf_xlength(p) != k || s.targets.empty())
      throw invalid_argument("`marginals` must give target, node and p of one length, with targets");
    s.marginal_given.assign(n, {});
    for (R_xlen_t i = 0; i < k; ++i) {
      const int a = INTEGER(t)[i], b = INTEGER(v)[i];
      if (a < 0 || a >= n || b < 0 || b >= n || a == b) throw invalid_argument("a marginal pair outside the data");
      s.marginal_given[a].emplace_back(b, REAL(p)[i]);
    }
    for (auto& m : s.marginal_given) std::sort(m.begin(), m.end());
  }
  return with_testers(columns, levels, test_of(element(settings, "test")), s.threads,
                      [&](auto& testers, int m) -> SEXP {
    const std::string method = string_vector(element(settings, "method")).at(0);
    const neighbourhood_result r = method == "si_hiton_pc" ? si_hiton_pc(testers, m, s)
                                   : method == "hpc"       ? hpc(testers, m, s)
                                                           : mmpc(testers, m, s);
    if (s.marginal_to >= 0)
      return Rcpp::List::create(Rcpp::Named("x") = Rcpp::wrap(r.dependent_x),
                                Rcpp::Named("y") = Rcpp::wrap(r.dependent_y),
                                Rcpp::Named("p") = Rcpp::wrap(r.dependent_p),
                                Rcpp::Named("tests") = r.tests);
    if (!s.targets.empty())
      return Rcpp::List::create(Rcpp::Named("found") = Rcpp::RObject(neighbours_of(r.found)),
                                Rcpp::Named("tests") = r.tests, Rcpp::Named("marginal") = r.marginal);
    return Rcpp::List::create(Rcpp::Named("neighbours") = Rcpp::RObject(neighbours_of(r.neighbours)),
                              Rcpp::Named("tests") = r.tests);
  }, available_in(settings), permutations_of(optional_element(settings, "permutations"), s.alpha));
  END_RCPP
}

// The Chow-Liu tree or the ARACNE graph (`settings`: as for the skeleton,
// with `method` "chow_liu" or "aracne"; test "mi" on factor codes or
// "mi-g" on numeric columns). Returns list(x, y): the 0-based pairs
// joined, x < y. With method "information", the pairs' statistics
// themselves (see pair_information), given the 0-based `given`.
extern "C" SEXP tarnwick_information_learner(SEXP columns, SEXP levels, SEXP settings) {
  BEGIN_RCPP
  const int n = columns_in(columns);
  const constraint_settings s = constraint_settings_of(settings, n);
  const std::string method = string_vector(element(settings, "method")).at(0);
  if (method != "chow_liu" && method != "aracne" && method != "information")
    throw invalid_argument("unknown method");
  std::vector<int> given;
  SEXP g = optional_element(settings, "given");
  if (g != R_NilValue) {
    if (TYPEOF(g) != INTSXP) throw invalid_argument("`given` must be integer");
    given.assign(INTEGER(g), INTEGER(g) + Rf_xlength(g));
    for (int v : given)
      if (v < 0 || v >= n) throw invalid_argument("a variable outside the data");
  }
  const test_kind kind = test_of(element(settings, "test"));
  if (kind != test_kind::mi && kind != test_kind::mi_g)
    throw invalid_argument("the mutual information is estimated by \"mi\" or \"mi-g\"");
  return with_testers(columns, levels, kind, s.threads, [&](auto& testers, int m) -> SEXP {
    const std::vector<double> w = pair_information(testers, m, s, given);
    if (method == "information") return Rcpp::wrap(w);
    const std::vector<std::pair<int, int>> joined =
        method == "chow_liu" ? chow_liu_tree(w, m, s) : aracne_pairs(w, m, s);
    Rcpp::IntegerVector xs(joined.size()), ys(joined.size());
    for (std::size_t i = 0; i < joined.size(); ++i) {
      xs[i] = joined[i].first;
      ys[i] = joined[i].second;
    }
    return Rcpp::List::create(Rcpp::Named("x") = xs, Rcpp::Named("y") = ys);
  });
  END_RCPP
}

// The skeleton of a Markov blanket learner (`settings` as for the
// skeleton, with `method` "gs", "iamb", "inter_iamb", "fast_iamb" or
// "iamb_fdr"). Returns the skeleton's list, as tarnwick_pc_skeleton's, and
// `blankets`, each node's (0-based).
extern "C" SEXP tarnwick_blanket_skeleton(SEXP columns, SEXP levels, SEXP settings) {
  BEGIN_RCPP
  const int n = columns_in(columns);
  constraint_settings s = constraint_settings_of(settings, n);
  const std::string name = string_vector(element(settings, "method")).at(0);
  const blanket_method method = name == "gs" ? blanket_method::gs
                                : name == "iamb" ? blanket_method::iamb
                                : name == "inter_iamb" ? blanket_method::inter_iamb
                                : name == "fast_iamb" ? blanket_method::fast_iamb
                                : name == "iamb_fdr" ? blanket_method::iamb_fdr
                                : throw invalid_argument("unknown method");
  if (n > 0) s.records = static_cast<double>(Rf_xlength(VECTOR_ELT(columns, 0)));
  const std::vector<int> lev = levels_of(levels, static_cast<std::size_t>(n));
  if (std::all_of(lev.begin(), lev.end(), [](int r) { return r > 0; })) s.levels = lev;
  return with_testers(columns, levels, test_of(element(settings, "test")), s.threads,
                      [&](auto& testers, int m) -> SEXP {
    const blanket_result r = blanket_skeleton(testers, m, s, method);
    Rcpp::List out = skeleton_list(r.skeleton);
    out["blankets"] = Rcpp::RObject(neighbours_of(r.blankets));
    return out;
  }, available_in(settings), permutations_of(optional_element(settings, "permutations"), s.alpha));
  END_RCPP
}
