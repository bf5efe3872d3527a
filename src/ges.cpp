#include "ges.h"

#include "pool.h"
#include "score_cache.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <set>

namespace tarnwick {

namespace {

bool has(const std::vector<int>& s, int x) { return std::binary_search(s.begin(), s.end(), x); }
void put(std::vector<int>& s, int x) {
  auto it = std::lower_bound(s.begin(), s.end(), x);
  if (it == s.end() || *it != x) s.insert(it, x);
}
void drop(std::vector<int>& s, int x) {
  auto it = std::lower_bound(s.begin(), s.end(), x);
  if (it != s.end() && *it == x) s.erase(it);
}
std::vector<int> both(const std::vector<int>& a, const std::vector<int>& b) {
  std::vector<int> out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}
std::vector<int> without(const std::vector<int>& a, const std::vector<int>& b) {
  std::vector<int> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}
std::vector<int> joined_sets(const std::vector<int>& a, const std::vector<int>& b) {
  std::vector<int> out;
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

}  // namespace

// --- the graph -------------------------------------------------------------

class_graph::class_graph(int n)
    : pa_(n), ch_(n), ne_(n), adj_(n), saved_at_(n, 0), seen_at_(n, 0) {}

void class_graph::save(int v) {
  if (!logging_ || saved_at_[v] == log_mark_) return;
  saved_at_[v] = log_mark_;
  log_.push_back(saved_lists{v, pa_[v], ch_[v], ne_[v], adj_[v]});
  logged_.push_back(v);
}

void class_graph::begin_log() {
  end_log();
  logging_ = true;
  ++log_mark_;
}

void class_graph::end_log() {
  logging_ = false;
  log_.clear();
  logged_.clear();
}

void class_graph::undo() {
  for (saved_lists& s : log_) {
    pa_[s.v].swap(s.pa);
    ch_[s.v].swap(s.ch);
    ne_[s.v].swap(s.ne);
    adj_[s.v].swap(s.adj);
  }
  end_log();
}

std::vector<int> class_graph::changed() const {
  std::vector<int> out;
  for (const saved_lists& s : log_)
    if (s.pa != pa_[s.v] || s.ne != ne_[s.v]) out.push_back(s.v);
  std::sort(out.begin(), out.end());
  return out;
}

void class_graph::copy_nodes(const class_graph& g, const std::vector<int>& nodes) {
  for (int v : nodes) {
    save(v);
    pa_[v] = g.pa_[v];
    ch_[v] = g.ch_[v];
    ne_[v] = g.ne_[v];
    adj_[v] = g.adj_[v];
  }
}

bool class_graph::joined(int a, int b) const noexcept { return has(adj_[a], b); }
bool class_graph::arc(int a, int b) const noexcept { return has(ch_[a], b); }
bool class_graph::edge(int a, int b) const noexcept { return has(ne_[a], b); }

void class_graph::add_arc(int a, int b) {
  save(a);
  save(b);
  put(ch_[a], b);
  put(pa_[b], a);
  put(adj_[a], b);
  put(adj_[b], a);
}

void class_graph::add_edge(int a, int b) {
  save(a);
  save(b);
  put(ne_[a], b);
  put(ne_[b], a);
  put(adj_[a], b);
  put(adj_[b], a);
}

void class_graph::remove(int a, int b) {
  save(a);
  save(b);
  drop(ch_[a], b);
  drop(pa_[b], a);
  drop(ch_[b], a);
  drop(pa_[a], b);
  drop(ne_[a], b);
  drop(ne_[b], a);
  drop(adj_[a], b);
  drop(adj_[b], a);
}

void class_graph::orient(int a, int b) {
  save(a);
  save(b);
  drop(ne_[a], b);
  drop(ne_[b], a);
  put(ch_[a], b);
  put(pa_[b], a);
}

void class_graph::unorient(int a, int b) {
  save(a);
  save(b);
  drop(ch_[a], b);
  drop(pa_[b], a);
  put(ne_[a], b);
  put(ne_[b], a);
}

bool class_graph::extension(std::vector<std::vector<int>>& out) const {
  const int n = this->n();
  out = pa_;
  // Nodes are taken off the graph as sinks; what is left is read through
  // `gone` and each node's count of children left, not copied.
  std::vector<char> gone(n, 0), queued(n, 1);
  std::vector<int> children(n), queue(n);
  for (int v = 0; v < n; ++v) children[v] = static_cast<int>(ch_[v].size());
  std::iota(queue.rbegin(), queue.rend(), 0);
  int left = n;
  while (!queue.empty()) {
    const int x = queue.back();
    queue.pop_back();
    queued[x] = 0;
    if (gone[x] || children[x] > 0) continue;
    // x can be a sink when each undirected neighbour left is joined to all
    // of x's other adjacent nodes left: pointing its edges into x then
    // makes no new v-structure. A node refused now is looked at again only
    // when a node next to it goes.
    bool ok = true;
    for (int y : ne_[x]) {
      if (gone[y]) continue;
      for (int z : adj_[x])
        if (z != y && !gone[z] && !joined(y, z)) {
          ok = false;
          break;
        }
      if (!ok) break;
    }
    if (!ok) continue;
    for (int y : ne_[x])
      if (!gone[y]) put(out[x], y);
    gone[x] = 1;
    --left;
    for (int z : pa_[x]) --children[z];
    for (int z : adj_[x]) {
      if (gone[z] || queued[z]) continue;
      queued[z] = 1;
      queue.push_back(z);
    }
  }
  return left == 0;
}

bool class_graph::complete() {
  std::vector<std::vector<int>> dag;
  if (!extension(dag)) return false;
  const int n = this->n();
  // The skeleton stays; the arcs and edges are laid again in place, so
  // that the lists keep their room.
  for (int v = 0; v < n; ++v) save(v);
  for (int v = 0; v < n; ++v) {
    pa_[v].clear();
    ch_[v].clear();
    ne_[v].clear();
  }
  for (int v = 0; v < n; ++v)
    for (int p : dag[v]) {
      bool collider = false;
      for (int q : dag[v])
        if (q != p && !joined(p, q)) {
          collider = true;
          break;
        }
      if (collider) {
        put(ch_[p], v);
        put(pa_[v], p);
      } else {
        put(ne_[p], v);
        put(ne_[v], p);
      }
    }
  close();
  return true;
}

// Whether a - b must be a -> b.
bool class_graph::compelled(int a, int b) const {
  for (int c : pa_[a])  // 1: c -> a - b, c and b apart
    if (!joined(c, b)) return true;
  for (int c : ch_[a])  // 2: a -> c -> b
    if (arc(c, b)) return true;
  const std::vector<int>& ne = ne_[a];  // 3: a - c -> b, a - d -> b, c and d apart
  for (std::size_t i = 0; i < ne.size(); ++i) {
    if (!arc(ne[i], b)) continue;
    for (std::size_t j = i + 1; j < ne.size(); ++j)
      if (arc(ne[j], b) && !joined(ne[i], ne[j])) return true;
  }
  // 4: e -> c -> b, a joined to c and e, e and b apart (b -> a would
  // force e -> a and make the v-structure e -> a <- b).
  for (int c : pa_[b]) {
    if (c == a || !joined(a, c)) continue;
    for (int e : pa_[c])
      if (e != a && e != b && joined(a, e) && !joined(e, b)) return true;
  }
  return false;
}

void class_graph::close() {
  for (bool changed = true; changed;) {
    changed = false;
    for (int a = 0; a < n(); ++a)
      for (std::size_t i = 0; i < ne_[a].size();) {
        const int b = ne_[a][i];
        if (compelled(a, b)) {
          orient(a, b);
          changed = true;
        } else {
          ++i;
        }
      }
  }
}

void class_graph::complete_below(const std::vector<int>& seeds) {
  ++seen_mark_;
  std::vector<int> below;
  for (int s : seeds)
    if (seen_at_[s] != seen_mark_) {
      seen_at_[s] = seen_mark_;
      below.push_back(s);
    }
  for (std::size_t i = 0; i < below.size(); ++i) {
    const int a = below[i];
    for (const std::vector<int>* next : {&ch_[a], &ne_[a]})
      for (int b : *next)
        if (seen_at_[b] != seen_mark_) {
          seen_at_[b] = seen_mark_;
          below.push_back(b);
        }
  }
  // The arcs into them that are in no v-structure become undirected (each
  // node's v-structures read from its parents before any of its arcs
  // change); the rules then compel again what they must.
  std::vector<int> loose;
  for (int v : below) {
    loose.clear();
    const std::vector<int>& pa = pa_[v];
    for (int p : pa) {
      bool collider = false;
      for (int q : pa)
        if (q != p && !joined(p, q)) {
          collider = true;
          break;
        }
      if (!collider) loose.push_back(p);
    }
    for (int p : loose) unorient(p, v);
  }
  for (bool changed = true; changed;) {
    changed = false;
    for (int a : below)
      for (std::size_t i = 0; i < ne_[a].size();) {
        const int b = ne_[a][i];
        if (compelled(a, b)) {
          orient(a, b);
        } else if (compelled(b, a)) {
          orient(b, a);
        } else {
          ++i;
          continue;
        }
        changed = true;
      }
  }
}

namespace {

// --- the search ------------------------------------------------------------

// An operator: Insert(x, y, set) or Delete(x, y, set) as Chickering (2002)
// writes them, or a turn of the pair; `extra` is a turn's insertion set.
struct op {
  double delta = 0;
  int x = -1, y = -1;
  std::vector<int> set, extra;
  // For an Insert found invalid: a semi-directed path from y to x that
  // missed the blocking set. While it stands the operator stays invalid,
  // and a later step need not search the graph again to know it.
  std::vector<int> witness;
};

// Best first; ties in a fixed order, so that the search never depends on
// which worker scored what.
bool better(const op& a, const op& b) {
  if (a.delta != b.delta) return a.delta > b.delta;
  if (a.y != b.y) return a.y < b.y;
  if (a.x != b.x) return a.x < b.x;
  if (a.set != b.set) return a.set < b.set;
  return a.extra < b.extra;
}

// Calls f(S) for each subset S of `pool` (sorted) whose members are joined
// to each other and to every member of `base` (a clique already), smaller
// sets first in each branch; f returns false to skip a set's supersets.
template <class F>
void for_cliques(const class_graph& g, const std::vector<int>& pool, const std::vector<int>& base,
                 F f) {
  std::vector<int> set;
  std::function<void(std::size_t)> grow = [&](std::size_t from) {
    if (!f(set)) return;
    for (std::size_t i = from; i < pool.size(); ++i) {
      const int t = pool[i];
      bool ok = true;
      for (int b : base)
        if (!g.joined(b, t)) {
          ok = false;
          break;
        }
      for (int u : set)
        if (ok && !g.joined(u, t)) ok = false;
      if (!ok) continue;
      set.push_back(t);
      grow(i + 1);
      set.pop_back();
    }
  };
  grow(0);
}

bool clique(const class_graph& g, const std::vector<int>& s) {
  for (std::size_t i = 0; i < s.size(); ++i)
    for (std::size_t j = i + 1; j < s.size(); ++j)
      if (!g.joined(s[i], s[j])) return false;
  return true;
}

// Whether every semi-directed path from y to x passes through `blocking`;
// if not, one that does not into `path` (y first, x last). `seen` and
// `from` are scratch of n entries.
bool paths_blocked(const class_graph& g, int y, int x, const std::vector<int>& blocking,
                   std::vector<int>& seen, std::vector<int>& from, int& stamp,
                   std::vector<int>* path = nullptr) {
  ++stamp;
  for (int b : blocking) seen[b] = stamp;
  std::vector<int> frontier{y};
  seen[y] = stamp;
  while (!frontier.empty()) {
    const int a = frontier.back();
    frontier.pop_back();
    for (const std::vector<int>* next : {&g.children(a), &g.neighbours(a)})
      for (int b : *next) {
        if (b == x) {
          if (path) {
            path->assign(1, x);
            for (int c = a; c != y; c = from[c]) path->push_back(c);
            path->push_back(y);
            std::reverse(path->begin(), path->end());
          }
          return false;
        }
        if (seen[b] == stamp) continue;
        seen[b] = stamp;
        from[b] = a;
        frontier.push_back(b);
      }
  }
  return true;
}

// Whether `path` is still a semi-directed path in g with no inner node in
// `blocking`.
bool path_stands(const class_graph& g, const std::vector<int>& path,
                 const std::vector<int>& blocking) {
  if (path.size() < 2) return false;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    const int a = path[i], b = path[i + 1];
    if (!g.arc(a, b) && !g.edge(a, b)) return false;
    if (i > 0 && std::find(blocking.begin(), blocking.end(), a) != blocking.end()) return false;
  }
  return true;
}

void apply_insert(class_graph& g, int x, int y, const std::vector<int>& t) {
  g.add_arc(x, y);
  for (int u : t) g.orient(u, y);
}

void apply_delete(class_graph& g, int x, int y, const std::vector<int>& h) {
  g.remove(x, y);
  for (int u : h) {
    if (g.edge(y, u)) g.orient(y, u);
    if (g.edge(x, u)) g.orient(x, u);
  }
}

// The scores of y given x alone and of x given y alone, from bases of no
// parents: visit(x, y, y_x, x_y) for each x in [x0, x1) and y in (x, n).
template <class Counter, class Visit>
void screen_pairs(Counter& c, const std::vector<typename Counter::base>& bases, int x0, int x1,
                  int n, Visit visit) {
  for (int x = x0; x < x1; ++x)
    for (int y = x + 1; y < n; ++y) visit(x, y, c.with_extra(bases[y], x), c.with_extra(bases[x], y));
}

// Whether screen_pairs() scores both ways of a pair at once (else each
// node's column of scores is prepared once and every other node tried).
template <class Counter>
bool pairwise_screen(const Counter&) { return false; }
bool pairwise_screen(const gaussian_counter&) { return true; }

// Gaussian scores need only each pair's cross-product, one for both ways;
// on wide data a block of x columns is read against each y column in turn,
// so that each column streams from memory once per block.
template <class Visit>
void screen_pairs(gaussian_counter& c, const std::vector<gaussian_base>& bases, int x0, int x1,
                  int n, Visit visit) {
  const gaussian_data& d = c.data();
  if (d.dense()) {
    for (int x = x0; x < x1; ++x)
      for (int y = x + 1; y < n; ++y)
        visit(x, y, c.with_marginal(bases[y], x, d.cross(y, x)),
              c.with_marginal(bases[x], y, d.cross(x, y)));
    return;
  }
  std::vector<double> dots(static_cast<std::size_t>(std::max(0, x1 - x0)));
  std::vector<int> xs;
  for (int y = x0 + 1; y < n; ++y) {
    xs.clear();
    for (int x = x0; x < x1 && x < y; ++x) xs.push_back(x);
    d.crosses(y, xs.data(), xs.size(), dots.data());
    for (std::size_t k = 0; k < xs.size(); ++k)
      visit(xs[k], y, c.with_marginal(bases[y], xs[k], dots[k]),
            c.with_marginal(bases[xs[k]], y, dots[k]));
  }
}

// Scores found by one worker in one round, not yet in the shared cache.
struct fresh_scores {
  score_cache memo;
  std::vector<std::pair<score_cache::key, double>> list;
};

template <class Counter>
class ges_engine {
 public:
  ges_engine(std::vector<Counter> counters, int n, const ges_settings& s)
      : s_(s), n_(n), counters_(std::move(counters)), fresh_(counters_.size()),
        near_(counters_.size()), near_mark_(counters_.size(), 0), g_(n),
        all_(n), seen_(n, 0), from_(n, 0) {
    std::iota(all_.begin(), all_.end(), 0);
    workers_ = std::max(1, std::min<int>(s.threads, static_cast<int>(counters_.size())));
    if (workers_ > 1) {
      lease_.reset(new pool_lease(workers_ - 1));
      workers_ = std::min(workers_, (*lease_)->size());
    }
    const column_limits& l = s.limits;
    required_.assign(n, {});
    for (const auto& ft : l.required.arcs()) required_[ft.second].push_back(ft.first);
    for (const auto& ft : l.required_arcs) put(required_[ft.second], ft.first);
    lists_ = !l.forbidden.empty() || l.restricted() ||
             std::any_of(required_.begin(), required_.end(),
                         [](const std::vector<int>& r) { return !r.empty(); });
  }

