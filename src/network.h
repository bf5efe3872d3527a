// The network a search walks: n nodes, the arcs between them, each node's
// parents, and which node reaches which by a directed path, kept exact
// through every change; plus a hash of the arc set for tabu lists. An arc
// f -> t makes f a parent of t. Never touches R.
#ifndef TARNWICK_NETWORK_H
#define TARNWICK_NETWORK_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tarnwick {

// Row f of a relation among the nodes (the arcs from f, or the pairs
// joined to f), for membership: a row of flags on dense networks, else
// f's sorted list.
class pair_row {
 public:
  pair_row(const char* flags, const std::vector<int>* list) noexcept : flags_(flags), list_(list) {}
  bool operator[](int t) const noexcept {
    return flags_ ? flags_[t] != 0 : std::binary_search(list_->begin(), list_->end(), t);
  }

 private:
  const char* flags_;
  const std::vector<int>* list_;
};

class network_state {
 public:
  // Networks of up to this many nodes keep n x n rows of flags for the
  // arcs and the joined pairs (fast scans of whole rows); larger ones keep
  // each node's sorted lists alone.
  static constexpr int dense_nodes = 5000;
  explicit network_state(int n);

  // Sets the arcs to those of `parents` (the parents of each node, in any
  // order); throws invalid_argument ("the structure has a cycle").
  void reset(const std::vector<std::vector<int>>& parents);
  // Each change must keep the network acyclic: an addition f -> t needs
  // the pair unjoined and t not reaching f; a reversal of f -> t needs no
  // other path from f to t.
  void add(int f, int t);
  void remove(int f, int t);
  void reverse(int f, int t);

  int n() const noexcept { return n_; }
  std::size_t cell(int f, int t) const noexcept { return static_cast<std::size_t>(f) * n_ + t; }
  bool has_arc(int f, int t) const noexcept {
    return dense_ ? arc_[cell(f, t)] != 0
                  : std::binary_search(children_[f].begin(), children_[f].end(), t);
  }
  // Row f of the arcs: [t] is true for an arc f -> t.
  pair_row arcs_from(int f) const noexcept {
    return pair_row(dense_ ? &arc_[cell(f, 0)] : nullptr, &children_[f]);
  }
  // Row f of the joined pairs: [t] is true for an arc f -> t or t -> f.
  pair_row joined(int f) const noexcept {
    return pair_row(dense_ ? &joined_[cell(f, 0)] : nullptr, &adjacent_[f]);
  }
  // Whether a directed path leads from `from` to `to` (never from a node
  // to itself). Dense networks read a bit; larger ones search the paths
  // from `from` among the nodes before `to` in a topological order kept
  // through the changes (one caller at a time: the search's scratch is
  // the state's own).
  bool reaches(int from, int to) const noexcept {
    if (!dense_) return path_within(from, to, -1);
    return (reach_[static_cast<std::size_t>(from) * words_ + (to >> 6)] >> (to & 63)) & 1;
  }
  // A directed path f ~> t other than the arc f -> t itself.
  bool other_path(int f, int t) const noexcept {
    if (!dense_) return path_within(f, t, t);
    for (int c : children_[f])
      if (c != t && reaches(c, t)) return true;
    return false;
  }
  // Calls visit(x) for every node a directed path reaches from b.
  template <class Visit>
  void each_reached(int b, Visit visit) const {
    if (dense_) {
      for (int x = 0; x < n_; ++x)
        if (reaches(b, x)) visit(x);
      return;
    }
    const unsigned stamp = next_stamp();
    stack_.assign(1, b);
    while (!stack_.empty()) {
      const int v = stack_.back();
      stack_.pop_back();
      for (int c : children_[v])
        if (seen_[c] != stamp) {
          seen_[c] = stamp;
          visit(c);
          stack_.push_back(c);
        }
    }
  }
  // Parents of v, sorted.
  const std::vector<int>& parents(int v) const noexcept { return parents_[v]; }
  const std::vector<std::vector<int>>& parents() const noexcept { return parents_; }
  // The arcs (from, to), sorted by from node and then to node.
  const std::vector<std::pair<int, int>>& arcs() const noexcept { return arcs_; }
  // An order-free hash of the arc set: the xor of toggle(cell) over its arcs.
  std::uint64_t hash() const noexcept { return hash_; }
  static std::uint64_t toggle(std::size_t cell) noexcept {
    std::uint64_t x = (static_cast<std::uint64_t>(cell) + 1) * 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
  }

 private:
  // Sparse networks: a path from -> ... -> to, the arc from -> `skip`
  // left out (none for -1), searched among the nodes placed up to `to`.
  bool path_within(int from, int to, int skip) const noexcept;
  unsigned next_stamp() const noexcept;
  // Sparse networks: the topological order after an arc f -> t, moving
  // only the nodes placed between t and f (Pearce and Kelly, 2006).
  void place_after(int f, int t);
  void add_reach(int f, int t);
  void refresh_reach_above(int f);
  // order_ becomes a topological order (throws on a cycle).
  void topological_order();
  void rebuild_reach();
  void link(int f, int t);
  void unlink(int f, int t);

  const int n_, words_;
  const bool dense_;
  std::vector<char> arc_;     // dense only
  std::vector<char> joined_;  // dense only: arc_ or its transpose, so a row scan reads rows only
  std::vector<std::vector<int>> parents_, children_, adjacent_;  // each sorted
  std::vector<std::pair<int, int>> arcs_;
  std::vector<std::uint64_t> reach_;  // dense: n rows of words_ words, bit t of row u for u ~> t
  // Sparse: each node's place in a topological order; the scratch of the path searches (stamps, a stack that
  // never grows past n, so a search allocates nothing).
  std::vector<int> place_;
  mutable std::vector<unsigned> seen_;
  mutable unsigned stamp_ = 0;
  mutable std::vector<int> stack_;
  std::vector<int> forward_, backward_, places_;  // place_after() scratch
  std::vector<int> first_, indegree_, order_;  // topological_order() scratch
  std::vector<char> above_;                     // refresh_reach_above() scratch
  std::uint64_t hash_ = 0;
};

// A list of arcs f -> t over n nodes (the arcs a search or a learner may
// not add, or must keep), for membership: through an n x n mask on up to
// network_state::dense_nodes nodes, else through each node's sorted row,
// so that a list on wide data costs what it holds. `both_ways` holds each
// listed pair in both directions. Arcs outside [0, n) throw.
class arc_set {
 public:
  arc_set() = default;
  arc_set(int n, std::vector<std::pair<int, int>> arcs, bool both_ways = false);

  bool empty() const noexcept { return arcs_.empty(); }
  std::size_t size() const noexcept { return arcs_.size(); }
  bool has(int f, int t) const noexcept {
    if (arcs_.empty()) return false;
    if (!mask_.empty()) return mask_[static_cast<std::size_t>(f) * n_ + t] != 0;
    const auto b = arcs_.begin() + static_cast<std::ptrdiff_t>(row_[f]);
    const auto e = arcs_.begin() + static_cast<std::ptrdiff_t>(row_[f + 1]);
    return std::binary_search(b, e, std::make_pair(f, t));
  }
  // The arcs, sorted by f and then t, each once.
  const std::vector<std::pair<int, int>>& arcs() const noexcept { return arcs_; }

 private:
  int n_ = 0;
  std::vector<std::pair<int, int>> arcs_;
  std::vector<char> mask_;
  std::vector<std::size_t> row_;  // arcs from f: [row_[f], row_[f + 1])
};

}  // namespace tarnwick

#endif
