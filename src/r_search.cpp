// The search entry points: hill climbing and tabu search over discrete,
// Gaussian and conditional Gaussian networks, and the local scores of
// given families, from the settings list that R builds.
#include "r_search.h"

#include "ges.h"
#include "r_args.h"
#include "score.h"
#include "search.h"

#include <algorithm>
#include <cmath>

using namespace tarnwick;

namespace {

// The rule `score` names, for `nodes` nodes: "ebic" is BIC less 4 gamma
// log(nodes) a parent (the extended BIC of Chen and Chen, 2008, on the
// scale of the other scores).
score_rule rule_of(SEXP score, double iss, double gamma = 0, int nodes = 0) {
  if (TYPEOF(score) != STRSXP || Rf_xlength(score) != 1)
    throw invalid_argument("`score` must be one string");
  score_rule rule;
  const std::string name = CHAR(STRING_ELT(score, 0));
  if (name == "ebic") {
    if (!(gamma >= 0)) throw invalid_argument("`gamma` must be a number, 0 or more");
    rule.kind = score_kind::bic;
    rule.per_parent = nodes > 1 ? 4 * gamma * std::log(static_cast<double>(nodes)) : 0;
  } else {
    rule.kind = score_kind_named(name);
  }
  rule.iss = iss;
  return rule;
}

// The normal-Wishart prior of "bge" into `rule`, from `prior`: NULL, or
// list(iss_mu, iss_w (0 for the default), nu (NULL, or a prior mean per
// node)).
void read_prior(SEXP prior, score_rule& rule) {
  if (prior == R_NilValue) return;
  if (TYPEOF(prior) != VECSXP) throw invalid_argument("the prior must be a list");
  rule.iss_mu = number(prior, "iss_mu");
  rule.iss_w = number(prior, "iss_w");
  SEXP nu = element(prior, "nu");
  if (nu == R_NilValue) return;
  if (TYPEOF(nu) != REALSXP) throw invalid_argument("`nu` must be numeric");
  rule.nu.assign(REAL(nu), REAL(nu) + Rf_xlength(nu));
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
  SEXP score = element(settings, "score");
  const double iss = number(settings, "iss");
  const double gamma = number(settings, "gamma");
  out.rule = rule_of(score, iss, gamma, n);
  read_prior(optional_element(settings, "prior"), out.rule);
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
    s.limits.forbidden = arc_set(n, arc_pairs(element(settings, "forbidden"), n));
    s.limits.required = arc_set(n, arc_pairs(element(settings, "required"), n));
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

// The learned class as list(directed, undirected, score, steps,
// computed): the arcs and the undirected pairs (lower node first) as
// 0-based k x 2 matrices, the steps of the forward, backward and turning
// phases.
SEXP class_result_of(const ges_result& r, const ges_settings& g) {
  if (g.split.worker) {
    // A worker's share of the screen: its kept pairs (0-based).
    const std::size_t k = r.screened.size();
    Rcpp::IntegerVector y(k), x(k);
    Rcpp::NumericVector score(k);
    Rcpp::LogicalVector gains(k);
    for (std::size_t i = 0; i < k; ++i) {
      y[i] = r.screened[i].y;
      x[i] = r.screened[i].x;
      score[i] = r.screened[i].score;
      gains[i] = r.screened[i].gains;
    }
    return Rcpp::List::create(Rcpp::Named("y") = y, Rcpp::Named("x") = x,
                              Rcpp::Named("score") = score, Rcpp::Named("gains") = gains,
                              Rcpp::Named("scored") = r.scored);
  }
  std::vector<std::pair<int, int>> arcs, pairs;
  for (int v = 0; v < r.graph.n(); ++v) {
    for (int c : r.graph.children(v)) arcs.emplace_back(v, c);
    for (int u : r.graph.neighbours(v))
      if (v < u) pairs.emplace_back(v, u);
  }
  auto listed = [](const std::vector<std::pair<int, int>>& a) {
    const R_xlen_t k = static_cast<R_xlen_t>(a.size());
    return make_arc_list(k, [&](double* from, double* to) {
      for (R_xlen_t i = 0; i < k; ++i) {
        from[i] = a[i].first;
        to[i] = a[i].second;
      }
    });
  };
  numeric_matrix directed = listed(arcs), undirected = listed(pairs);
  Rcpp::NumericVector steps = Rcpp::NumericVector::create(r.forward, r.backward, r.turning);
  Rcpp::List out = Rcpp::List::create(
      Rcpp::Named("directed") = Rcpp::RObject(directed.release()),
      Rcpp::Named("undirected") = Rcpp::RObject(undirected.release()),
      Rcpp::Named("score") = r.score, Rcpp::Named("steps") = steps,
      Rcpp::Named("computed") = r.computed);
  return out;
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

// The local scores of `nodes` (0-based) given `parents` (a list of 0-based
// integer vectors, one per node) among n nodes, by `counter`.
template <class Counter>
SEXP scores_of(Counter& counter, SEXP nodes, SEXP parents, int n) {
  const std::vector<std::vector<int>> sets = parent_sets(nodes, parents, n);
  std::vector<double> out(sets.size());
  for (std::size_t i = 0; i < sets.size(); ++i) out[i] = counter.local(INTEGER(nodes)[i], sets[i]);
  return Rcpp::wrap(out);
}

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
  if (s.rule.kind == score_kind::pred_loglik) {
    if (s.rows != R_NilValue) throw invalid_argument("a predictive search reads every record");
    const incomplete_codes train = incomplete_of(columns, levels);
    const incomplete_codes test = incomplete_of(optional_element(settings, "newdata"), levels);
    return result_of(run_search(train, test, s.search));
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
  return result_of(run_search(data, s.rule, s.search));
  END_RCPP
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
                                      SEXP gamma, SEXP nodes, SEXP parents) {
  BEGIN_RCPP
  std::vector<std::string> discrete_names;
  const mixed_data data = mixed_of(columns, levels, names, 1, discrete_names);
  const double g = Rf_asReal(gamma);
  const score_rule rule = rule_of(score, 1, g, data.n());
  const table_scorer scorer(rule, data.N());
  mixed_counter counter(data, scorer, rule.kind, discrete_names);
  return scores_of(counter, nodes, parents, data.n());
  END_RCPP
}

// Local scores of `nodes` (0-based) given `parents` (a list of 0-based
// integer vectors, one per node), for the scoring rule `score`.
extern "C" SEXP tarnwick_local_scores(SEXP columns, SEXP levels, SEXP names, SEXP score,
                                      SEXP iss, SEXP gamma, SEXP nodes, SEXP parents,
                                      SEXP newdata) {
  BEGIN_RCPP
  if (rule_of(score, 1).kind == score_kind::pred_loglik) {
    const incomplete_codes train = incomplete_of(columns, levels);
    const incomplete_codes test = incomplete_of(newdata, levels);
    predictive_counter counter(train, test);
    return scores_of(counter, nodes, parents, static_cast<int>(train.columns.size()));
  }
  const data_codes codes = codes_of(columns, levels, R_NilValue, 1);
  const std::vector<std::string> node_names = string_vector(names);
  const double prior = Rf_asReal(iss);
  const double g = Rf_asReal(gamma);
  const table_scorer scorer(rule_of(score, prior, g, codes.n()), codes.N());
  local_counter counter(codes, scorer, node_names);
  return scores_of(counter, nodes, parents, codes.n());
  END_RCPP
}

// Gaussian local scores of `nodes` given `parents`, as above.
extern "C" SEXP tarnwick_gaussian_scores(SEXP columns, SEXP score, SEXP gamma, SEXP nodes,
                                         SEXP parents, SEXP prior) {
  BEGIN_RCPP
  const gaussian_data data = numeric_of(columns, R_NilValue);
  const double g = Rf_asReal(gamma);
  score_rule rule = rule_of(score, 1, g, data.n());
  read_prior(prior, rule);
  gaussian_counter counter(data, rule);
  return scores_of(counter, nodes, parents, data.n());
  END_RCPP
}

// Greedy equivalence search. `kind`: "discrete" (columns of factor codes,
// `levels` their level counts), "numeric" (double columns) or "mixed" (as
// for tarnwick_mixed_search); `settings` as for settings_of(), with
// `faithful` and `turning` (0 or 1); the start is a DAG whose class the
// search starts from. Returns list(directed, undirected, score, steps,
// computed).
extern "C" SEXP tarnwick_ges(SEXP columns, SEXP levels, SEXP names, SEXP kind, SEXP settings) {
  BEGIN_RCPP
  const learn_settings s = settings_of(settings, columns_in(columns));
  if (s.rows != R_NilValue) throw invalid_argument("the equivalence search reads every record");
  ges_settings g;
  g.limits = s.search.limits;
  g.start = s.search.start;
  g.faithful = number(settings, "faithful") != 0;
  // A cluster run: a worker's share of the screen (`share`, two fractions),
  // or the main process's screen from the shares (`screened`).
  SEXP share = optional_element(settings, "share");
  if (share != R_NilValue) {
    if (TYPEOF(share) != REALSXP || Rf_xlength(share) != 2) throw invalid_argument("setting `share` must be two fractions");
    g.split.worker = true;
    g.split.from = REAL(share)[0];
    g.split.to = REAL(share)[1];
  }
  SEXP screened = optional_element(settings, "screened");
  if (screened != R_NilValue) {
    SEXP y = element(screened, "y"), x = element(screened, "x"), sc = element(screened, "score"),
         gains = element(screened, "gains");
    const R_xlen_t k = Rf_xlength(y);
    if (TYPEOF(y) != INTSXP || TYPEOF(x) != INTSXP || TYPEOF(sc) != REALSXP || TYPEOF(gains) != LGLSXP ||
        Rf_xlength(x) != k || Rf_xlength(sc) != k || Rf_xlength(gains) != k)
      throw invalid_argument("setting `screened` must give y, x, score and gains of one length");
    const int n = columns_in(columns);
    g.split.given = true;
    g.split.scored = number(screened, "scored");
    g.split.pairs.resize(static_cast<std::size_t>(k));
    for (R_xlen_t i = 0; i < k; ++i) {
      const int yi = INTEGER(y)[i], xi = INTEGER(x)[i];
      if (yi < 0 || yi >= n || xi < 0 || xi >= n || yi == xi) throw invalid_argument("a screened pair outside the data");
      g.split.pairs[static_cast<std::size_t>(i)] = screened_pair{yi, xi, REAL(sc)[i], LOGICAL(gains)[i] == TRUE};
    }
  }
  if ((g.split.worker || g.split.given) && !g.faithful) throw invalid_argument("a screen is shared only with `faithful`");
  g.turning = number(settings, "turning") != 0;
  g.threads = s.search.threads;
  g.interrupt = s.search.interrupt;
  g.progress = s.search.progress;
  SEXP screen = optional_element(settings, "screen_progress");
  if (screen != R_NilValue) {
    if (!Rf_isFunction(screen)) throw invalid_argument("setting `screen_progress` must be a function");
    g.screen_progress = [screen](double done, double all) { tell(screen, "screen", done, all); };
  }
  const std::string what = string_vector(kind).at(0);
  const bool available = available_in(settings);
  if (what == "numeric") {
    if (available) return class_result_of(run_ges(incomplete_mixed_of(columns, R_NilValue), s.rule.kind, g), g);
    const gaussian_data data = numeric_of(columns, R_NilValue);
    return class_result_of(run_ges(data, s.rule, g), g);
  }
  if (what == "mixed") {
    if (available) return class_result_of(run_ges(incomplete_mixed_of(columns, levels), s.rule.kind, g), g);
    std::vector<std::string> discrete_names;
    const mixed_data data = mixed_of(columns, levels, names, g.threads, discrete_names);
    const table_scorer scorer(s.rule, data.N());
    return class_result_of(run_ges(data, scorer, s.rule.kind, discrete_names, g), g);
  }
  if (available) return class_result_of(run_ges(incomplete_of(columns, levels), s.rule.kind, g), g);
  if (s.rule.kind == score_kind::pred_loglik)
    return class_result_of(run_ges(incomplete_of(columns, levels),
                                   incomplete_of(optional_element(settings, "newdata"), levels), g), g);
  const data_codes codes = codes_of(columns, levels, R_NilValue, g.threads);
  const std::vector<std::string> node_names = string_vector(names);
  const table_scorer scorer(s.rule, codes.N());
  return class_result_of(run_ges(codes, scorer, node_names, g), g);
  END_RCPP
}