  ges_result run() {
    for (int v = 0; v < n_; ++v)
      for (int p : s_.start[v]) g_.add_arc(p, v);
    if (!g_.complete()) throw invalid_argument("the start has a cycle");
    std::vector<std::vector<int>> dag;
    g_.extension(dag);
    score_ = 0;
    for (int v = 0; v < n_; ++v) score_ += score(0, v, dag[v]);
    ges_result out;
    if (s_.faithful) find_dependent(out);
    merge();
    if (s_.split.worker) return out;
    // A score that is not the same for every DAG of a class (k2, the
    // conditional Gaussian ones) could let the phases trade steps for ever;
    // the rounds are capped.
    for (int round = 0; round < 100; ++round) {
      const double f = phase(insert_phase), b = phase(delete_phase);
      const double t = s_.turning ? turns() : 0;
      out.forward += f;
      out.backward += b;
      out.turning += t;
      if (f + b + t == 0) break;
    }
    // With lists, the class oriented by them (every step kept a DAG of the
    // class that keeps them, so the extension found here is one).
    if (!pinned(g_, out.graph) || !out.graph.extension(out.dag))
      throw failure("the equivalence search lost the lists' orientation");
    out.score = 0;
    for (int v = 0; v < n_; ++v) out.score += score(0, v, out.dag[v]);
    merge();
    out.computed = computed_;
    return out;
  }

