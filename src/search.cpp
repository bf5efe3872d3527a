#include "search.h"

#include "pool.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <random>

namespace tarnwick {

namespace {

constexpr double none = -std::numeric_limits<double>::infinity();

enum class move_kind { none, add, remove, reverse };
const char* kind_name(move_kind k) {
  switch (k) {
    case move_kind::add: return "add";
    case move_kind::remove: return "delete";
    case move_kind::reverse: return "reverse";
    default: return "none";
  }
}

struct move {
  move_kind kind = move_kind::none;
  int f = -1, t = -1;
  double gain = none;
};

// Checks for a user interrupt (or an elapsed time limit): R's own jump,
// after the C++ frames above have unwound.
void check_interrupt() {
  auto check = []() {
    R_CheckUserInterrupt();
    return R_NilValue;
  };
  r_call(check);
}

std::uint64_t zobrist(std::uint64_t x) noexcept {
  x = (x + 1) * 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// Puts scores into the cache in the order given, each slot fetched a few
// puts ahead so that the misses overlap; flush() puts the last ones.
class ahead_store {
 public:
  explicit ahead_store(score_cache& cache) : cache_(cache) {}
  void operator()(const score_cache::key& k, double value) {
    cache_.prefetch(k);
    if (queued_ >= ahead) put(queued_ % ahead);
    queue_[queued_ % ahead] = {k, value};
    ++queued_;
  }
  void flush() {
    for (std::size_t q = queued_ > ahead ? queued_ - ahead : 0; q < queued_; ++q) put(q % ahead);
    queued_ = 0;
  }

 private:
  static constexpr std::size_t ahead = 16;
  void put(std::size_t i) { cache_.put(queue_[i].first, queue_[i].second); }
  score_cache& cache_;
  std::pair<score_cache::key, double> queue_[ahead];
  std::size_t queued_ = 0;
};

// Counter: local(v, parents), prepare(v, parents, base) and
// with_extra(base, u), with its column type Counter::base (see score.h).
// `cost` is the work of one score in record passes, to size thread shares.
template <class Counter>
class engine {
 public:
  engine(std::vector<Counter> counters, int n, double cost, const search_settings& s)
      : s_(s), n_(n), words_((n + 63) / 64), cost_(cost), lanes_(lanes_of(std::move(counters))) {
    // Room for every column and half again (a restart finds the columns
    // it left), at 24 bytes a slot and at least half the slots free.
    cache_.set_limit(std::max<std::size_t>(std::size_t{1} << 19,
                                           3 * static_cast<std::size_t>(n_) * n_ / 2));
    cache_.reserve(static_cast<std::size_t>(n_) * n_ + 1024);
    arc_.assign(static_cast<std::size_t>(n_) * n_, 0);
    joined_.assign(static_cast<std::size_t>(n_) * n_, 0);
    delta_.assign(static_cast<std::size_t>(n_) * n_, none);
    raw_.assign(static_cast<std::size_t>(n_) * n_, none);
    raw_valid_.assign(n_, 0);
    reach_.assign(static_cast<std::size_t>(n_) * words_, 0);
    local_.assign(n_, 0);
    bound_.assign(n_, none);
    parents_.assign(n_, {});
    members_.resize(n_);
    for (int u = 0; u < n_; ++u) members_[u] = score_cache::member(u);
    required_by_column_.resize(static_cast<std::size_t>(n_) * n_);
    forbidden_by_column_.resize(static_cast<std::size_t>(n_) * n_);
    for (int f = 0; f < n_; ++f)
      for (int t = 0; t < n_; ++t) {
        required_by_column_[idx(t, f)] = s_.required[idx(f, t)];
        forbidden_by_column_[idx(t, f)] = s_.forbidden[idx(f, t)];
      }
  }
  // Stores still under way read the lanes and write the cache.
  ~engine() {
    try {
      settle();
    } catch (...) {
    }
  }
  engine(const engine&) = delete;
  engine& operator=(const engine&) = delete;

  // Sets the structure and recomputes every local score and column.
  void reset(const std::vector<std::vector<int>>& parents) {
    settle();
    ahead_ready_ = false;
    parents_ = parents;
    std::fill(arc_.begin(), arc_.end(), 0);
    std::fill(joined_.begin(), joined_.end(), 0);
    hash_ = 0;
    for (int t = 0; t < n_; ++t) {
      std::sort(parents_[t].begin(), parents_[t].end());
      for (int f : parents_[t]) {
        arc_[idx(f, t)] = 1;
        joined_[idx(f, t)] = joined_[idx(t, f)] = 1;
        hash_ ^= zobrist(idx(f, t));
      }
    }
    arcs_.clear();
    for (int t = 0; t < n_; ++t)
      for (int f : parents_[t]) arcs_.emplace_back(f, t);
    std::sort(arcs_.begin(), arcs_.end());
    rebuild_reach();
    std::fill(bound_.begin(), bound_.end(), none);
    grown_.assign(n_, cache_.empty());
    if (n_ >= 4 * pool_->size()) {
      recompute_all();
      return;
    }
    // Column by column, as the first structure on many workers stores.
    resetting_ = true;
    for (int v = 0; v < n_; ++v) {
      check_interrupt();
      recompute(v);
    }
    resetting_ = false;
  }

  double score() const {
    double s = 0;
    for (double x : local_) s += x;
    return s;
  }
  const std::vector<std::vector<int>>& parents() const noexcept { return parents_; }
  double computed() const noexcept { return computed_; }
  std::uint64_t hash() const noexcept { return hash_; }

  // The best allowed move, in the documented order; with `tabu`, the best
  // to a structure not in the list, whatever its gain.
  move best(const std::deque<std::uint64_t>* tabu) {
    int c = -1;
    if (tabu == nullptr && ahead_ready_) c = ahead_column_;
    else records(-1, tabu);
    ahead_ready_ = false;
    return pick(c);
  }

  // Every allowed move, for random perturbation.
  std::vector<move> allowed_moves() const {
    std::vector<move> out;
    for (int f = 0; f < n_; ++f) {
      for (int t = 0; t < n_; ++t) {
        if (f == t) continue;
        const double g = delta_[idx(f, t)];
        if (g == none) continue;
        if (!arc_[idx(f, t)]) {
          if (!arc_[idx(t, f)] && !reaches(t, f)) out.push_back(move{move_kind::add, f, t, g});
          continue;
        }
        out.push_back(move{move_kind::remove, f, t, g});
        if (delta_[idx(t, f)] != none && !other_path(f, t))
          out.push_back(move{move_kind::reverse, f, t, g + delta_[idx(t, f)]});
      }
    }
    return out;
  }

  // With `ahead`, the next best() without a tabu list is partly found
  // while the new column is being computed.
  void apply(const move& m, bool ahead = false) {
    ahead_ready_ = false;
    const int f = m.f, t = m.t;
    switch (m.kind) {
      case move_kind::add:
        arc_[idx(f, t)] = 1;
        joined_[idx(f, t)] = joined_[idx(t, f)] = 1;
        insert(parents_[t], f);
        insert(arcs_, {f, t});
        hash_ ^= zobrist(idx(f, t));
        add_reach(f, t);
        recompute(t, known(f, t), ahead);
        break;
      case move_kind::remove:
        arc_[idx(f, t)] = 0;
        joined_[idx(f, t)] = joined_[idx(t, f)] = 0;
        erase(parents_[t], f);
        erase(arcs_, {f, t});
        hash_ ^= zobrist(idx(f, t));
        grown_[t] = 0;
        reopen_below(t);
        rebuild_reach();
        // t -> f was blocked by the arc; it can be added now.
        raise_bound(t, delta_[idx(t, f)]);
        recompute(t, known(f, t), ahead);
        break;
      case move_kind::reverse:
        arc_[idx(f, t)] = 0;
        arc_[idx(t, f)] = 1;
        erase(parents_[t], f);
        insert(parents_[f], t);
        erase(arcs_, {f, t});
        insert(arcs_, {t, f});
        hash_ ^= zobrist(idx(f, t)) ^ zobrist(idx(t, f));
        grown_[t] = 0;
        reopen_below(t);
        rebuild_reach();
        {
          const double t_after = known(f, t), f_after = known(t, f);
          recompute(t, t_after);
          recompute(f, f_after);
        }
        break;
      default: break;
    }
  }

 private:
  std::size_t idx(int f, int t) const noexcept {
    return static_cast<std::size_t>(f) * n_ + t;
  }
  bool reaches(int from, int to) const noexcept {
    return (reach_[static_cast<std::size_t>(from) * words_ + (to >> 6)] >> (to & 63)) & 1;
  }
  // A directed path f ~> t other than the arc f -> t itself.
  bool other_path(int f, int t) const noexcept {
    for (int c = 0; c < n_; ++c)
      if (c != t && arc_[idx(f, c)] && reaches(c, t)) return true;
    return false;
  }
  template <class T>
  static void insert(std::vector<T>& p, const T& x) {
    p.insert(std::lower_bound(p.begin(), p.end(), x), x);
  }
  template <class T>
  static void erase(std::vector<T>& p, const T& x) {
    p.erase(std::lower_bound(p.begin(), p.end(), x));
  }
  // bound_[f] is at least the gain of every allowed addition f -> t; it
  // is raised by the gain g of a cell of row f that can be an addition as
  // cells change, and made exact when scanned.
  void raise_bound(int f, double g) noexcept {
    if (g > bound_[f]) bound_[f] = g;
  }
  // An arc into b is about to go: an addition f -> x that closed a cycle
  // through it may be allowed afterwards, which takes b ~> f, so the rows
  // of b and of the nodes below it (reachability before the change) are
  // scanned again.
  void reopen_below(int b) {
    constexpr double unknown = std::numeric_limits<double>::infinity();
    for (int x = 0; x < n_; ++x)
      if (x == b || reaches(b, x)) bound_[x] = unknown;
  }

  void add_reach(int f, int t) {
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
  void rebuild_reach() {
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

  double cached_local(int v, const std::vector<int>& parents) {
    const score_cache::key k = score_cache::of(v, parents);
    double value;
    if (cache_.find(k, value)) return value;
    value = lanes_[0].counter.local(v, parents);
    ++computed_;
    cache_.put(k, value);
    return value;
  }

  // Lists the tasks of the column of v, the parents to add (todo) and to
  // drop, and unless told not to clears the cells that will not be tasks
  // any more (additions, when v has as many parents as it may).
  void column_tasks(int v, std::vector<int>& todo, std::vector<int>& drop, bool clear = true) {
    const std::vector<int>& P = parents_[v];
    const bool can_add = s_.max_parents < 0 || static_cast<int>(P.size()) < s_.max_parents;
    todo.clear();
    drop.clear();
    // Every other cell is written again once counted, or stays unset.
    if (clear && !can_add)
      for (int u = 0; u < n_; ++u) delta_[idx(u, v)] = none;
    // The lists by column, read along a row; P is sorted.
    const char* required = &required_by_column_[idx(v, 0)];
    const char* forbidden = &forbidden_by_column_[idx(v, 0)];
    auto parent = P.begin();
    for (int u = 0; u < n_; ++u) {
      if (u == v) continue;
      if (parent != P.end() && *parent == u) {
        ++parent;
        if (!required[u]) drop.push_back(u);
      } else if (can_add && !forbidden[u]) {
        todo.push_back(u);
      }
    }
  }

  // Every column at once, with the values recompute(v) for each v would
  // leave: each worker takes whole columns, looking scores up in the cache
  // (read only) and counting the missing ones; then worker w stores those
  // whose keys fall in its shards, column by column and in list order, the
  // same for any thread count; then each row's bound is set from the
  // table. Columns go in batches, with an interrupt check between them.
  void recompute_all() {
    settle();
    std::fill(raw_valid_.begin(), raw_valid_.end(), 0);
    const int k = pool_->size();
    // The keys of different columns differ (each holds its node), so an
    // empty cache finds none of them: the first structure looks nothing up.
    const bool fresh = cache_.empty();
    // Two nodes without parents, each allowed as the other's parent, share
    // one table of joint counts: one of the two columns counts both scores
    // and writes both cells, the column of v for the u that lie in the half
    // of the circle 0..n-1 just before v, so that columns cost alike. The
    // locals of such nodes are known beforehand, so no worker writes one
    // that another reads.
    const bool pairs = fresh && s_.max_parents != 0;
    auto paired = [&](int u, int v) {
      return pairs && parents_[u].empty() && parents_[v].empty() && !s_.forbidden[idx(u, v)] &&
             !s_.forbidden[idx(v, u)] && lanes_[0].counter.pairs_with(u, v);
    };
    auto counts_pair = [&](int v, int u) {
      const int d = (v - u + n_) % n_;
      return 2 * d < n_ || (2 * d == n_ && v > u);
    };
    if (pairs) {
      for (int v = 0; v < n_; ++v)
        if (parents_[v].empty()) local_[v] = lanes_[0].counter.local(v, parents_[v]);
    }
    // A worker writes the cells of its column into a column-major copy and
    // the cells of a pair's reverse straight into the table, in the row of
    // its own column; the copy is folded into the table afterwards. Cells of
    // neighbouring columns share cache lines, and written by different
    // workers at once every write would move one between them.
    std::fill(delta_.begin(), delta_.end(), none);
    columns_.resize(delta_.size());
    // Batches of about the same time on any number of workers, at least a
    // few columns per worker: the end of each leaves workers idle.
    const int batch = std::min(
        n_, std::max(16 * k, static_cast<int>(std::min(
                                 256.0, 4e8 * k / (static_cast<double>(n_) * cost_)))));
    if (static_cast<int>(found_.size()) < batch) found_.resize(batch);
    for (int c0 = 0; c0 < n_; c0 += batch) {
      check_interrupt();
      const int c1 = std::min(n_, c0 + batch);
      std::atomic<int> next(c0);
      auto columns = [&](int w) {
        lane& cw = lanes_[w];
        for (int v = next++; v < c1; v = next++) {
          found_column& found = found_[v - c0];
          found.parts.resize(k);
          for (auto& part : found.parts) {
            part.clear();
            part.reserve(n_ / k + 16);
          }
          // Each score goes to the list of the worker that stores it.
          auto out = [&found, k](const score_cache::key& key, double value) {
            found.parts[score_cache::shard(key) % k].emplace_back(key, value);
          };
          const std::vector<int>& P = parents_[v];
          const score_cache::key base_key = score_cache::of(v, P);
          double here;
          if (pairs && P.empty()) {
            here = local_[v];
            out(base_key, here);
          } else {
            if (fresh || !cache_.find(base_key, here)) {
              here = cw.counter.local(v, P);
              out(base_key, here);
            }
            local_[v] = here;
          }
          column_tasks(v, cw.todo, cw.drop, false);
          double* column = &columns_[idx(v, 0)];
          std::fill(column, column + n_, none);
          bool prepared = false;
          for (int u : cw.todo) {
            const score_cache::key key = score_cache::plus(base_key, members_[u]);
            const bool pair = paired(u, v);
            if (pair && !counts_pair(v, u)) continue;
            double value;
            if (pair || fresh || !cache_.find(key, value)) {
              if (!prepared) {
                cw.counter.prepare(v, P, cw.base);
                prepared = true;
              }
              if (pair) {
                double u_given_v;
                cw.counter.pair(cw.base, u, value, u_given_v);
                out(score_cache::with(score_cache::of(u, parents_[u]), v), u_given_v);
                delta_[idx(v, u)] = u_given_v - local_[u];
              } else {
                value = cw.counter.with_extra(cw.base, u);
              }
              out(key, value);
            }
            column[u] = value - here;
          }
          for (int u : cw.drop) {
            const score_cache::key key = score_cache::minus(base_key, members_[u]);
            double value;
            if (fresh || !cache_.find(key, value)) {
              value = cw.without(v, P, u);
              out(key, value);
            }
            column[u] = value - here;
          }
        }
      };
      pool_->run(k, columns);
      auto store = [&](int w) {
        ahead_store put(cache_);
        for (int v = c0; v < c1; ++v)
          for (const auto& kv : found_[v - c0].parts[w]) put(kv.first, kv.second);
        put.flush();
      };
      pool_->run(k, store);
      for (int v = c0; v < c1; ++v)
        for (const auto& part : found_[v - c0].parts) computed_ += static_cast<double>(part.size());
    }
    // Worker w folds in and bounds one block of rows.
    auto bounds = [&](int w) {
      const int f0 = static_cast<int>(static_cast<std::int64_t>(n_) * w / k);
      const int f1 = static_cast<int>(static_cast<std::int64_t>(n_) * (w + 1) / k);
      for (int t = 0; t < n_; ++t) {
        const double* column = &columns_[idx(t, 0)];
        for (int f = f0; f < f1; ++f)
          if (column[f] != none) delta_[idx(f, t)] = column[f];
      }
      for (int f = f0; f < f1; ++f) {
        const double* row = &delta_[idx(f, 0)];
        const char* joined = &joined_[idx(f, 0)];
        double m = none;
        for (int t = 0; t < n_; ++t)
          if (row[t] != none && !joined[t]) m = std::max(m, row[t]);
        bound_[f] = m;
      }
    };
    pool_->run(k, bounds);
  }

  // The score of t once the move at cell (f, t) is made, when its column
  // was last computed by a step; else NaN, and the cache holds it.
  double known(int f, int t) const noexcept {
    return raw_valid_[t] ? raw_[idx(t, f)] : std::numeric_limits<double>::quiet_NaN();
  }

  // Local score of v and the column of score changes delta[. -> v];
  // `local`, when not NaN, is the score of v given its parents.
  void recompute(int v, double local = std::numeric_limits<double>::quiet_NaN(),
                 bool ahead = false) {
    settle();
    const std::vector<int>& P = parents_[v];
    const score_cache::key base_key = score_cache::of(v, P);
    if (std::isnan(local)) {
      local_[v] = cached_local(v, P);
    } else {
      // A deletion looks it up once v has another parent.
      local_[v] = local;
      cache_.put(base_key, local);
    }
    raw_valid_[v] = 1;
    column_tasks(v, todo_, drop_);
    // Tasks 0..A-1 add todo_[i] to P; tasks A.. drop drop_[i - A] from it.
    const std::size_t A = todo_.size(), tasks = A + drop_.size();
    if (tasks == 0) return;
    // At most the pool's size: a share that did not run would leave its
    // tasks' cells unset.
    const int threads = static_cast<int>(std::min<std::size_t>(
        static_cast<std::size_t>(pool_->size()),
        std::max<std::size_t>(1, static_cast<std::size_t>(tasks * cost_ / 200000))));
    // The calling thread scans the rest of the table for the next step
    // while the others count.
    const bool scan = ahead && threads > 1;
    // Worker w of k takes the tasks whose keys fall in its shards of the
    // cache: it alone looks them up and stores the missing ones once they
    // are counted, in task order, so no two threads touch one shard and
    // each shard sees its keys in the same order whatever the thread count.
    // The other workers store while the calling thread writes the column,
    // finds the next move and applies it. The missing scores themselves
    // are counted by whoever is free: a worker done with its own list
    // takes tasks from the lists of the others, since cores run at
    // different speeds on a shared machine.
    // Each worker prepares the column for itself when it first counts an
    // addition: a column written by one core and read by the others would
    // cost more in moving cache lines between them than preparing it does.
    // Every value is a pure function of its parent set, so none of this
    // changes the result. Deletions, at the end of each list, go first.
    // A node whose parents have only grown since the cache started empty
    // has had each size of parent set once, so no set one larger than its
    // parents is in the cache: its additions are not looked up (nor their
    // slots fetched, unless they are stored). Deletions may be there.
    const bool unseen = grown_[v] != 0;
    // Such additions are not stored either, unless the search may come
    // back to this column: no later step of a climb looks them up but the
    // one whose move is taken, and that one the column keeps (raw_).
    store_additions_ = revisits_ || !unseen || resetting_;
    // Additions neither looked up nor stored belong to no shard and need
    // no key: each worker lists one block of them, so that it reads the
    // same nodes' records step after step and finds them in its own cache.
    const bool blocks = !store_additions_;
    std::atomic<bool> stopped(false);
    for (int w = 0; w < threads; ++w) shares_[w].clear();
    auto count = [&](lane& by, miss& m) {
      if (!m.add) {
        m.value = by.without(v, P, m.u);
        return;
      }
      if (!by.prepared) {
        by.counter.prepare(v, P, by.base);
        by.prepared = true;
      }
      m.value = by.counter.with_extra(by.base, m.u);
    };
    // Counts what is left of worker l's list, from its end.
    auto drain = [&](lane& by, int l, int listed) {
      share& sh = shares_[l];
      std::vector<miss>& list = lanes_[l].misses;
      int counted = 0;
      for (int c = sh.next.fetch_add(1); c < listed; c = sh.next.fetch_add(1)) {
        count(by, list[listed - 1 - c]);
        ++counted;
      }
      // Once per drain: one write per task would move the line between
      // the cores taking from the list at every task.
      if (counted > 0) sh.done.fetch_add(counted, std::memory_order_acq_rel);
    };
    auto job = [&](int w, int k) {
      lane& own = lanes_[w];
      own.prepared = false;
      try {
        own.misses.clear();
        own.cells.clear();
        if (blocks)
          for (std::size_t i = A * w / k; i < A * (w + 1) / k; ++i)
            own.misses.push_back(miss{todo_[i], score_cache::key{}, 0.0, true});
        for (std::size_t i = blocks ? A : 0; i < tasks; ++i) {
          const bool add = i < A;
          const int u = add ? todo_[i] : drop_[i - A];
          const score_cache::key key = add ? score_cache::plus(base_key, members_[u])
                                           : score_cache::minus(base_key, members_[u]);
          if (score_cache::shard(key) % k != w) continue;
          // Every slot listed here is read or written: the slots are fetched
          // ahead of the lookups, which then overlap.
          cache_.prefetch(key);
          own.misses.push_back(miss{u, key, 0.0, add});
        }
        std::size_t kept = 0;
        for (const miss& m : own.misses) {
          double value;
          if ((!m.add || !unseen) && cache_.find(m.key, value)) {
            own.cells.emplace_back(m.u, value);
          } else {
            own.misses[kept++] = m;
          }
        }
        own.misses.resize(kept);
        const int mine = static_cast<int>(kept);
        shares_[w].listed.store(mine, std::memory_order_release);
        // The others take from the calling thread's list meanwhile.
        if (w == 0 && scan) records(v, nullptr);
        drain(own, w, mine);
        // A worker that lists late (one on a busy core, say) still gets
        // help: the others wait for its list rather than for its end.
        for (int j = 1; j < k; ++j) {
          const int l = (w + j) % k;
          int listed;
          while ((listed = shares_[l].listed.load(std::memory_order_acquire)) < 0) {
            if (stopped.load(std::memory_order_acquire)) return;
            cpu_pause();
          }
          if (listed > 0) drain(own, l, listed);
        }
        while (shares_[w].done.load(std::memory_order_acquire) < mine) {
          if (stopped.load(std::memory_order_acquire)) return;  // its worker reports the error
          cpu_pause();
        }
      } catch (...) {
        stopped.store(true, std::memory_order_release);
        throw;
      }
    };
    if (threads <= 1) {
      job(0, 1);
      store(0);
    } else {
      auto job_of = [&job, threads](int w) { job(w, threads); };
      pool_->run(threads, job_of);
      pool_->start(threads, [this](int w) { store(w); });
      storing_ = true;
      store(0);
    }
    // The calling thread writes the column: its cells lie on as many cache
    // lines, which the scan of the next step reads on this thread.
    const double here = local_[v];
    const char* joined = &joined_[idx(v, 0)];  // joined_ is symmetric: row v is column v
    auto cell = [&](int u, double value) {
      raw_[idx(v, u)] = value;
      const double g = value - here;
      delta_[idx(u, v)] = g;
      if (!joined[u]) raise_bound(u, g);
    };
    for (int w = 0; w < threads; ++w) {
      computed_ += static_cast<double>(lanes_[w].misses.size());
      for (const auto& c : lanes_[w].cells) cell(c.first, c.second);
      for (const miss& m : lanes_[w].misses) cell(m.u, m.value);
    }
    if (scan) {
      ahead_column_ = v;
      ahead_ready_ = true;
    }
  }

  // A move replaces the best so far only when it gains more than that by
  // the tolerance, so only a move whose gain passes every gain before it
  // in the order (a new greatest) can be taken; moves that are not new
  // greatest gains of a part of the order are not new greatest gains of
  // the whole either. So best() works in two parts: records(c) lists, in
  // order, the new greatest gains among the allowed moves that do not read
  // column c (-1: among all moves), and pick(c) merges into them the moves
  // that read column c, in order, and takes the best by the tie rule.
  // While the workers count column c, the calling thread runs records(c);
  // pick(c) follows once the column is written.
  void records(int c, const std::deque<std::uint64_t>* tabu) {
    if (c < 0) records_of<false>(c, tabu);
    else records_of<true>(c, tabu);
  }
  // Compiled apart for a column left out or not: the row scan is the hot
  // loop of a search on one thread.
  template <bool LeftOut>
  void records_of(int c, const std::deque<std::uint64_t>* tabu) {
    ahead_.clear();
    double top = none;
    auto passes = [&](double g) { return ahead_.empty() || g > top; };
    // A move to a tabu structure is not allowed, so it sets no record.
    auto keep = [&](move_kind k, int f, int t, double g, std::uint64_t change) {
      if (tabu != nullptr && std::find(tabu->begin(), tabu->end(), hash_ ^ change) != tabu->end())
        return;
      ahead_.push_back(move{k, f, t, g});
      top = g;
    };
    // A row whose bound does not pass the greatest gain so far holds no
    // record, so most steps scan a few rows; a scanned row's bound is made
    // exact again (but for column c, whose cells raise it when written).
    // The gain is read first, so most cells cost one sequential comparison.
    for (int f = 0; f < n_; ++f) {
      if (bound_[f] == none || !passes(bound_[f])) continue;
      const double* row = &delta_[idx(f, 0)];
      const char* joined = &joined_[idx(f, 0)];
      double exact = none;
      for (int t = 0; t < n_; ++t) {
        const double g = row[t];
        if (g == none || joined[t] || (LeftOut && t == c)) continue;
        const bool higher = g > exact;
        if (!higher && !passes(g)) continue;
        if (reaches(t, f)) continue;
        if (higher) exact = g;
        if (passes(g)) keep(move_kind::add, f, t, g, zobrist(idx(f, t)));
      }
      bound_[f] = exact;
    }
    // Deletions and reversals visit the arcs alone, in the same order.
    for (const auto& ft : arcs_) {
      const int f = ft.first, t = ft.second;
      const double g = delta_[idx(f, t)];
      if (t != c && g != none && passes(g)) keep(move_kind::remove, f, t, g, zobrist(idx(f, t)));
    }
    for (const auto& ft : arcs_) {
      const int f = ft.first, t = ft.second;
      if (f == c || t == c) continue;
      const double d = delta_[idx(f, t)], a = delta_[idx(t, f)];
      if (d == none || a == none || !passes(d + a)) continue;
      if (other_path(f, t)) continue;
      keep(move_kind::reverse, f, t, d + a, zobrist(idx(f, t)) ^ zobrist(idx(t, f)));
    }
  }

  move pick(int c) {
    const double tol = 1e-9 * std::max(1.0, std::fabs(score()));
    move b;
    double bar = none, top = none;
    bool seen = false;
    // Feeds a move in order; legality is checked only for a move that
    // could be taken.
    auto feed = [&](const move& m, bool legal_known) {
      if (seen && !(m.gain > top)) return;
      if (!legal_known) {
        if (m.kind == move_kind::add && reaches(m.t, m.f)) return;
        if (m.kind == move_kind::reverse && other_path(m.f, m.t)) return;
      }
      seen = true;
      top = m.gain;
      if (b.kind == move_kind::none || m.gain > bar) {
        b = m;
        bar = m.gain + tol;
      }
    };
    std::size_t i = 0;
    if (c >= 0) {
      // The records up to a place in the order, then the column's move there.
      auto at = [&](move_kind k, int f, int t, double g) {
        for (; i < ahead_.size(); ++i) {
          const move& a = ahead_[i];
          if (a.kind > k || (a.kind == k && (a.f > f || (a.f == f && a.t > t)))) break;
          feed(a, true);
        }
        feed(move{k, f, t, g}, false);
      };
      // The column's additions are its tasks (todo_, in order, still those
      // of c); an arc c -> u joins the pair.
      const char* out_of_c = &arc_[idx(c, 0)];
      for (int u : todo_) {
        const double g = delta_[idx(u, c)];
        if (g != none && !out_of_c[u]) at(move_kind::add, u, c, g);
      }
      const std::vector<int>& into = parents_[c];
      for (int f : into)
        if (delta_[idx(f, c)] != none) at(move_kind::remove, f, c, delta_[idx(f, c)]);
      // Reversals of the arcs into c and out of it, by from node and then to.
      auto reversal = [&](int f, int t) {
        const double d = delta_[idx(f, t)], a = delta_[idx(t, f)];
        if (d != none && a != none) at(move_kind::reverse, f, t, d + a);
      };
      const auto split = std::lower_bound(into.begin(), into.end(), c);
      for (auto p = into.begin(); p != split; ++p) reversal(*p, c);
      for (int x = 0; x < n_; ++x)
        if (out_of_c[x]) reversal(c, x);
      for (auto p = split; p != into.end(); ++p) reversal(*p, c);
    }
    for (; i < ahead_.size(); ++i) feed(ahead_[i], true);
    return b;
  }

  // Worker w's counted scores into the cache, in its list's order. The
  // slots fetched for the lookups have left this core's caches by now, as
  // counting streams the data through them.
  void store(int w) {
    ahead_store put(cache_);
    for (const miss& m : lanes_[w].misses)
      if (store_additions_ || !m.add) put(m.key, m.value);
    put.flush();
  }
  // Waits for the stores of the last column, before the cache or the
  // lanes are used again.
  void settle() {
    if (!storing_) return;
    storing_ = false;
    pool_->finish();
  }

  const search_settings& s_;
  const int n_, words_;
  const double cost_;
  // A score missing from the cache in a column (`add`: with u rather than
  // without it), listed and stored by the worker whose shard holds its key.
  struct miss {
    int u;
    score_cache::key key;
    double value;
    bool add;
  };
  // What one worker writes as it goes: its counter with its count buffers,
  // its task lists, its prepared column, the scores missing from its shards
  // and the cells its shards held. The gaps keep two workers' fields off one
  // cache line, where every write of one would stall the other.
  struct lane {
    explicit lane(Counter c) : counter(std::move(c)) {}
    char gap[64] = {};
    Counter counter;
    std::vector<int> todo, drop, minus;
    typename Counter::base base;
    bool prepared = false;  // base holds the column being computed
    std::vector<miss> misses;
    std::vector<std::pair<int, double>> cells;  // (u, score of v with or without u)
    char tail[64] = {};
    // The score of v given its parents P but u.
    double without(int v, const std::vector<int>& P, int u) {
      minus = P;
      erase(minus, u);
      return counter.local(v, minus);
    }
  };
  static std::vector<lane> lanes_of(std::vector<Counter> counters) {
    std::vector<lane> out;
    out.reserve(counters.size());
    for (Counter& c : counters) out.emplace_back(std::move(c));
    return out;
  }
  // How far the counting of a worker's list has gone in a column: its
  // length once listed (-1 before), the next task to take and the tasks
  // done. On cache lines of its own, as other workers take from it.
  struct share {
    char gap[64];
    std::atomic<int> listed{-1}, next{0}, done{0};
    char tail[64];
    void clear() noexcept {
      listed.store(-1, std::memory_order_relaxed);
      next.store(0, std::memory_order_relaxed);
      done.store(0, std::memory_order_relaxed);
    }
  };
  std::vector<lane> lanes_;
  std::unique_ptr<share[]> shares_{new share[lanes_.size()]};
  pool_lease pool_{static_cast<int>(lanes_.size()) - 1};
  bool storing_ = false;  // a start() of store() not yet finished
  // records(): the new greatest gains, in order, and the column it left out.
  std::vector<move> ahead_;
  int ahead_column_ = -1;
  bool ahead_ready_ = false;
  // Tabu search and restarts come back to structures seen before.
  const bool revisits_ = s_.tabu > 0 || s_.restarts > 0;
  bool store_additions_ = true;  // for store(): this column's additions too
  bool resetting_ = false;       // reset() is computing columns one by one
  std::vector<double> bound_;
  score_cache cache_;
  std::vector<int> todo_, drop_;
  std::vector<score_cache::key> members_;  // score_cache::member(u) for each node
  // The settings' lists transposed, [t * n + f]: a column reads one row.
  std::vector<char> required_by_column_, forbidden_by_column_;
  // For recompute_all(): the scores each column of a batch counted, in one
  // list per worker that stores them (parts[w]: the keys of shards s with
  // s % k == w, in the column's order), each column on cache lines of its
  // own, as different workers fill them.
  struct found_column {
    std::vector<std::vector<std::pair<score_cache::key, double>>> parts;
    char gap[64] = {};
  };
  std::vector<found_column> found_;
  std::vector<std::pair<int, int>> arcs_;  // the arcs, sorted by from, then to
  std::vector<int> first_, indegree_, order_;  // for rebuild_reach()
  std::vector<char> arc_;
  std::vector<char> joined_;  // arc_ or its transpose: the row scan reads rows only
  std::vector<char> grown_;   // per node: parents only added since the cache started empty
  std::vector<double> delta_;
  // The scores behind delta_ for the columns computed by steps (raw_valid_),
  // by column: [t * n + f], the score of t with f added or dropped.
  std::vector<double> raw_;
  std::vector<char> raw_valid_;
  std::vector<double> columns_;  // recompute_all(): delta_ by column, [t * n + f]
  std::vector<std::uint64_t> reach_;
  std::vector<double> local_;
  std::vector<std::vector<int>> parents_;
  std::uint64_t hash_ = 0;
  double computed_ = 0;
};

// Reports a step to the R progress function, if there is one.
void report(SEXP progress, double step, const move& m, double score) {
  if (progress == R_NilValue) return;
  const int f = m.f + 1, t = m.t + 1;
  const char* op = kind_name(m.kind);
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

struct snapshot {
  std::vector<std::vector<int>> parents;
  double score;
};

template <class Counter>
search_result search_with(std::vector<Counter> counters, int n, double cost,
                          const search_settings& s) {
  engine<Counter> e(std::move(counters), n, cost, s);
  e.reset(s.start);
  double steps = 0;
  auto threshold = [&]() { return std::sqrt(2.220446e-16) * std::max(1.0, std::fabs(e.score())); };

  auto climb = [&]() {
    double taken = 0;
    if (s.tabu <= 0) {
      while (taken < s.max_steps) {
        check_interrupt();
        const move m = e.best(nullptr);
        if (m.kind == move_kind::none || !(m.gain > threshold())) break;
        e.apply(m, true);
        ++taken;
        report(s.progress, ++steps, m, e.score());
      }
      return;
    }
    std::deque<std::uint64_t> tabu{e.hash()};
    snapshot best{e.parents(), e.score()};
    int since_best = 0;
    while (taken < s.max_steps && since_best < s.max_tabu) {
      check_interrupt();
      const move m = e.best(&tabu);
      if (m.kind == move_kind::none) break;
      e.apply(m);
      ++taken;
      report(s.progress, ++steps, m, e.score());
      tabu.push_back(e.hash());
      while (static_cast<int>(tabu.size()) > s.tabu) tabu.pop_front();
      if (e.score() > best.score + threshold()) {
        best = snapshot{e.parents(), e.score()};
        since_best = 0;
      } else {
        ++since_best;
      }
    }
    if (best.score > e.score()) e.reset(best.parents);
  };

  climb();
  snapshot best{e.parents(), e.score()};
  std::mt19937_64 rng(s.seed);
  for (int r = 0; r < s.restarts; ++r) {
    if (r > 0) e.reset(best.parents);
    for (int k = 0; k < s.perturb; ++k) {
      const std::vector<move> moves = e.allowed_moves();
      if (moves.empty()) break;
      e.apply(moves[std::uniform_int_distribution<std::size_t>(0, moves.size() - 1)(rng)]);
    }
    climb();
    if (e.score() > best.score + threshold()) best = snapshot{e.parents(), e.score()};
  }
  if (s.restarts > 0) e.reset(best.parents);

  search_result out;
  out.parents = e.parents();
  out.score = e.score();
  out.steps = steps;
  out.computed = e.computed();
  return out;
}

}  // namespace

search_result run_search(const data_codes& codes, const table_scorer& scorer,
                         const std::vector<std::string>& names, const search_settings& s) {
  std::vector<local_counter> counters;
  for (int i = 0; i < std::max(1, s.threads); ++i) counters.emplace_back(codes, scorer, names);
  return search_with(std::move(counters), codes.n(), static_cast<double>(codes.N()), s);
}

search_result run_search(const gaussian_data& data, score_kind kind, const search_settings& s) {
  std::vector<gaussian_counter> counters;
  for (int i = 0; i < std::max(1, s.threads); ++i) counters.emplace_back(data, kind);
  const double p = 4;  // a few parents: O(p^2) a score
  return search_with(std::move(counters), data.n(), p * p / 8, s);
}

}  // namespace tarnwick

using namespace tarnwick;

namespace {

SEXP element(SEXP list, const char* name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  for (R_xlen_t i = 0; i < Rf_xlength(list); ++i)
    if (std::string(CHAR(STRING_ELT(names, i))) == name) return VECTOR_ELT(list, i);
  throw invalid_argument(std::string("missing setting `") + name + "`");
}
double number(SEXP list, const char* name) {
  SEXP x = element(list, name);
  if (!Rf_isNumeric(x) || Rf_xlength(x) != 1)
    throw invalid_argument(std::string("setting `") + name + "` must be one number");
  return Rf_asReal(x);
}

std::vector<std::string> string_vector(SEXP x) {
  std::vector<std::string> out;
  if (TYPEOF(x) != STRSXP) throw invalid_argument("names must be a character vector");
  for (R_xlen_t i = 0; i < Rf_xlength(x); ++i) out.emplace_back(CHAR(STRING_ELT(x, i)));
  return out;
}

// An n x n 0/1 mask from the arcs of a k x 2 arc list (0-based).
std::vector<char> arc_mask(SEXP arcs, int n) {
  numeric_matrix m = numeric_matrix_arg(arcs);
  std::vector<char> mask(static_cast<std::size_t>(n) * n, 0);
  require_arc_columns(m, "arcs");
  const R_xlen_t k = m.nrow();
  for (R_xlen_t r = 0; r < k; ++r) {
    const double f = m.data()[r], t = m.data()[k + r];
    if (!index_in_range(f, n) || !index_in_range(t, n))
      throw invalid_argument("an arc names a node outside the data");
    mask[static_cast<std::size_t>(f) * n + static_cast<std::size_t>(t)] = 1;
  }
  return mask;
}

score_rule rule_of(SEXP score, SEXP iss) {
  if (TYPEOF(score) != STRSXP || Rf_xlength(score) != 1)
    throw invalid_argument("`score` must be one string");
  score_rule rule;
  rule.kind = score_kind_named(CHAR(STRING_ELT(score, 0)));
  rule.iss = Rf_asReal(iss);
  return rule;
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

search_settings settings_of(SEXP settings, int n) {
  search_settings s;
  s.forbidden = arc_mask(element(settings, "forbidden"), n);
  s.required = arc_mask(element(settings, "required"), n);
  const std::vector<char> start = arc_mask(element(settings, "start"), n);
  s.start.assign(n, {});
  for (int f = 0; f < n; ++f)
    for (int t = 0; t < n; ++t)
      if (start[static_cast<std::size_t>(f) * n + t]) s.start[t].push_back(f);
  const double mp = number(settings, "max_parents");
  s.max_parents = std::isfinite(mp) ? static_cast<int>(mp) : -1;
  s.max_steps = number(settings, "max_steps");
  s.tabu = static_cast<int>(number(settings, "tabu"));
  s.max_tabu = static_cast<int>(number(settings, "max_tabu"));
  s.restarts = static_cast<int>(number(settings, "restarts"));
  s.perturb = static_cast<int>(number(settings, "perturb"));
  s.seed = static_cast<std::uint64_t>(number(settings, "seed"));
  s.threads = static_cast<int>(number(settings, "threads"));
  s.progress = element(settings, "progress");
  return s;
}

SEXP result_of(const search_result& r) {
  Rcpp::List out = Rcpp::List::create(
      Rcpp::Named("arcs") = Rcpp::RObject(arcs_of(r.parents)), Rcpp::Named("score") = r.score,
      Rcpp::Named("steps") = r.steps, Rcpp::Named("computed") = r.computed);
  return out;
}

// Checked 0-based parent sets of `nodes`, one per node, sorted.
std::vector<std::vector<int>> parent_sets(SEXP nodes, SEXP parents, int n) {
  const R_xlen_t k = Rf_xlength(nodes);
  if (TYPEOF(nodes) != INTSXP || TYPEOF(parents) != VECSXP || Rf_xlength(parents) != k)
    throw invalid_argument("`nodes` and `parents` must match");
  std::vector<std::vector<int>> out(k);
  for (R_xlen_t i = 0; i < k; ++i) {
    SEXP p = VECTOR_ELT(parents, i);
    if (TYPEOF(p) != INTSXP) throw invalid_argument("parents must be integer vectors");
    std::vector<int> ps(INTEGER(p), INTEGER(p) + Rf_xlength(p));
    std::sort(ps.begin(), ps.end());
    const int v = INTEGER(nodes)[i];
    if (v < 0 || v >= n) throw invalid_argument("a node outside the data");
    for (int x : ps)
      if (x < 0 || x >= n || x == v) throw invalid_argument("a parent outside the data");
    out[i] = ps;
  }
  return out;
}

}  // namespace

// The search on data codes. `columns`: list of integer level codes;
// `levels`: their level counts; `names`: variable names; `settings`: a
// named list (score, iss, forbidden, required, start arc lists, 0-based;
// max_parents, max_steps, tabu, max_tabu, restarts, perturb, seed,
// threads; progress; rows, NULL or the 1-based records to learn from).
// Returns list(arcs, score, steps, computed).
extern "C" SEXP tarnwick_search(SEXP columns, SEXP levels, SEXP names, SEXP settings) {
  BEGIN_RCPP
  const data_codes codes(columns, levels, element(settings, "rows"),
                        static_cast<int>(number(settings, "threads")));
  const std::vector<std::string> node_names = string_vector(names);
  const table_scorer scorer(rule_of(element(settings, "score"), element(settings, "iss")),
                            codes.N());
  const search_settings s = settings_of(settings, codes.n());
  return result_of(run_search(codes, scorer, node_names, s));
  END_RCPP
}

// The same for a Gaussian network: `columns` a list of double vectors.
extern "C" SEXP tarnwick_gaussian_search(SEXP columns, SEXP settings) {
  BEGIN_RCPP
  const gaussian_data data(columns, element(settings, "rows"));
  const score_rule rule = rule_of(element(settings, "score"), element(settings, "iss"));
  const search_settings s = settings_of(settings, data.n());
  return result_of(run_search(data, rule.kind, s));
  END_RCPP
}

// Gaussian local scores of `nodes` given `parents`, as below.
extern "C" SEXP tarnwick_gaussian_scores(SEXP columns, SEXP score, SEXP nodes, SEXP parents) {
  BEGIN_RCPP
  const gaussian_data data(columns);
  gaussian_counter counter(data, rule_of(score, Rf_ScalarReal(1)).kind);
  const std::vector<std::vector<int>> sets = parent_sets(nodes, parents, data.n());
  std::vector<double> out(sets.size());
  for (std::size_t i = 0; i < sets.size(); ++i) out[i] = counter.local(INTEGER(nodes)[i], sets[i]);
  return Rcpp::wrap(out);
  END_RCPP
}

// Local scores of `nodes` (0-based) given `parents` (a list of 0-based
// integer vectors, one per node), for the scoring rule `score`.
extern "C" SEXP tarnwick_local_scores(SEXP columns, SEXP levels, SEXP names, SEXP score,
                                      SEXP iss, SEXP nodes, SEXP parents) {
  BEGIN_RCPP
  const data_codes codes(columns, levels);
  const std::vector<std::string> node_names = string_vector(names);
  const table_scorer scorer(rule_of(score, iss), codes.N());
  local_counter counter(codes, scorer, node_names);
  const std::vector<std::vector<int>> sets = parent_sets(nodes, parents, codes.n());
  std::vector<double> out(sets.size());
  for (std::size_t i = 0; i < sets.size(); ++i) out[i] = counter.local(INTEGER(nodes)[i], sets[i]);
  return Rcpp::wrap(out);
  END_RCPP
}
