#include "sampling.h"

#include <R_ext/Random.h>

using namespace tarnwick;

// Records drawn from a network. `order`: a topological order (0-based);
// `parents`: list of 0-based integer vectors; `levels`: level counts;
// `tables`: list of probability vectors (levels x configurations); `n`:
// records. Uses R's random number stream. Returns a list of integer code
// vectors (1-based), one per node.
extern "C" SEXP tarnwick_sample(SEXP order, SEXP parents, SEXP levels, SEXP tables, SEXP n) {
  BEGIN_RCPP
  const int nodes = static_cast<int>(Rf_xlength(levels));
  const R_xlen_t N = static_cast<R_xlen_t>(Rf_asReal(n));
  if (TYPEOF(order) != INTSXP || TYPEOF(levels) != INTSXP || TYPEOF(parents) != VECSXP ||
      TYPEOF(tables) != VECSXP || Rf_xlength(parents) != nodes || Rf_xlength(tables) != nodes ||
      Rf_xlength(order) != nodes || N < 0)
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
    for (R_xlen_t c = 0; c < q; ++c) {
      double* row = s.cumulative.data() + c * s.levels;
      for (int k = 1; k < s.levels; ++k) row[k] += row[k - 1];
      row[s.levels - 1] = 1.0;
    }
  }
  std::vector<int> ord(INTEGER(order), INTEGER(order) + nodes);
  Rcpp::List out(nodes);
  std::vector<int*> columns(nodes);
  for (int v = 0; v < nodes; ++v) {
    Rcpp::IntegerVector col(Rcpp::no_init(N));
    columns[v] = col.begin();
    out[v] = col;
  }
  auto get = []() {
    GetRNGstate();
    return R_NilValue;
  };
  r_call(get);
  sample_records(net, ord, N, columns, []() { return unif_rand(); });
  auto put = []() {
    PutRNGstate();
    return R_NilValue;
  };
  r_call(put);
  for (int v = 0; v < nodes; ++v)
    for (R_xlen_t i = 0; i < N; ++i) ++columns[v][i];
  return out;
  END_RCPP
}