 private:
  enum phase_kind { insert_phase, delete_phase };

  double threshold() const { return std::sqrt(2.220446e-16) * std::max(1.0, std::fabs(score_)); }
  bool forbidden(int f, int t) const {
    const column_limits& l = s_.limits;
    if (l.restricted() && !has(l.candidates[t], f) && !has(required_[t], f)) return true;
    return l.forbidden.has(f, t);
  }
  bool required_pair(int a, int b) const { return has(required_[b], a) || has(required_[a], b); }
  // Whether a DAG in which every member of `parents` is a parent of v
  // breaks the lists.
  bool allowed_parents(int v, const std::vector<int>& parents) const {
    if (!lists_) return true;
    for (int p : parents)
      if (forbidden(p, v) || has(required_[p], v)) return false;
    return true;
  }
  bool within_cap(std::size_t parents) const {
    return s_.limits.max_parents < 0 || static_cast<int>(parents) <= s_.limits.max_parents;
  }

  // The score of v given `parents` (sorted) by worker w: from the shared
  // cache (read only while workers run), the worker's own, or counted.
  double score(int w, int v, const std::vector<int>& parents) {
    const score_cache::key k = score_cache::of(v, parents);
    double x;
    if (cache_.find(k, x) || fresh_[w].memo.find(k, x)) return x;
    x = counters_[w].local(v, parents);
    keep(w, k, x);
    return x;
  }
  void keep(int w, const score_cache::key& k, double x) {
    fresh_[w].memo.put(k, x);
    fresh_[w].list.emplace_back(k, x);
  }
  // Moves the workers' new scores into the shared cache, in worker order.
  void merge() {
    for (fresh_scores& f : fresh_) {
      for (const auto& kv : f.list) cache_.put(kv.first, kv.second);
      computed_ += static_cast<double>(f.list.size());
      f.list.clear();
      f.memo = score_cache();
    }
  }

