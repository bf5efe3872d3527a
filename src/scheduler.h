// The column scheduler of a search: computes the column of the change
// table of a node whose parents changed (its score with each candidate
// parent added and each parent dropped), or every column of a new
// structure, dealing the lookups and the counting to the kept worker
// threads. Results are the same for any number of workers, down to the
// count of computed scores. Workers never touch R.
//
// Counter supplies local(v, parents), prepare(v, parents, base),
// with_extra(base, u), pairs_with(u, v) and pair(base, u, ...), with its
// column type Counter::base (see score.h).
#ifndef TARNWICK_SCHEDULER_H
#define TARNWICK_SCHEDULER_H

#include "change_table.h"
#include "network.h"
#include "pool.h"
#include "score_cache.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace tarnwick {

// What the columns may hold: the arcs that must not appear, those that
// must stay, and the parent cap (-1 for none). A restricted search gives
// instead each node's candidate parents (sorted; the only arcs it may add)
// and the arcs that must stay, and leaves both sets empty: its change
// table is sparse.
struct column_limits {
  arc_set forbidden, required;
  int max_parents = -1;
  std::vector<std::vector<int>> candidates;
  std::vector<std::pair<int, int>> required_arcs;
  bool restricted() const noexcept { return !candidates.empty(); }
};

template <class Counter>
class column_scheduler {
 public:
  // One counter per worker; `cost` is the work of one score in record
  // passes, to size thread shares; `revisits` when the search may come
  // back to structures it has seen (tabu search, restarts).
  // `layout` is the change table's: dense, or for a restricted search the
  // candidates and the start's arcs.
  column_scheduler(std::vector<Counter> counters, const cell_layout& layout, double cost,
                   const column_limits& limits, bool revisits);
  ~column_scheduler();
  column_scheduler(const column_scheduler&) = delete;
  column_scheduler& operator=(const column_scheduler&) = delete;

  int workers() const noexcept { return static_cast<int>(work_.lanes.size()); }
  // Local scores counted so far (not found in the cache).
  double computed() const noexcept { return computed_; }

  // A new structure: which nodes' additions the cache may hold.
  void reset_rules(int n) { rules_.reset(n, settled().cache.empty()); }
  // Node v lost a parent.
  void shrunk(int v) noexcept { rules_.shrunk(v); }

  // The score of v given `parents`, from the cache or counted and stored.
  double local(int v, const std::vector<int>& parents);
  // Stores the score of v given `parents`, known from a step.
  void keep_local(int v, const std::vector<int>& parents, double value);

  // Writes column v of `table` for v's score `here` given its parents in
  // `net`. With `ahead`, the calling thread scans the rest of the table
  // for the next step while the workers count (table.scan_ahead), and the
  // table is told once the column is written. Some of the column's scores
  // may still be entering the cache on the workers when this returns.
  void column(int v, double here, const network_state& net, change_table& table, bool ahead);
  // Writes every column and every row bound of `table` and each node's
  // score into local, as column() for each node would leave them, with
  // `interrupt` called between batches of columns.
  void all_columns(const network_state& net, change_table& table, std::vector<double>& local,
                   const std::function<void()>& interrupt);
  // While on, a structure is being set column by column with column(),
  // and every score is stored.
  void resetting(bool on) noexcept { rules_.resetting(on); }
  // The candidate parents of the column last computed, in order.
  const std::vector<int>& additions() const noexcept { return todo_; }

