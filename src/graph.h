// Questions about a structure's graph, asked of its cells: cell (i, j) is
// set for an arc i -> j, and both (i, j) and (j, i) for an undirected pair
// of a class. A directed arc is a set cell whose mirror is not. Nodes are
// 0-based; every list a function returns is sorted. Never touches R.
#ifndef TARNWICK_GRAPH_H
#define TARNWICK_GRAPH_H

#include <array>
#include <cstddef>
#include <vector>

namespace tarnwick {

class cell_graph {
 public:
  // The m cells (from[k], to[k]) among n nodes; repeats count once, a
  // node's cell to itself is refused.
  cell_graph(int n, const int* from, const int* to, std::size_t m);

  int size() const noexcept { return n_; }
  bool cell(int i, int j) const;
  bool directed(int i, int j) const { return cell(i, j) && !cell(j, i); }
  bool joined(int i, int j) const { return cell(i, j) || cell(j, i); }
  bool has_undirected() const noexcept { return undirected_; }

  std::vector<int> parents(int v) const;     // i -> v, directed
  std::vector<int> children(int v) const;    // v -> j, directed
  std::vector<int> neighbours(int v) const;  // joined to v in any way
  // The neighbours and the other parents of v's children.
  std::vector<int> markov_blanket(int v) const;
  // Nodes a directed path reaches from v (forward) or that reach v; v
  // itself only when a cycle returns to it.
  std::vector<int> reached(int v, bool forward) const;
  std::vector<int> roots() const;   // no directed parent
  std::vector<int> leaves() const;  // no directed child
  // Each x -> z <- y with x < y not joined, by z, then x, then y.
  std::vector<std::array<int, 3>> vstructures() const;
  // Whether `given` d-separates every node of `from` from every node of
  // `to` in the DAG of the directed cells (the moral graph of the
  // ancestors of the three sets, less `given`).
  bool d_separated(const std::vector<int>& from, const std::vector<int>& to,
                   const std::vector<int>& given) const;
  // A shortest directed path from -> ... -> to (both ends included),
  // empty when there is none.
  std::vector<int> directed_path(int from, int to) const;

 private:
  // Row v of the cells from v (out) and to v (in), each sorted: compressed
  // rows, so that building a graph of n nodes allocates a few arrays only.
  struct row {
    const int* first;
    const int* last;
    const int* begin() const noexcept { return first; }
    const int* end() const noexcept { return last; }
    std::size_t size() const noexcept { return static_cast<std::size_t>(last - first); }
  };
  row out(int v) const noexcept { return {out_.data() + out_start_[v], out_.data() + out_end_[v]}; }
  row in(int v) const noexcept { return {in_.data() + in_start_[v], in_.data() + in_start_[v + 1]}; }

  int n_;
  bool undirected_ = false;
  std::vector<std::size_t> out_start_, out_end_, in_start_;
  std::vector<int> out_, in_;
};

}  // namespace tarnwick

#endif