  // The candidate sources of insertions into y.
  const std::vector<int>& sources(int y) {
    if (s_.faithful) return dependent_[y];
    if (s_.limits.restricted()) return s_.limits.candidates[y];
    return all_;
  }

  // FGES's heuristic: the nodes whose arc into y alone raises y's score
  // (or y's into theirs). Every pair is scored and counted, but only the
  // scores of the pairs kept (and of those the start joins) are cached, as
  // the search asks for no other: on 10^5 nodes all of them would fill the
  // memory. A worker of a cluster run screens its share into `out`.
  void find_dependent(ges_result& out) {
    dependent_.assign(n_, {});
    const bool restricted = s_.limits.restricted();
    const std::vector<int> none;
    std::vector<double> alone(n_);
    for (int v = 0; v < n_; ++v) alone[v] = score(0, v, none);
    std::vector<std::vector<screened_pair>> kept(workers_);
    std::vector<double> scored(workers_, 0);
    // The start's own scores (of a node given one parent the start gives
    // it) were counted already.
    auto counted_before = [&](int y, int x) {
      double known;
      return g_.joined(x, y) && fresh_[0].memo.find(score_cache::with(score_cache::of(y, none), x), known);
    };
    const bool pairwise = !restricted && pairwise_screen(counters_[0]);
    const int block = 16;
    // The screen's units: blocks of 16 columns paired with every later
    // one, or each node's column; a worker takes its share of them.
    const std::size_t units = pairwise ? static_cast<std::size_t>((n_ + block - 1) / block)
                                       : static_cast<std::size_t>(n_);
    std::size_t first = 0, last = units;
    if (s_.split.worker) {
      first = static_cast<std::size_t>(std::floor(s_.split.from * static_cast<double>(units)));
      last = static_cast<std::size_t>(std::floor(s_.split.to * static_cast<double>(units)));
      last = std::min(units, std::max(first, last));
    }
    std::atomic<std::size_t> done{0};
    const std::function<void()> check = [this, &done, first, last]() {
      s_.interrupt();
      if (s_.screen_progress)
        s_.screen_progress(static_cast<double>(done.load(std::memory_order_relaxed)),
                           static_cast<double>(last - first));
    };
    if (s_.split.given) {
      kept[0] = s_.split.pairs;
      scored[0] = s_.split.scored;
    } else if (pairwise) {
      // Each pair once, both ways.
      std::vector<typename Counter::base> bases(n_);
      for (int v = 0; v < n_; ++v) counters_[0].prepare(v, none, bases[v]);
      deal(last - first, workers_, check, pool(), [&](int w, std::size_t i, run_stop& stop) {
        stop.after(w);
        done.fetch_add(1, std::memory_order_relaxed);
        const int x0 = static_cast<int>(first + i) * block, x1 = std::min(n_, x0 + block);
        screen_pairs(counters_[w], bases, x0, x1, n_, [&](int x, int y, double y_x, double x_y) {
          scored[w] += 2 - counted_before(y, x) - counted_before(x, y);
          const bool gains = y_x - alone[y] > 0 || x_y - alone[x] > 0;
          if (gains || g_.joined(x, y)) {
            kept[w].push_back(screened_pair{y, x, y_x, gains});
            kept[w].push_back(screened_pair{x, y, x_y, gains});
          }
        });
      });
    } else {
      deal(last - first, workers_, check, pool(), [&](int w, std::size_t i, run_stop& stop) {
        stop.after(w);
        done.fetch_add(1, std::memory_order_relaxed);
        const int y = static_cast<int>(first + i);
        typename Counter::base base;
        counters_[w].prepare(y, none, base);
        auto visit = [&](int x) {
          const double s1 = counters_[w].with_extra(base, x);
          scored[w] += 1 - counted_before(y, x);
          const bool gains = s1 - alone[y] > 0;
          if (gains || g_.joined(x, y)) kept[w].push_back(screened_pair{y, x, s1, gains});
        };
        if (restricted) {
          for (int x : s_.limits.candidates[y])
            if (x != y) visit(x);
        } else {
          for (int x = 0; x < n_; ++x)
            if (x != y) visit(x);
        }
      });
    }
    if (s_.split.worker) {
      for (int w = 0; w < workers_; ++w) {
        out.scored += scored[w];
        out.screened.insert(out.screened.end(), kept[w].begin(), kept[w].end());
      }
      return;
    }
    // A pair counts when either way gains, as the scores that differ
    // between the directions see the dependence one-sidedly.
    for (const auto& list : kept)
      for (const screened_pair& f : list)
        if (f.gains) {
          dependent_[f.y].push_back(f.x);
          dependent_[f.x].push_back(f.y);
        }
    for (std::vector<int>& d : dependent_) {
      std::sort(d.begin(), d.end());
      d.erase(std::unique(d.begin(), d.end()), d.end());
    }
    merge();
    for (int w = 0; w < workers_; ++w) {
      computed_ += scored[w];
      for (const screened_pair& f : kept[w])
        cache_.put(score_cache::with(score_cache::of(f.y, none), f.x), f.score);
      std::vector<screened_pair>().swap(kept[w]);
    }
    // The score of a pair kept for the other way's gain only: worked out
    // once more rather than kept for every pair, and not counted again.
    for (int y = 0; y < n_; ++y) {
      const score_cache::key k0 = score_cache::of(y, none);
      std::unique_ptr<typename Counter::base> base;
      for (int x : dependent_[y]) {
        const score_cache::key k = score_cache::with(k0, x);
        double s1;
        if (cache_.find(k, s1)) continue;
        if (!base) {
          base.reset(new typename Counter::base());
          counters_[0].prepare(y, none, *base);
        }
        cache_.put(k, counters_[0].with_extra(*base, x));
      }
    }
  }