 private:
  // A score missing from the cache in a column (`add`: with u rather than
  // without it), listed and stored by the worker whose shard holds its key.
  struct miss {
    int u;
    score_cache::key key;
    double value;
    bool add;
  };
  // What one worker writes as it goes: its counter with its count buffers,
  // its prepared column, the scores missing from its shards and the cells
  // its shards held. The gaps keep two workers' fields off one cache line,
  // where every write of one would stall the other.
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
    double without(int v, const std::vector<int>& P, int u);
  };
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
  // For all_columns(): the scores each column of a batch counted, in one
  // list per worker that stores them (parts[w]: the keys of shards s with
  // s % k == w, in the column's order), each column on cache lines of its
  // own, as different workers fill them.
  struct found_column {
    std::vector<std::vector<std::pair<score_cache::key, double>>> parts;
    char gap[64] = {};
  };
  // The lanes and the cache: what the stores a column leaves running on
  // the workers read and write. Reached only through settled(), which
  // waits for those stores first, so no use can overtake them.
  struct shared_work {
    std::vector<lane> lanes;
    score_cache cache;
  };
  shared_work& settled();

  // The column that column() computes, as its workers read it: node v with
  // parents P; tasks 0..additions-1 add todo_[i], the rest drop drop_[i -
  // additions]; `blocks` when additions are dealt by block rather than by
  // shard, `look_up` when they are looked up, `scan` when worker 0 scans
  // ahead; `stopped` once a worker has failed.
  struct column_job {
    shared_work& work;
    const network_state& net;
    change_table& table;
    int v;
    const std::vector<int>& P;
    score_cache::key base_key;
    std::size_t additions, tasks;
    bool blocks, look_up, scan;
    std::atomic<bool>& stopped;
  };
  // Worker w of k in column(): lists the tasks of its shards, takes the
  // cached scores, counts its missing ones, then helps count the others'.
  void list_and_count(int w, int k, const column_job& job);
  // Counts what is left of worker l's list (`listed` long) on lane `by`.
  void drain(lane& by, int l, int listed, const column_job& job);
  // Counts one missing score of the column on lane `by`.
  void count(lane& by, miss& m, const column_job& job);

  // The batch of columns c0..c1-1 that all_columns() computes on k workers,
  // which take the next column from `next`.
  struct batch_job {
    shared_work& work;
    const network_state& net;
    change_table& table;
    std::vector<double>& local;
    int c0, c1, k;
    bool fresh, pairs, dense;
    std::atomic<int>& next;
  };
  // Worker w in all_columns(): counts and writes the columns it takes.
  void count_columns(int w, const batch_job& job);
  // Worker w stores the batch's counted scores of its shards.
  void store_batch(int w, shared_work& work, const batch_job& job);
  // Worker w of k folds its block of rows of the dense copy into the table.
  void fold_rows(int w, int k, const network_state& net, change_table& table);
  bool paired(int u, int v, const batch_job& job) const;
  bool counts_pair(int v, int u) const noexcept;
  void column_tasks(int v, const std::vector<int>& parents, std::vector<int>& todo,
                    std::vector<int>& drop, change_table* table);
  // Worker w's counted scores of the last column into the cache.
  void store(shared_work& work, int w);

  const int n_;
  const double cost_;
  shared_work work_;  // only through settled()
  bool storing_ = false;  // stores of the last column still running
  std::unique_ptr<share[]> shares_;
  pool_lease pool_;
  cache_rules rules_;
  bool store_additions_ = true;  // for store(): the last column's additions too
  std::vector<int> todo_, drop_;
  std::vector<score_cache::key> members_;  // score_cache::member(u) for each node
  // Whether f -> t may be added (its pair has a cell that allows it).
  bool addable(int f, int t) const noexcept {
    if (layout_.dense()) return !forbidden_.has(f, t);
    const std::size_t c = layout_.find(f, t);
    return c != cell_layout::none && !(cell_flags_[c] & no_addition);
  }
  const cell_layout& layout_;
  // Dense: the limits' lists transposed, [t * n + f], as a column reads
  // one row, and the forbidden arcs.
  std::vector<char> required_by_column_, forbidden_by_column_;
  arc_set forbidden_;
  // Sparse: by cell of the layout, whether its arc must stay and whether
  // it may not be added (a start arc outside the candidates).
  static constexpr char must_stay = 1, no_addition = 2;
  std::vector<char> cell_flags_;
  const int max_parents_;
  std::vector<found_column> found_;
  // all_columns(): the gains by column, dense [t * n + f], sparse by cell.
  std::vector<double> columns_;
  double computed_ = 0;
};

}  // namespace tarnwick

#endif
