// The entry points of graph questions: a structure's cells read from
// named lists, and the questions of graph.h asked of them.
#include "r_graph.h"

#include "graph.h"
#include "r_args.h"

#include <string>
#include <unordered_map>

using namespace tarnwick;

namespace {

// 1-based integers from 0-based nodes.
Rcpp::IntegerVector one_based(const std::vector<int>& v) {
  Rcpp::IntegerVector out(v.size());
  for (std::size_t k = 0; k < v.size(); ++k) out[k] = v[k] + 1;
  return out;
}

// 0-based nodes of n from the 1-based integer vector x.
std::vector<int> node_ids(SEXP x, int n) {
  if (TYPEOF(x) != INTSXP) throw invalid_argument("nodes must be given as integers");
  std::vector<int> out(INTEGER(x), INTEGER(x) + Rf_xlength(x));
  for (int& v : out) {
    if (v == NA_INTEGER || v < 1 || v > n) throw invalid_argument("a node outside the graph");
    --v;
  }
  return out;
}

}  // namespace

// The cells of a structure held as names: element i of the list `lists`
// names the nodes paired with nodes[i]. Returns list(owner, member), the
// 1-based positions in `nodes` of each pair, in list order; an unknown
// name is an error that gives it.
extern "C" SEXP tarnwick_name_cells(SEXP nodes, SEXP lists) {
  BEGIN_RCPP
  if (TYPEOF(nodes) != STRSXP || TYPEOF(lists) != VECSXP || Rf_xlength(lists) != Rf_xlength(nodes))
    throw invalid_argument("one list of names per node");
  const R_xlen_t n = Rf_xlength(nodes);
  // R keeps one copy of each string, so a name is first looked up by its
  // address, and by its text only when that fails (another encoding).
  std::unordered_map<SEXP, int> at;
  at.reserve(static_cast<std::size_t>(n) * 2);
  for (R_xlen_t i = 0; i < n; ++i) at.emplace(STRING_ELT(nodes, i), static_cast<int>(i) + 1);
  std::unordered_map<std::string, int> by_text;
  std::vector<int> owner, member;
  for (R_xlen_t i = 0; i < n; ++i) {
    SEXP names = VECTOR_ELT(lists, i);
    if (names == R_NilValue) continue;
    if (TYPEOF(names) != STRSXP) throw invalid_argument("each node's list must be names");
    for (R_xlen_t k = 0; k < Rf_xlength(names); ++k) {
      SEXP s = STRING_ELT(names, k);
      auto found = at.find(s);
      int m = found == at.end() ? 0 : found->second;
      if (m == 0 && s != NA_STRING) {
        if (by_text.empty())
          for (R_xlen_t j = 0; j < n; ++j)
            by_text.emplace(Rf_translateCharUTF8(STRING_ELT(nodes, j)), static_cast<int>(j) + 1);
        auto text = by_text.find(Rf_translateCharUTF8(s));
        if (text != by_text.end()) m = text->second;
      }
      if (m == 0)
        throw invalid_argument(std::string("unknown node: ") + (s == NA_STRING ? "NA" : CHAR(s)));
      owner.push_back(static_cast<int>(i) + 1);
      member.push_back(m);
    }
  }
  return Rcpp::List::create(Rcpp::Named("owner") = Rcpp::IntegerVector(owner.begin(), owner.end()),
                            Rcpp::Named("member") = Rcpp::IntegerVector(member.begin(), member.end()));
  END_RCPP
}

// One question of the graph of n nodes whose cells are from[k] -> to[k]
// (1-based integers). `query` names it; a, b and c are its nodes
// (1-based): "parents", "children", "neighbours", "markov_blanket",
// "ancestors", "descendants" (of a[0]), "roots", "leaves" (1-based
// nodes); "vstructures" (a k x 3 matrix x, z, y); "dsep" (whether c
// d-separates a from b; NA when the graph has an undirected pair);
// "path" (a shortest directed path from a[0] to b[0], empty for none);
// "undirected" (whether the graph has an undirected pair).
extern "C" SEXP tarnwick_graph(SEXP n, SEXP from, SEXP to, SEXP query, SEXP a, SEXP b, SEXP c) {
  BEGIN_RCPP
  if (TYPEOF(n) != INTSXP || Rf_xlength(n) != 1 || INTEGER(n)[0] < 0)
    throw invalid_argument("`n` must be a number of nodes");
  const int size = INTEGER(n)[0];
  const std::vector<int> f = node_ids(from, size), t = node_ids(to, size);
  if (f.size() != t.size()) throw invalid_argument("one `to` per `from`");
  const cell_graph g(size, f.data(), t.data(), f.size());
  const std::string q = string_vector(query).at(0);
  const std::vector<int> x = node_ids(a, size), y = node_ids(b, size), z = node_ids(c, size);
  auto one = [&]() {
    if (x.size() != 1) throw invalid_argument("the question is about one node");
    return x[0];
  };
  if (q == "parents") return one_based(g.parents(one()));
  if (q == "children") return one_based(g.children(one()));
  if (q == "neighbours") return one_based(g.neighbours(one()));
  if (q == "markov_blanket") return one_based(g.markov_blanket(one()));
  if (q == "ancestors") return one_based(g.reached(one(), false));
  if (q == "descendants") return one_based(g.reached(one(), true));
  if (q == "roots") return one_based(g.roots());
  if (q == "leaves") return one_based(g.leaves());
  if (q == "undirected") return Rcpp::wrap(g.has_undirected());
  if (q == "vstructures") {
    const auto v = g.vstructures();
    Rcpp::IntegerMatrix out(static_cast<int>(v.size()), 3);
    for (std::size_t k = 0; k < v.size(); ++k)
      for (int j = 0; j < 3; ++j) out(static_cast<int>(k), j) = v[k][j] + 1;
    return out;
  }
  if (q == "dsep") {
    if (g.has_undirected()) return Rcpp::LogicalVector::create(NA_LOGICAL);
    return Rcpp::wrap(g.d_separated(x, y, z));
  }
  if (q == "path") {
    if (y.size() != 1) throw invalid_argument("a path ends at one node");
    return one_based(g.directed_path(one(), y[0]));
  }
  throw invalid_argument("unknown question: " + q);
  END_RCPP
}