  worker_pool* pool() const { return lease_ ? lease_->operator->() : nullptr; }

  // The Insert operators into y that raise the score and meet the clique
  // condition, best first.
  void inserts_into(int w, int y, std::vector<op>& out) {
    out.clear();
    const std::vector<int>& ne = g_.neighbours(y);
    const std::vector<int>& pa = g_.parents(y);
    // The operators grouped by the parent set they weigh y with: each
    // group's set is scored once, and prepared once for its additions.
    struct group {
      std::vector<int> p;
      std::vector<std::pair<int, int>> members;  // (x, index of T in sets)
    };
    std::vector<group> groups;
    std::map<std::vector<int>, int> by_set;
    std::vector<std::vector<int>> sets;
    // Registers T with parent set p; returns (group, set) or (-1, -1).
    auto enter = [&](const std::vector<int>& t, std::vector<int> p) {
      auto it = by_set.find(p);
      int g;
      if (it == by_set.end()) {
        g = static_cast<int>(groups.size());
        by_set.emplace(p, g);
        groups.push_back(group{std::move(p), {}});
      } else {
        g = it->second;
      }
      sets.push_back(t);
      return std::make_pair(g, static_cast<int>(sets.size()) - 1);
    };
    // The sets T of an x joined to no neighbour of y are the cliques of
    // the neighbours, the same for every such x: found once.
    std::vector<std::pair<int, int>> free_sets;
    bool have_free = false;
    auto cliques_into = [&](const std::vector<int>& t0, const std::vector<int>& na,
                            const std::vector<int>& base, std::vector<std::pair<int, int>>& found) {
      for_cliques(g_, t0, na, [&](const std::vector<int>& t) {
        std::vector<int> p = base;
        for (int u : t) put(p, u);
        if (!within_cap(p.size() + 1)) return false;
        if (!allowed_parents(y, t)) return false;
        found.push_back(enter(t, std::move(p)));
        return true;
      });
    };
    std::vector<std::pair<int, int>> mine;
    // The nodes joined to some neighbour of y, marked once.
    std::vector<int>& near = near_[w];
    if (near.empty()) near.assign(n_, 0);
    const int mark = ++near_mark_[w];
    for (int u : ne)
      for (int z : g_.adjacent(u)) near[z] = mark;
    for (int x : sources(y)) {
      if (x == y || g_.joined(x, y) || forbidden(x, y)) continue;
      if (near[x] != mark) {
        if (!have_free) {
          if (within_cap(pa.size() + 1)) cliques_into(ne, {}, pa, free_sets);
          have_free = true;
        }
        for (const auto& gs : free_sets) groups[gs.first].members.emplace_back(x, gs.second);
        continue;
      }
      const std::vector<int> na = both(ne, g_.adjacent(x));
      if (!clique(g_, na)) continue;
      const std::vector<int> base = joined_sets(pa, na);
      if (!within_cap(base.size() + 1) || !allowed_parents(y, na)) continue;
      mine.clear();
      cliques_into(without(ne, g_.adjacent(x)), na, base, mine);
      for (const auto& gs : mine) groups[gs.first].members.emplace_back(x, gs.second);
    }
    for (group& g : groups) {
      const std::vector<int>& p = g.p;
      if (g.members.empty()) continue;
      const double here = score(w, y, p);
      if (!std::isfinite(here)) continue;
      const score_cache::key k0 = score_cache::of(y, p);
      std::unique_ptr<typename Counter::base> base;
      for (const auto& m : g.members) {
        const score_cache::key k = score_cache::with(k0, m.first);
        double after;
        if (!cache_.find(k, after) && !fresh_[w].memo.find(k, after)) {
          if (!base) {
            base.reset(new typename Counter::base());
            counters_[w].prepare(y, p, *base);
          }
          after = counters_[w].with_extra(*base, m.first);
          keep(w, k, after);
        }
        const double d = after - here;
        if (d > 0) out.push_back(op{d, m.first, y, sets[m.second], {}, {}});
      }
    }
    std::sort(out.begin(), out.end(), better);
  }

