/*
 * Stores a directed graph as sorted adjacency rows, one set by tail and one by head, and answers
 * structural queries on them. The constructor validates the arcs and fills both sets, and the
 * queries then only read them. An undirected edge is held as two opposite cells, so parents and
 * children leave out a neighbour whose reverse cell is also present. The walks over ancestors,
 * descendants and paths go through those two filters, while d_separated reads the raw rows.
 */
#include "graph.h"

#include "core.h"

#include <algorithm>

namespace tarnwick {

namespace {
// Needs an ascending row, since it is a binary search; the constructor's fill order provides that.
template <class Row>
bool holds(const Row& sorted, int v) {
  return std::binary_search(sorted.begin(), sorted.end(), v);
}
void sort_unique(std::vector<int>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}
}  // namespace

cell_graph::cell_graph(int n, const int* from, const int* to, std::size_t m) : n_(n) {
  if (n < 0) throw invalid_argument("a graph needs a number of nodes");
  const std::size_t size = static_cast<std::size_t>(n);
  // Cells by their head first, then read head by head into the rows of
  // their tails, which so come out sorted; repeats are dropped there.
  std::vector<std::size_t> head_start(size + 1, 0);
  for (std::size_t k = 0; k < m; ++k) {
    const int i = from[k], j = to[k];
    if (i < 0 || i >= n || j < 0 || j >= n) throw invalid_argument("an arc outside the graph");
    if (i == j) throw invalid_argument("an arc from a node to itself");
    // Counting one place ahead lets the running sum turn counts into row starts. With arcs 0 to 2
    // and 1 to 2 among three nodes, head_start becomes 0, 0, 0, 2, so head 2 owns slots 0 and 1 of
    // tails.
    ++head_start[j + 1];
  }
  for (std::size_t v = 0; v < size; ++v) head_start[v + 1] += head_start[v];
  std::vector<int> tails(m);
  {
    std::vector<std::size_t> fill(head_start.begin(), head_start.end() - 1);
    for (std::size_t k = 0; k < m; ++k) tails[fill[to[k]]++] = from[k];
  }
  out_start_.assign(size + 1, 0);
  for (std::size_t k = 0; k < m; ++k) ++out_start_[from[k] + 1];
  for (std::size_t v = 0; v < size; ++v) out_start_[v + 1] += out_start_[v];
  // Row ends are kept apart from the next row's start because dropped repeats leave gaps. Arcs 0
  // to 1, 0 to 1 and 0 to 2 reserve three slots for node 0, but its row ends after two.
  out_end_.assign(out_start_.begin(), out_start_.end() - 1);
  out_.resize(m);
  for (int j = 0; j < n; ++j)
    for (std::size_t k = head_start[j]; k < head_start[j + 1]; ++k) {
      const int i = tails[k];
      std::size_t& end = out_end_[i];
      // Heads arrive in ascending order, so a repeat can only equal the last entry written to the
      // row.
      if (end > out_start_[i] && out_[end - 1] == j) continue;
      out_[end++] = j;
    }
  // The incoming rows are counted from the deduplicated outgoing ones, so they have no gaps.
  // Visiting tails in ascending order leaves them sorted too.
  in_start_.assign(size + 1, 0);
  for (int i = 0; i < n; ++i)
    for (int j : out(i)) ++in_start_[j + 1];
  for (std::size_t v = 0; v < size; ++v) in_start_[v + 1] += in_start_[v];
  in_.resize(in_start_[size]);
  std::vector<std::size_t> fill(in_start_.begin(), in_start_.end() - 1);
  for (int i = 0; i < n; ++i)
    for (int j : out(i)) {
      in_[fill[j]++] = i;
      // Testing only j < i looks up each opposite pair once, from its larger end.
      if (j < i && holds(out(j), i)) undirected_ = true;
    }
}

bool cell_graph::cell(int i, int j) const { return holds(out(i), j); }

std::vector<int> cell_graph::parents(int v) const {
  std::vector<int> out_list;
  for (int i : in(v)) if (!cell(v, i)) out_list.push_back(i);
  return out_list;
}

std::vector<int> cell_graph::children(int v) const {
  std::vector<int> out_list;
  for (int j : out(v)) if (!cell(j, v)) out_list.push_back(j);
  return out_list;
}

std::vector<int> cell_graph::neighbours(int v) const {
  std::vector<int> all(out(v).begin(), out(v).end());
  all.insert(all.end(), in(v).begin(), in(v).end());
  sort_unique(all);
  return all;
}

std::vector<int> cell_graph::markov_blanket(int v) const {
  std::vector<int> all = neighbours(v);
  for (int c : children(v))
    for (int p : parents(c)) all.push_back(p);
  sort_unique(all);
  // v is a parent of each of its own children, so the loop above adds it.
  all.erase(std::remove(all.begin(), all.end(), v), all.end());
  return all;
}

// The start is not marked as seen, so v appears in the result only when a directed cycle leads
// back to it.
std::vector<int> cell_graph::reached(int v, bool forward) const {
  std::vector<char> seen(static_cast<std::size_t>(n_), 0);
  std::vector<int> stack{v}, found;
  while (!stack.empty()) {
    const int u = stack.back();
    stack.pop_back();
    for (int w : forward ? children(u) : parents(u))
      if (!seen[w]) {
        seen[w] = 1;
        found.push_back(w);
        stack.push_back(w);
      }
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<int> cell_graph::roots() const {
  std::vector<int> found;
  for (int v = 0; v < n_; ++v)
    if (std::none_of(in(v).begin(), in(v).end(), [&](int i) { return !cell(v, i); })) found.push_back(v);
  return found;
}

std::vector<int> cell_graph::leaves() const {
  std::vector<int> found;
  for (int v = 0; v < n_; ++v)
    if (std::none_of(out(v).begin(), out(v).end(), [&](int j) { return !cell(j, v); })) found.push_back(v);
  return found;
}

std::vector<std::array<int, 3>> cell_graph::vstructures() const {
  std::vector<std::array<int, 3>> found;
  for (int z = 0; z < n_; ++z) {
    const std::vector<int> pa = parents(z);
    // Parents come in ascending order, so each triple has its smaller parent first and each pair
    // is listed once.
    for (std::size_t a = 0; a < pa.size(); ++a)
      for (std::size_t b = a + 1; b < pa.size(); ++b)
        if (!joined(pa[a], pa[b])) found.push_back({pa[a], z, pa[b]});
  }
  return found;
}

bool cell_graph::d_separated(const std::vector<int>& from, const std::vector<int>& to,
                             const std::vector<int>& given) const {
  // Flags per node: in the ancestral set of the three sets, given, reached
  // in the moral graph, and a target.
  enum : char { kept = 1, blocked = 2, seen = 4, target = 8 };
  std::vector<char> flag(static_cast<std::size_t>(n_), 0);
  std::vector<int> stack;
  // The ancestral set, by parents only, so that the work grows with that
  // set rather than with the graph.
  for (const std::vector<int>* set : {&from, &to, &given})
    for (int v : *set)
      if (!(flag[v] & kept)) {
        flag[v] |= kept;
        stack.push_back(v);
      }
  while (!stack.empty()) {
    const int u = stack.back();
    stack.pop_back();
    for (int p : in(u))
      if (!(flag[p] & kept)) {
        flag[p] |= kept;
        stack.push_back(p);
      }
  }
  for (int v : given) flag[v] |= blocked;
  for (int v : to) flag[v] |= target;
  // The moral graph of the ancestral set, less the given nodes, walked
  // without being built: u's edges go to its parents, its children in the
  // set, and their other parents (a child in `given` still weds them).
  auto visit = [&](int w) {
    // Given nodes are never entered, even when they are also in `from`.
    if (flag[w] & (blocked | seen)) return;
    flag[w] |= seen;
    stack.push_back(w);
  };
  for (int v : from) visit(v);
  while (!stack.empty()) {
    const int u = stack.back();
    stack.pop_back();
    if (flag[u] & target) return false;
    for (int p : in(u)) visit(p);
    for (int c : out(u)) {
      // A child outside the ancestral set must not link its parents. For 0 to 2 and 1 to 2 with
      // nothing given, 2 is skipped and 0 and 1 are separated; given 2, it is kept and 1 is
      // reached through it.
      if (!(flag[c] & kept)) continue;
      visit(c);
      for (int p : in(c)) visit(p);
    }
  }
  return true;
}

// Breadth first, so the path has the fewest arcs; an empty result means there is none. With from
// equal to to, it looks for a cycle, not a path of one node.
std::vector<int> cell_graph::directed_path(int from, int to) const {
  std::vector<int> previous(static_cast<std::size_t>(n_), -1), queue{from};
  std::vector<char> seen(static_cast<std::size_t>(n_), 0);
  seen[from] = 1;
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const int u = queue[head];
    for (int w : children(u)) {
      if (w == to) {
        std::vector<int> path{to};
        // Only `from` keeps -1 as its predecessor, which ends the walk back.
        for (int v = u; v != -1; v = previous[v]) path.push_back(v);
        std::reverse(path.begin(), path.end());
        return path;
      }
      if (!seen[w]) {
        seen[w] = 1;
        previous[w] = u;
        queue.push_back(w);
      }
    }
  }
  return {};
}

}  // namespace tarnwick
