// The entry points of fitted discrete networks: fitting tables, drawing
// records, exact and weighted queries and exact imputation, each on the
// network's tables as plain vectors.
#include "r_model.h"

#include "inference.h"
#include "r_args.h"
#include "sampling.h"

#include <algorithm>
#include <string>

using namespace tarnwick;

namespace {

// How a message names node v (0-based).
std::string node_text(R_xlen_t v) { return "node " + std::to_string(v + 1); }

// The largest table of counts handed to R: 2 GB of doubles.
constexpr double max_table_cells = 268435456.0;

// The network of R vectors: `levels` (integer level counts), `parents`
// (every node's 1-based parents in table order, one after another) and
// `sizes` (how many parents each node has), `cpt` (a list of double
// vectors, each node's table as family_counts lays counts out). Each
// distribution of a table is scaled to sum to 1.
discrete_network network_of(SEXP levels, SEXP parents, SEXP sizes, SEXP cpt) {
  const R_xlen_t n = Rf_xlength(levels);
  if (TYPEOF(levels) != INTSXP || TYPEOF(parents) != INTSXP || TYPEOF(sizes) != INTSXP ||
      TYPEOF(cpt) != VECSXP || Rf_xlength(sizes) != n || Rf_xlength(cpt) != n)
    throw invalid_argument("the network needs integer `levels`, `parents` and `sizes` and a table per node");
  discrete_network net;
  net.levels.assign(INTEGER(levels), INTEGER(levels) + n);
  net.parents.resize(n);
  net.cpt.resize(n);
  const int* next = INTEGER(parents);
  const int* end = next + Rf_xlength(parents);
  for (R_xlen_t v = 0; v < n; ++v) {
    const int k = INTEGER(sizes)[v];
    SEXP t = VECTOR_ELT(cpt, v);
    if (k < 0 || end - next < k) throw invalid_argument("the parent counts exceed the parents given");
    if (TYPEOF(t) != REALSXP) throw invalid_argument(node_text(v) + " has a table that is not numeric");
    if (net.levels[v] < 1) throw invalid_argument(node_text(v) + " has no levels");
    net.parents[v].assign(next, next + k);
    next += k;
    double cells = net.levels[v];
    for (int& x : net.parents[v]) {
      if (x == NA_INTEGER || x < 1 || x > n || x - 1 == v)
        throw invalid_argument(node_text(v) + " has a parent outside the network");
      --x;
      cells *= net.levels[x];
    }
    if (static_cast<double>(Rf_xlength(t)) != cells)
      throw invalid_argument(node_text(v) + " has a table of the wrong size for its levels and parents");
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
    throw invalid_argument("a query needs integer targets and an integer evidence per node");
  const std::vector<int> t(INTEGER(targets), INTEGER(targets) + Rf_xlength(targets));
  const int* e = INTEGER(evidence);
  for (int v = 0; v < n; ++v)
    if (e[v] < -1 || e[v] >= net.levels[v]) throw invalid_argument("the evidence names a level outside its node's");
  std::vector<char> seen(n, 0);
  for (int v : t) {
    if (v < 0 || v >= n) throw invalid_argument("a target outside the network");
    if (seen[v]) throw invalid_argument("a target named twice");
    if (e[v] >= 0) throw invalid_argument("a target that is observed");
    seen[v] = 1;
  }
  return t;
}

}  // namespace

// The least-squares regression of each numeric column of `columns` on its
// `parents` (a list of 0-based integer vectors, in coefficient order),
// from one pass of cross-products; `names` names the columns. Returns
// list(coefficients: named "(Intercept)" and by the parents, sd,
// collinear: the 1-based first node whose parents are collinear, 0 for
// none).
extern "C" SEXP tarnwick_fit_gaussian(SEXP columns, SEXP parents, SEXP names) {
  BEGIN_RCPP
  const gaussian_data data = numeric_of(columns, R_NilValue);
  const int n = data.n();
  if (TYPEOF(parents) != VECSXP || Rf_xlength(parents) != n)
    throw invalid_argument("`parents` must be a list of one integer vector per column");
  if (TYPEOF(names) != STRSXP || Rf_xlength(names) != n)
    throw invalid_argument("`names` must name each column");
  Rcpp::List coefficients(n);
  Rcpp::NumericVector sd(n);
  int collinear = 0;
  for (int v = 0; v < n; ++v) {
    SEXP p = VECTOR_ELT(parents, v);
    if (TYPEOF(p) != INTSXP) throw invalid_argument("`parents` must be a list of one integer vector per column");
    const std::vector<int> pa(INTEGER(p), INTEGER(p) + Rf_xlength(p));
    for (int u : pa)
      if (u < 0 || u >= n || u == v) throw invalid_argument("a parent outside the data");
    const regression_fit fit = fit_regression(data, v, pa);
    if (fit.collinear) {
      collinear = v + 1;
      break;
    }
    Rcpp::NumericVector b(fit.coefficients.begin(), fit.coefficients.end());
    Rcpp::CharacterVector labels(b.size());
    labels[0] = "(Intercept)";
    for (std::size_t k = 0; k < pa.size(); ++k) labels[static_cast<R_xlen_t>(k) + 1] = STRING_ELT(names, pa[k]);
    b.attr("names") = labels;
    coefficients[v] = b;
    sd[v] = fit.sd;
  }
  return Rcpp::List::create(Rcpp::Named("coefficients") = coefficients, Rcpp::Named("sd") = sd,
                            Rcpp::Named("collinear") = collinear);
  END_RCPP
}

// The regressions of the numeric nodes `nodes` (0-based) of a conditional
// Gaussian network on their numeric parents, one per configuration of
// their discrete parents (the first varying fastest): `columns` holds
// factor codes (level count `levels`) and numeric columns (level count
// 0), `parents` each node's parents in order. Returns per node
// list(coefficients, sd, collinear) as tarnwick_fit_grouped() gives them.
extern "C" SEXP tarnwick_fit_mixed(SEXP columns, SEXP levels, SEXP nodes, SEXP parents) {
  BEGIN_RCPP
  const incomplete_mixed data = incomplete_mixed_of(columns, levels);
  const int n = static_cast<int>(data.levels.size());
  if (TYPEOF(nodes) != INTSXP || TYPEOF(parents) != VECSXP || Rf_xlength(parents) != Rf_xlength(nodes))
    throw invalid_argument("`nodes` and `parents` must have one entry per node");
  const R_xlen_t m = Rf_xlength(nodes);
  Rcpp::List out(m);
  std::vector<int> config(static_cast<std::size_t>(data.N));
  for (R_xlen_t k = 0; k < m; ++k) {
    const int v = INTEGER(nodes)[k];
    SEXP p = VECTOR_ELT(parents, k);
    if (v < 0 || v >= n || data.discrete(v) || TYPEOF(p) != INTSXP)
      throw invalid_argument("`nodes` must be numeric columns, each with integer parents");
    std::vector<const double*> x;
    std::fill(config.begin(), config.end(), 0);
    double configs = 1;
    for (R_xlen_t j = 0; j < Rf_xlength(p); ++j) {
      const int u = INTEGER(p)[j];
      if (u < 0 || u >= n || u == v) throw invalid_argument("a parent outside the data");
      if (!data.discrete(u)) {
        x.push_back(data.numbers[u]);
        continue;
      }
      const int step = static_cast<int>(configs);
      configs *= data.levels[u];
      if (configs > 268435456.0)
        throw invalid_argument("a numeric node has more than 2^28 configurations of its discrete parents");
      const int* codes = data.factors[u];
      for (xlen_t i = 0; i < data.N; ++i) config[static_cast<std::size_t>(i)] += (codes[i] - 1) * step;
    }
    const int K = static_cast<int>(configs);
    const std::vector<regression_fit> fits = fit_grouped(data.numbers[v], x, config.data(), K, data.N);
    const int width = static_cast<int>(x.size()) + 1;
    Rcpp::NumericMatrix b(K, width);
    Rcpp::NumericVector sd(K);
    int collinear = 0;
    for (int c = 0; c < K; ++c) {
      const regression_fit& f = fits[static_cast<std::size_t>(c)];
      if (f.collinear && collinear == 0) collinear = c + 1;
      const bool none = f.coefficients.empty();
      for (int j = 0; j < width; ++j) b(c, j) = none ? NA_REAL : f.coefficients[static_cast<std::size_t>(j)];
      sd[c] = none ? NA_REAL : f.sd;
    }
    out[k] = Rcpp::List::create(Rcpp::Named("coefficients") = b, Rcpp::Named("sd") = sd,
                                Rcpp::Named("collinear") = collinear);
  }
  return out;
  END_RCPP
}

// The conditional mean of a numeric node of a conditional Gaussian
// network in each record: `b` its coefficient matrix (a row per
// configuration of its discrete parents, the first varying fastest; the
// intercept, then one column per numeric parent), `factors` the discrete
// parents' 1-based codes (NA for missing) with `levels` levels each,
// `numbers` the numeric parents' values. NA where a parent is missing or
// the configuration has no regression.
extern "C" SEXP tarnwick_mixed_mean(SEXP b, SEXP factors, SEXP levels, SEXP numbers) {
  BEGIN_RCPP
  SEXP dim = Rf_getAttrib(b, R_DimSymbol);
  if (TYPEOF(b) != REALSXP || TYPEOF(dim) != INTSXP || Rf_xlength(dim) != 2)
    throw invalid_argument("`b` must be a numeric matrix");
  const R_xlen_t q = INTEGER(dim)[0], width = INTEGER(dim)[1];
  R_xlen_t N = -1;
  const std::vector<const int*> codes = columns_of<int>(factors, INTSXP, "a vector of level codes", N);
  R_xlen_t M = -1;
  const std::vector<const double*> x = columns_of<double>(numbers, REALSXP, "a numeric vector", M);
  if (codes.empty() && x.empty()) throw invalid_argument("a node without parents has no record to read");
  if (!codes.empty() && !x.empty() && M != N) throw invalid_argument("parents of different lengths");
  if (codes.empty()) N = M;
  if (static_cast<R_xlen_t>(x.size()) + 1 != width) throw invalid_argument("one coefficient per numeric parent");
  const std::vector<int> r = levels_of(levels, codes.size());
  double configs = 1;
  for (int k : r) configs *= k;
  if (configs != static_cast<double>(q)) throw invalid_argument("one row of `b` per configuration");
  const double* B = REAL(b);
  Rcpp::NumericVector out(N);
  for (R_xlen_t i = 0; i < N; ++i) {
    R_xlen_t c = 0, step = 1;
    bool seen = true;
    for (std::size_t k = 0; k < codes.size(); ++k) {
      const int code = codes[k][i];
      if (code == NA_INTEGER || code < 1 || code > r[k]) {
        seen = false;
        break;
      }
      c += (code - 1) * step;
      step *= r[k];
    }
    double mean = seen ? B[c] : NA_REAL;
    for (std::size_t j = 0; seen && j < x.size(); ++j) mean += B[c + static_cast<R_xlen_t>(j + 1) * q] * x[j][i];
    out[i] = mean;
  }
  return out;
  END_RCPP
}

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
    // Up to 2 GB: allocated through allocate(), so that a refusal unwinds
    // the counts first.
    Rcpp::RObject table = allocate(REALSXP, static_cast<R_xlen_t>(t.size()));
    std::copy(t.begin(), t.end(), REAL(table));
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
  const double records = Rf_asReal(n);
  const double stream = Rf_asReal(seed);
  const int workers = std::max(1, Rf_asInteger(threads));
  if (TYPEOF(order) != INTSXP || TYPEOF(levels) != INTSXP || TYPEOF(parents) != VECSXP ||
      TYPEOF(tables) != VECSXP || TYPEOF(names) != VECSXP || Rf_xlength(parents) != nodes ||
      Rf_xlength(tables) != nodes || Rf_xlength(order) != nodes || Rf_xlength(names) != nodes)
    throw invalid_argument("the network needs an order, parents, levels, a table and level names per node");
  // Beyond R's longest vector of bytes the result could not be allocated.
  if (!(records >= 0) || records * std::max(nodes, 1) * sizeof(int) > 4503599627370496.0)
    throw invalid_argument("too many records to draw");
  const R_xlen_t N = static_cast<R_xlen_t>(records);
  std::vector<sampled_node> net(nodes);
  for (int v = 0; v < nodes; ++v) {
    sampled_node& s = net[v];
    s.levels = INTEGER(levels)[v];
    SEXP p = VECTOR_ELT(parents, v);
    SEXP t = VECTOR_ELT(tables, v);
    if (TYPEOF(p) != INTSXP) throw invalid_argument(node_text(v) + " has parents that are not integers");
    if (TYPEOF(t) != REALSXP) throw invalid_argument(node_text(v) + " has a table that is not numeric");
    if (s.levels < 1) throw invalid_argument(node_text(v) + " has no levels");
    s.parents.assign(INTEGER(p), INTEGER(p) + Rf_xlength(p));
    R_xlen_t q = 1;
    for (int x : s.parents) {
      if (x < 0 || x >= nodes) throw invalid_argument(node_text(v) + " has a parent outside the network");
      q *= INTEGER(levels)[x];
    }
    if (Rf_xlength(t) != q * s.levels)
      throw invalid_argument(node_text(v) + " has a table of the wrong size for its levels and parents");
    s.cumulative.assign(REAL(t), REAL(t) + Rf_xlength(t));
    make_cumulative(s.cumulative, s.levels);
  }
  std::vector<int> ord(INTEGER(order), INTEGER(order) + nodes);
  for (int v : ord)
    if (v < 0 || v >= nodes) throw invalid_argument("the order names a node outside the network");
  {
    // R grows its vector heap by about a fifth per full collection, so a
    // result allocated column by column from a small heap runs several
    // full collections. Asking once for the whole size grows the heap in
    // one; the untouched block is then freed by a cheap young collection
    // when the first column is allocated.
    // Allocated through allocate(), so that a refusal unwinds `net`.
    const Rcpp::RObject reserve = allocate(RAWSXP, N * nodes * static_cast<R_xlen_t>(sizeof(int)));
  }
  Rcpp::List out(nodes);
  std::vector<int*> columns(nodes);
  for (int v = 0; v < nodes; ++v) {
    const Rcpp::RObject col = allocate(INTSXP, N);
    columns[v] = INTEGER(col);
    advise_huge_pages(columns[v], static_cast<std::size_t>(N) * sizeof(int));
    out[v] = col;
  }
  sample_records(net, ord, N, static_cast<std::uint64_t>(stream), columns, workers, check_interrupt);
  for (int v = 0; v < nodes; ++v) {
    Rcpp::RObject col(VECTOR_ELT(out, v));
    col.attr("levels") = VECTOR_ELT(names, v);
    col.attr("class") = "factor";
  }
  return out;
  END_RCPP
}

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
  const double cells = Rf_asReal(max_cells);
  const query_result r = exact_query(net, t, e, cells, check_interrupt);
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
  const double cells = Rf_asReal(max_cells);
  const int workers = std::max(1, Rf_asInteger(threads));
  impute_exact(net, x, N, 4096.0, cells, workers, check_interrupt);
  Rcpp::RObject out = allocate(INTSXP, static_cast<R_xlen_t>(x.size()));
  std::copy(x.begin(), x.end(), INTEGER(out));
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
  if (!(records >= 1) || records > 4503599627370496.0)
    throw invalid_argument("the number of weighted records must be from 1 to 2^52");
  const double stream = Rf_asReal(seed);
  const int workers = std::max(1, Rf_asInteger(threads));
  const weighted_result r = weighted_query(net, t, e, static_cast<R_xlen_t>(records),
                                           static_cast<std::uint64_t>(stream), workers,
                                           check_interrupt);
  return Rcpp::List::create(Rcpp::Named("joint") = r.joint, Rcpp::Named("se") = r.se,
                            Rcpp::Named("evidence") = r.evidence,
                            Rcpp::Named("effective") = r.effective);
  END_RCPP
}