  // The Delete operators of arcs into y (and edges at y) that raise the
  // score, best first.
  void deletes_into(int w, int y, std::vector<op>& out) {
    out.clear();
    const std::vector<int>& ne = g_.neighbours(y);
    const std::vector<int>& pa = g_.parents(y);
    for (const std::vector<int>* from : {&pa, &ne})
      for (int x : *from) {
        if (required_pair(x, y) || (from == &ne && !allowed_parents(y, {x}))) continue;
        const std::vector<int> na = both(ne, g_.adjacent(x));
        for_cliques(g_, na, {}, [&](const std::vector<int>& c) {
          if (!allowed_parents(y, c)) return false;
          std::vector<int> minus = joined_sets(pa, c);
          drop(minus, x);
          std::vector<int> plus = minus;
          put(plus, x);
          const double d = score(w, y, minus) - score(w, y, plus);
          if (d > 0) out.push_back(op{d, x, y, without(na, c), {}});
          return true;
        });
      }
    std::sort(out.begin(), out.end(), better);
  }

  // Recomputes the operators of the nodes in `targets`.
  void score_targets(phase_kind kind, const std::vector<int>& targets) {
    // Waking the workers costs more than scoring a few nodes.
    const double work = static_cast<double>(targets.size()) * n_;
    const int workers = work >= 50000 ? workers_ : 1;
    deal(targets.size(), workers, s_.interrupt, pool(), [&](int w, std::size_t i, run_stop& stop) {
      stop.after(w);
      const int y = targets[i];
      if (kind == insert_phase) {
        inserts_into(w, y, ops_[y]);
      } else {
        deletes_into(w, y, ops_[y]);
      }
    });
    merge();
  }

  // The class g with its undirected pairs oriented as the lists say (a
  // pair with one direction forbidden, or required, takes the other, or
  // that one) and Meek's rules closed over them, into `out`; false when g
  // compels an arc the lists forbid, or the reverse of one they require.
  bool pinned(const class_graph& g, class_graph& out) const {
    out = g;
    if (!lists_) return true;
    for (int v = 0; v < n_; ++v) {
      for (int p : g.parents(v))
        if (forbidden(p, v) || has(required_[p], v)) return false;
      for (int u : g.neighbours(v)) {
        if (u < v) continue;
        if (forbidden(v, u) || has(required_[v], u)) {
          out.orient(u, v);
        } else if (forbidden(u, v) || has(required_[u], v)) {
          out.orient(v, u);
        }
      }
    }
    out.close();
    return true;
  }

  // Whether the class g (just completed) holds a DAG that keeps the
  // lists: the oriented graph has a consistent extension, and that
  // extension's class is g.
  bool keeps_lists(const class_graph& g) const {
    if (!lists_) return true;
    class_graph h;
    std::vector<std::vector<int>> dag;
    if (!pinned(g, h) || !h.extension(dag)) return false;
    class_graph c(n_);
    for (int v = 0; v < n_; ++v)
      for (int p : dag[v]) c.add_arc(p, v);
    return c.complete() && c == g;
  }

