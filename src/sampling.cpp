#include "sampling.h"

#include "pool.h"

#include <algorithm>
#include <thread>

using namespace tarnwick;

// Records drawn from a network. `order`: a topological order (0-based);
// `parents`: list of 0-based integer vectors; `levels`: level counts;
// `tables`: list of probability vectors (levels x configurations); `n`:
// records; `seed`: a number that seeds the stream; `names`: a list of
// level names per node. Returns a list of factors, one per node.
extern "C" SEXP tarnwick_sample(SEXP order, SEXP parents, SEXP levels, SEXP tables, SEXP n,
                                SEXP seed, SEXP names) {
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
    for (R_xlen_t c = 0; c < q; ++c) {
      double* row = s.cumulative.data() + c * s.levels;
      for (int k = 1; k < s.levels; ++k) row[k] += row[k - 1];
      row[s.levels - 1] = 1.0;
    }
  }
  std::vector<int> ord(INTEGER(order), INTEGER(order) + nodes);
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
  const std::uint64_t base = static_cast<std::uint64_t>(Rf_asReal(seed));
  const R_xlen_t blocks = (N + sample_block - 1) / sample_block;
  const int workers = static_cast<int>(std::min<R_xlen_t>(
      std::max(1u, std::thread::hardware_concurrency()), std::max<R_xlen_t>(1, blocks / 16)));
  on_threads(workers, [&](int w, int k) {
    for (R_xlen_t b = w; b < blocks; b += k) {
      uniform_stream u(base + 0x9E3779B97F4A7C15ULL * static_cast<std::uint64_t>(b + 1));
      sample_block_records(net, ord, b * sample_block, std::min(N, (b + 1) * sample_block),
                           columns, u);
    }
  });
  for (int v = 0; v < nodes; ++v) {
    Rcpp::RObject col(VECTOR_ELT(out, v));
    col.attr("levels") = VECTOR_ELT(names, v);
    col.attr("class") = "factor";
  }
  return out;
  END_RCPP
}
