#include "network.h"

#include "core.h"

#include <algorithm>

namespace tarnwick {

namespace {

template <class T>
void insert_sorted(std::vector<T>& p, const T& x) {
  p.insert(std::lower_bound(p.begin(), p.end(), x), x);
}
template <class T>
void erase_sorted(std::vector<T>& p, const T& x) {
  p.erase(std::lower_bound(p.begin(), p.end(), x));
}

}  // namespace

arc_set::arc_set(int n, std::vector<std::pair<int, int>> arcs, bool both_ways) : n_(n) {
  const std::size_t k = arcs.size();
  for (std::size_t i = 0; i < k; ++i) {
    const auto ft = arcs[i];
    if (ft.first < 0 || ft.first >= n || ft.second < 0 || ft.second >= n)
      throw invalid_argument("an arc names a node outside the data");
    if (both_ways) arcs.emplace_back(ft.second, ft.first);
  }
  std::sort(arcs.begin(), arcs.end());
  arcs.erase(std::unique(arcs.begin(), arcs.end()), arcs.end());
  arcs_ = std::move(arcs);
  if (arcs_.empty()) return;
  if (n <= network_state::dense_nodes) {
    mask_.assign(static_cast<std::size_t>(n) * n, 0);
    for (const auto& ft : arcs_) mask_[static_cast<std::size_t>(ft.first) * n + ft.second] = 1;
  } else {
    row_.assign(static_cast<std::size_t>(n) + 1, 0);
    for (const auto& ft : arcs_) row_[ft.first + 1] += 1;
    for (int f = 0; f < n; ++f) row_[f + 1] += row_[f];
  }
}

network_state::network_state(int n)
    : n_(n),
      words_((n + 63) / 64),
      dense_(n <= dense_nodes),
      arc_(dense_ ? static_cast<std::size_t>(n) * n : 0, 0),
      joined_(dense_ ? static_cast<std::size_t>(n) * n : 0, 0),
      parents_(n),
      children_(n),
      adjacent_(n),
      reach_(dense_ ? static_cast<std::size_t>(n) * ((n + 63) / 64) : 0, 0),
      seen_(dense_ ? 0 : static_cast<std::size_t>(n), 0) {
  if (dense_) return;
  place_.resize(static_cast<std::size_t>(n));
  for (int v = 0; v < n; ++v) place_[v] = v;
  stack_.reserve(static_cast<std::size_t>(n) + 1);
}

unsigned network_state::next_stamp() const noexcept {
  if (++stamp_ == 0) {
    std::fill(seen_.begin(), seen_.end(), 0);
    stamp_ = 1;
  }
  return stamp_;
}

// Every node on a path from `from` to `to` is placed before `to`, so the
// search never leaves the places below it.
bool network_state::path_within(int from, int to, int skip) const noexcept {
  const int limit = place_[to];
  if (from == to || place_[from] >= limit) return false;
  const unsigned stamp = next_stamp();
  stack_.assign(1, from);
  while (!stack_.empty()) {
    const int v = stack_.back();
    stack_.pop_back();
    for (int c : children_[v]) {
      if (v == from && c == skip) continue;
      if (c == to) return true;
      if (place_[c] < limit && seen_[c] != stamp) {
        seen_[c] = stamp;
        stack_.push_back(c);
      }
    }
  }
  return false;
}

// With f placed after t, the nodes t reaches up to f's place and those
// reaching f down to t's place swap sides: the latter take the first of
// their joint places, in their old order, and the former the rest.
void network_state::place_after(int f, int t) {
  const int lo = place_[t], hi = place_[f];
  if (hi < lo) return;
  forward_.clear();
  backward_.clear();
  unsigned stamp = next_stamp();
  forward_.push_back(t);
  seen_[t] = stamp;
  for (std::size_t i = 0; i < forward_.size(); ++i)
    for (int c : children_[forward_[i]])
      if (place_[c] <= hi && seen_[c] != stamp) {
        seen_[c] = stamp;
        forward_.push_back(c);
      }
  stamp = next_stamp();
  backward_.push_back(f);
  seen_[f] = stamp;
  for (std::size_t i = 0; i < backward_.size(); ++i)
    for (int p : parents_[backward_[i]])
      if (place_[p] >= lo && seen_[p] != stamp) {
        seen_[p] = stamp;
        backward_.push_back(p);
      }
  auto by_place = [this](int a, int b) { return place_[a] < place_[b]; };
  std::sort(forward_.begin(), forward_.end(), by_place);
  std::sort(backward_.begin(), backward_.end(), by_place);
  places_.clear();
  for (int v : backward_) places_.push_back(place_[v]);
  for (int v : forward_) places_.push_back(place_[v]);
  std::sort(places_.begin(), places_.end());
  std::size_t k = 0;
  for (int v : backward_) place_[v] = places_[k++];
  for (int v : forward_) place_[v] = places_[k++];
}

// The arc f -> t into the flags and the children and adjacent lists (the
// parents and arcs lists are the callers').
void network_state::link(int f, int t) {
  if (dense_) {
    arc_[cell(f, t)] = 1;
    joined_[cell(f, t)] = joined_[cell(t, f)] = 1;
  }
  insert_sorted(children_[f], t);
  insert_sorted(adjacent_[f], t);
  insert_sorted(adjacent_[t], f);
}

void network_state::unlink(int f, int t) {
  if (dense_) {
    arc_[cell(f, t)] = 0;
    joined_[cell(f, t)] = joined_[cell(t, f)] = 0;
  }
  erase_sorted(children_[f], t);
  erase_sorted(adjacent_[f], t);
  erase_sorted(adjacent_[t], f);
}

void network_state::reset(const std::vector<std::vector<int>>& parents) {
  parents_ = parents;
  std::fill(arc_.begin(), arc_.end(), 0);
  std::fill(joined_.begin(), joined_.end(), 0);
  for (int v = 0; v < n_; ++v) {
    children_[v].clear();
    adjacent_[v].clear();
  }
  hash_ = 0;
  for (int t = 0; t < n_; ++t) {
    std::sort(parents_[t].begin(), parents_[t].end());
    for (int f : parents_[t]) {
      if (dense_) {
        arc_[cell(f, t)] = 1;
        joined_[cell(f, t)] = joined_[cell(t, f)] = 1;
      }
      children_[f].push_back(t);
      adjacent_[f].push_back(t);
      adjacent_[t].push_back(f);
      hash_ ^= toggle(cell(f, t));
    }
  }
  for (int v = 0; v < n_; ++v) {
    std::sort(children_[v].begin(), children_[v].end());
    std::sort(adjacent_[v].begin(), adjacent_[v].end());
  }
  arcs_.clear();
  for (int t = 0; t < n_; ++t)
    for (int f : parents_[t]) arcs_.emplace_back(f, t);
  std::sort(arcs_.begin(), arcs_.end());
  rebuild_reach();
}

void network_state::add(int f, int t) {
  link(f, t);
  insert_sorted(parents_[t], f);
  insert_sorted(arcs_, {f, t});
  hash_ ^= toggle(cell(f, t));
  add_reach(f, t);
}

void network_state::remove(int f, int t) {
  unlink(f, t);
  erase_sorted(parents_[t], f);
  erase_sorted(arcs_, {f, t});
  hash_ ^= toggle(cell(f, t));
  refresh_reach_above(f);
}

// The arc goes and its reverse comes: a removal, then an addition.
void network_state::reverse(int f, int t) {
  unlink(f, t);
  erase_sorted(parents_[t], f);
  erase_sorted(arcs_, {f, t});
  refresh_reach_above(f);
  link(t, f);
  insert_sorted(parents_[f], t);
  insert_sorted(arcs_, {t, f});
  add_reach(t, f);
  hash_ ^= toggle(cell(f, t)) ^ toggle(cell(t, f));
}

// Once an arc out of f has gone, only f and the nodes that reach f (which
// no path through that arc led to) can have lost paths: their rows are
// made again from their children's, children first (Kahn's order), and
// every other row stands.
void network_state::refresh_reach_above(int f) {
  if (!dense_) return;  // a removal keeps every topological order one
  std::vector<char>& above = above_;
  above.assign(static_cast<std::size_t>(n_), 0);
  above[f] = 1;
  for (int u = 0; u < n_; ++u)
    if (reaches(u, f)) above[u] = 1;
  topological_order();
  for (int i = n_ - 1; i >= 0; --i) {
    const int u = order_[i];
    if (!above[u]) continue;
    std::uint64_t* ru = &reach_[static_cast<std::size_t>(u) * words_];
    std::fill(ru, ru + words_, 0);
    for (int c : children_[u]) {
      const std::uint64_t* rc = &reach_[static_cast<std::size_t>(c) * words_];
      for (int w = 0; w < words_; ++w) ru[w] |= rc[w];
      ru[c >> 6] |= std::uint64_t{1} << (c & 63);
    }
  }
}

// An addition only adds paths: whatever reaches f (and f) now reaches t
// and all t reaches.
void network_state::add_reach(int f, int t) {
  if (!dense_) {
    place_after(f, t);
    return;
  }
  std::uint64_t* rt = &reach_[static_cast<std::size_t>(t) * words_];
  for (int u = 0; u < n_; ++u) {
    if (u != f && !reaches(u, f)) continue;
    std::uint64_t* ru = &reach_[static_cast<std::size_t>(u) * words_];
    for (int w = 0; w < words_; ++w) ru[w] |= rt[w];
    ru[t >> 6] |= std::uint64_t{1} << (t & 63);
  }
}

// Reachability from scratch, children before parents (Kahn's order).
// The children of u are the run of arcs_ that starts at first_[u], so
// this costs the arcs, not the n x n table.
void network_state::topological_order() {
  first_.assign(n_ + 1, 0);
  for (const auto& ft : arcs_) ++first_[ft.first + 1];
  for (int u = 0; u < n_; ++u) first_[u + 1] += first_[u];
  indegree_.resize(n_);
  order_.clear();
  for (int t = 0; t < n_; ++t) {
    indegree_[t] = static_cast<int>(parents_[t].size());
    if (indegree_[t] == 0) order_.push_back(t);
  }
  for (std::size_t i = 0; i < order_.size(); ++i) {
    const int u = order_[i];
    for (int a = first_[u]; a < first_[u + 1]; ++a) {
      const int c = arcs_[a].second;
      if (--indegree_[c] == 0) order_.push_back(c);
    }
  }
  if (static_cast<int>(order_.size()) != n_) throw invalid_argument("the structure has a cycle");
}

void network_state::rebuild_reach() {
  topological_order();
  if (!dense_) {
    for (int i = 0; i < n_; ++i) place_[order_[i]] = i;
    return;
  }
  std::fill(reach_.begin(), reach_.end(), 0);
  for (int i = n_ - 1; i >= 0; --i) {
    const int u = order_[i];
    std::uint64_t* ru = &reach_[static_cast<std::size_t>(u) * words_];
    for (int a = first_[u]; a < first_[u + 1]; ++a) {
      const int c = arcs_[a].second;
      const std::uint64_t* rc = &reach_[static_cast<std::size_t>(c) * words_];
      for (int w = 0; w < words_; ++w) ru[w] |= rc[w];
      ru[c >> 6] |= std::uint64_t{1} << (c & 63);
    }
  }
}

}  // namespace tarnwick