// The posterior of a node of `r` levels in each record: `tables` are the
// tables it reads (arrays, first index fastest), `reads` for each the
// column of `codes` (1-based) behind each index, 0 for the node itself;
// `codes` are columns of 1-based level codes, each of `records`. Returns
// the records x r matrix, NaN in rows with a code missing or out of range, or
// of probability zero for every level.
extern "C" SEXP tarnwick_family_posterior(SEXP tables, SEXP reads, SEXP codes, SEXP r, SEXP records) {
  BEGIN_RCPP
  if (TYPEOF(tables) != VECSXP || TYPEOF(reads) != VECSXP || Rf_xlength(tables) != Rf_xlength(reads))
    throw invalid_argument("one list of reads per table");
  if (TYPEOF(r) != INTSXP || Rf_xlength(r) != 1 || INTEGER(r)[0] < 1)
    throw invalid_argument("`r` must be a number of levels");
  R_xlen_t N = 0;
  const std::vector<const int*> columns = columns_of<int>(codes, INTSXP, "a vector of level codes", N);
  std::vector<family_table> families(static_cast<std::size_t>(Rf_xlength(tables)));
  for (R_xlen_t f = 0; f < Rf_xlength(tables); ++f) {
    SEXP t = VECTOR_ELT(tables, f), at = VECTOR_ELT(reads, f);
    if (TYPEOF(t) != REALSXP || TYPEOF(at) != INTSXP) throw invalid_argument("a table must be numeric");
    SEXP dim = Rf_getAttrib(t, R_DimSymbol);
    family_table& fam = families[static_cast<std::size_t>(f)];
    if (dim == R_NilValue) fam.dims.push_back(static_cast<int>(Rf_xlength(t)));
    else fam.dims.assign(INTEGER(dim), INTEGER(dim) + Rf_xlength(dim));
    double cells = 1;
    for (int d : fam.dims) cells *= d;
    if (cells != static_cast<double>(Rf_xlength(t)) || Rf_xlength(at) != static_cast<R_xlen_t>(fam.dims.size()))
      throw invalid_argument("a table's dimensions and reads disagree");
    fam.cells = REAL(t);
    for (R_xlen_t k = 0; k < Rf_xlength(at); ++k) {
      const int c = INTEGER(at)[k];
      if (c < 0 || c > static_cast<int>(columns.size())) throw invalid_argument("a read outside the columns");
      fam.columns.push_back(c == 0 ? nullptr : columns[static_cast<std::size_t>(c - 1)]);
    }
  }
  if (TYPEOF(records) != INTSXP || Rf_xlength(records) != 1 || INTEGER(records)[0] < 0 ||
      (!columns.empty() && N != INTEGER(records)[0]))
    throw invalid_argument("`records` must be the length of the columns");
  N = INTEGER(records)[0];
  Rcpp::NumericMatrix post(static_cast<int>(N), INTEGER(r)[0]);
  family_posterior(families, INTEGER(r)[0], N, post.begin());
  return post;
  END_RCPP
}