  // The nodes whose operators a step between x and y may have changed:
  // those whose parents or neighbours changed, x and y, and the
  // neighbours of x and y before (`near`) and after.
  std::vector<int> touched(const std::vector<int>& near, const std::vector<int>& changed, int x,
                           int y) const {
    std::vector<int> out = changed;
    out.push_back(x);
    out.push_back(y);
    out.insert(out.end(), near.begin(), near.end());
    for (int v : {x, y}) out.insert(out.end(), g_.neighbours(v).begin(), g_.neighbours(v).end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

  // Nodes with operators, by their best one.
  struct by_first {
    const std::vector<std::vector<op>>* ops;
    bool operator()(int a, int b) const { return better((*ops)[a][0], (*ops)[b][0]); }
  };

  // One phase: the best valid operator while one raises the score by more
  // than the threshold. Returns the steps taken.
  double phase(phase_kind kind) {
    ops_.assign(n_, {});
    score_targets(kind, all_);
    order_ = std::set<int, by_first>(by_first{&ops_});
    for (int v = 0; v < n_; ++v)
      if (!ops_[v].empty()) order_.insert(v);
    double steps = 0;
    // The operators are tried best first over all nodes: the nodes in
    // order of their best, merged with a heap of the later operators of
    // nodes whose earlier ones were invalid.
    std::vector<std::pair<int, std::size_t>> later;
    auto worse = [this](const std::pair<int, std::size_t>& a, const std::pair<int, std::size_t>& b) {
      return better(ops_[b.first][b.second], ops_[a.first][a.second]);
    };
    for (;;) {
      s_.interrupt();
      later.clear();
      auto it = order_.begin();
      bool moved = false;
      for (;;) {
        int v;
        std::size_t k = 0;
        if (it != order_.end() &&
            (later.empty() || better(ops_[*it][0], ops_[later.front().first][later.front().second]))) {
          v = *it++;
        } else if (!later.empty()) {
          std::pop_heap(later.begin(), later.end(), worse);
          v = later.back().first;
          k = later.back().second;
          later.pop_back();
        } else {
          break;
        }
        op& o = ops_[v][k];
        if (!(o.delta > threshold())) break;
        if (take(kind, o)) {
          moved = true;
          break;
        }
        if (k + 1 < ops_[v].size()) {
          later.emplace_back(v, k + 1);
          std::push_heap(later.begin(), later.end(), worse);
        }
      }
      if (!moved) break;
      ++steps;
    }
    order_.clear();
    return steps;
  }

  // Whether `set` is a clique joined to every member of `base`, and each of
  // its members an undirected neighbour of y apart from x.
  bool fits(int x, int y, const std::vector<int>& set, const std::vector<int>& base) const {
    for (int t : set)
      if (!g_.edge(t, y) || g_.joined(t, x)) return false;
    for (int t : set)
      for (int b : base)
        if (!g_.joined(t, b)) return false;
    return clique(g_, set) && clique(g_, base);
  }

  // Applies o if it is valid now; then rescores what it touched.
  bool take(phase_kind kind, op& o) {
    const int x = o.x, y = o.y;
    const std::vector<int> na = both(g_.neighbours(y), g_.adjacent(x));
    if (kind == insert_phase) {
      // Chickering's conditions, which guarantee the step a consistent
      // extension: NA and T a clique, every semi-directed path from y to x
      // through them.
      if (g_.joined(x, y) || !fits(x, y, o.set, na)) return false;
      std::vector<int> blocking = na;
      blocking.insert(blocking.end(), o.set.begin(), o.set.end());
      if (path_stands(g_, o.witness, blocking)) return false;
      if (!paths_blocked(g_, y, x, blocking, seen_, from_, stamp_, &o.witness)) return false;
    } else if (!g_.joined(x, y) || !clique(g_, without(na, o.set))) {
      return false;
    }
    std::vector<int> near = joined_sets(g_.neighbours(x), g_.neighbours(y));
    g_.begin_log();
    if (kind == insert_phase) {
      apply_insert(g_, x, y, o.set);
      g_.complete_below({y});
    } else {
      apply_delete(g_, x, y, o.set);
      g_.complete_below({x, y});
    }
    const std::vector<int> changed = g_.changed();
    if (changed.empty() || !keeps_lists(g_)) {
      g_.undo();
      return false;
    }
    g_.end_log();
    score_ += o.delta;
    report(kind == insert_phase ? "insert" : "delete", x, y);
    const std::vector<int> targets = touched(near, changed, x, y);
    for (int v : targets)
      if (!ops_[v].empty()) order_.erase(v);
    score_targets(kind, targets);
    for (int v : targets)
      if (!ops_[v].empty()) order_.insert(v);
    return true;
  }

  void report(const char* what, int x, int y) {
    ++steps_;
    if (s_.progress) s_.progress(steps_, what, x, y, score_);
  }

  // The best turn of the pair joined by v -> u or v - u into u -> v: a
  // Delete(v, u, H) and then, in the class it leaves, an Insert(u, v, T).
  // Each deletion is tried on `scratch` (a copy of the class) and undone.
  op best_turn(int w, int v, int u, class_graph& scratch) {
    op best;
    best.delta = -std::numeric_limits<double>::infinity();
    if (forbidden(u, v)) return best;
    const std::vector<int>& pa = g_.parents(u);
    const std::vector<int> na = both(g_.neighbours(u), g_.adjacent(v));
    std::vector<int>& seen = turn_seen_[w];
    std::vector<int>& from = turn_from_[w];
    if (seen.empty()) {
      seen.assign(n_, 0);
      from.assign(n_, 0);
    }
    int& stamp = turn_stamp_[w];
    for_cliques(g_, na, {}, [&](const std::vector<int>& c) {
      if (!allowed_parents(u, c)) return false;
      std::vector<int> minus = joined_sets(pa, c);
      drop(minus, v);
      std::vector<int> plus = minus;
      put(plus, v);
      const double d1 = score(w, u, minus) - score(w, u, plus);
      const std::vector<int> h = without(na, c);
      scratch.begin_log();
      apply_delete(scratch, v, u, h);
      scratch.complete_below({v, u});
      const std::vector<int> na2 = both(scratch.neighbours(v), scratch.adjacent(u));
      if (clique(scratch, na2) && allowed_parents(v, na2)) {
        const std::vector<int> base = joined_sets(scratch.parents(v), na2);
        const std::vector<int> t0 = without(scratch.neighbours(v), scratch.adjacent(u));
        for_cliques(scratch, t0, na2, [&](const std::vector<int>& t) {
          std::vector<int> p = base;
          for (int z : t) put(p, z);
          if (!within_cap(p.size() + 1) || !allowed_parents(v, t)) return false;
          std::vector<int> with_u = p;
          put(with_u, u);
          const double d = d1 + score(w, v, with_u) - score(w, v, p);
          op o{d, u, v, h, t};
          if (!better(o, best)) return true;
          std::vector<int> blocking = na2;
          blocking.insert(blocking.end(), t.begin(), t.end());
          if (paths_blocked(scratch, v, u, blocking, seen, from, stamp)) best = o;
          return true;
        });
      }
      scratch.undo();
      return true;
    });
    return best;
  }

  // The turning phase; returns the steps taken. Each pair's best turn is
  // kept between steps and scored again only when the step touched one of
  // its nodes; a kept turn is scored afresh before it is taken. When no
  // kept turn gains, every pair is scored again, and the phase ends only
  // when that finds none: its end is a local optimum over all turns.
  double turns() {
    double steps = 0;
    // Each worker's copy of the class, brought up to date after each step.
    std::vector<class_graph> scratch(workers_, g_);
    turn_seen_.assign(workers_, {});
    turn_from_.assign(workers_, {});
    turn_stamp_.assign(workers_, 0);
    std::map<std::pair<int, int>, op> kept;
    std::vector<char> dirty(n_, 1);
    std::vector<int> marked;  // the nodes dirty now, when not all are
    bool full = true;
    auto clear_dirty = [&]() {
      if (full || marked.empty()) {
        std::fill(dirty.begin(), dirty.end(), 0);
      } else {
        for (int v : marked) dirty[v] = 0;
      }
      marked.clear();
    };
    for (;;) {
      s_.interrupt();
      // Every pair that can turn, as (v, u): v -> u or v - u.
      std::vector<std::pair<int, int>> pairs, fresh;
      for (int u = 0; u < n_; ++u) {
        for (int v : g_.parents(u)) pairs.emplace_back(v, u);
        for (int v : g_.neighbours(u)) pairs.emplace_back(v, u);
      }
      std::map<std::pair<int, int>, op> now;
      for (const auto& vu : pairs) {
        auto it = kept.find(vu);
        if (full || dirty[vu.first] || dirty[vu.second] || it == kept.end()) {
          fresh.push_back(vu);
        } else {
          now[vu] = std::move(it->second);
        }
      }
      std::vector<op> found(fresh.size());
      deal(fresh.size(), workers_, s_.interrupt, pool(), [&](int w, std::size_t i, run_stop& stop) {
        stop.after(w);
        found[i] = best_turn(w, fresh[i].first, fresh[i].second, scratch[w]);
      });
      merge();
      for (std::size_t i = 0; i < fresh.size(); ++i) now[fresh[i]] = std::move(found[i]);
      kept = std::move(now);
      std::vector<op> order;
      for (const auto& kv : kept)
        if (kv.second.delta > threshold()) order.push_back(kv.second);
      std::sort(order.begin(), order.end(), better);
      bool moved = false, stale = false;
      for (const op& cached : order) {
        const std::pair<int, int> vu(cached.y, cached.x);
        op o = full ? cached : best_turn(0, vu.first, vu.second, scratch[0]);
        merge();
        if (!full && (o.delta != cached.delta || o.set != cached.set || o.extra != cached.extra)) {
          kept[vu] = o;
          stale = true;
          break;
        }
        if (!(o.delta > threshold())) continue;
        const std::vector<int> near = joined_sets(g_.neighbours(o.x), g_.neighbours(o.y));
        g_.begin_log();
        apply_delete(g_, o.y, o.x, o.set);
        g_.complete_below({o.y, o.x});
        apply_insert(g_, o.x, o.y, o.extra);
        g_.complete_below({o.y});
        const std::vector<int> changed = g_.changed();
        if (changed.empty() || !keeps_lists(g_)) {
          g_.undo();
          continue;
        }
        for (class_graph& c : scratch) c.copy_nodes(g_, g_.logged());
        g_.end_log();
        score_ += o.delta;
        report("turn", o.x, o.y);
        clear_dirty();
        for (int v : touched(near, changed, o.x, o.y)) {
          dirty[v] = 1;
          marked.push_back(v);
        }
        moved = true;
        break;
      }
      if (stale) {
        // Only the stale pair is scored again in the next round.
        clear_dirty();
        full = false;
        continue;
      }
      if (!moved) {
        if (full) break;
        full = true;
        continue;
      }
      full = false;
      ++steps;
      if (steps > static_cast<double>(n_) * n_) break;
    }
    return steps;
  }

  const ges_settings& s_;
  const int n_;
  std::vector<Counter> counters_;
  std::vector<fresh_scores> fresh_;
  std::vector<std::vector<int>> near_;  // inserts_into() marks, per worker
  std::vector<int> near_mark_;
  score_cache cache_;
  class_graph g_;  // the class
  std::set<int, by_first> order_{by_first{&ops_}};  // during a phase
  std::vector<std::vector<int>> turn_seen_, turn_from_;  // best_turn() scratch, per worker
  std::vector<int> turn_stamp_;
  std::vector<std::vector<op>> ops_;
  std::vector<std::vector<int>> required_, dependent_;
  std::vector<int> all_, seen_, from_;
  int stamp_ = 0;
  bool lists_ = false;
  int workers_ = 1;
  std::unique_ptr<pool_lease> lease_;
  double score_ = 0, computed_ = 0, steps_ = 0;
};

template <class Counter, class... Args>
ges_result ges_with(int n, const ges_settings& s, const Args&... args) {
  if (static_cast<int>(s.start.size()) != n) throw invalid_argument("the start must give every node's parents");
  std::vector<Counter> counters;
  for (int i = 0; i < std::max(1, s.threads); ++i) counters.emplace_back(args...);
  ges_engine<Counter> e(std::move(counters), n, s);
  return e.run();
}

}  // namespace

ges_result run_ges(const data_codes& codes, const table_scorer& scorer,
                   const std::vector<std::string>& names, const ges_settings& s) {
  return ges_with<local_counter>(codes.n(), s, codes, scorer, names);
}

ges_result run_ges(const incomplete_codes& data, score_kind kind, const ges_settings& s) {
  return ges_with<available_counter>(static_cast<int>(data.columns.size()), s, data, kind);
}

ges_result run_ges(const incomplete_codes& train, const incomplete_codes& test,
                   const ges_settings& s) {
  return ges_with<predictive_counter>(static_cast<int>(train.columns.size()), s, train, test);
}

ges_result run_ges(const gaussian_data& data, const score_rule& rule, const ges_settings& s) {
  return ges_with<gaussian_counter>(data.n(), s, data, rule);
}

ges_result run_ges(const mixed_data& data, const table_scorer& scorer, score_kind kind,
                   const std::vector<std::string>& discrete_names, const ges_settings& s) {
  return ges_with<mixed_counter>(data.n(), s, data, scorer, kind, discrete_names);
}

ges_result run_ges(const incomplete_mixed& data, score_kind kind, const ges_settings& s) {
  return ges_with<mixed_available_counter>(static_cast<int>(data.levels.size()), s, data, kind);
}

}  // namespace tarnwick
