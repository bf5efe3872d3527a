// Greedy equivalence search (Chickering, 2002): a search over equivalence
// classes of DAGs, each held as its completed partially directed graph.
// The forward phase takes the best Insert operator while one raises the
// score, the backward phase the best Delete, the turning phase the best
// reversal of an edge (a deletion followed by the insertion the other
// way); the phases repeat until none moves. An operator's score change is
// a difference of two local scores of one node, counted by the same
// counters as the DAG search and kept in a score cache; after a step only
// the nodes whose neighbourhood changed have their operators scored again,
// on the kept threads (the result is the same for any thread count).
// Never touches R.
#ifndef TARNWICK_GES_H
#define TARNWICK_GES_H

#include "mixed.h"
#include "scheduler.h"
#include "score.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick {

// A partially directed graph on n nodes: each node's parents (arcs in),
// children (arcs out), neighbours (undirected) and adjacent nodes, sorted.
class class_graph {
 public:
  explicit class_graph(int n = 0);
  int n() const noexcept { return static_cast<int>(pa_.size()); }
  const std::vector<int>& parents(int v) const noexcept { return pa_[v]; }
  const std::vector<int>& children(int v) const noexcept { return ch_[v]; }
  const std::vector<int>& neighbours(int v) const noexcept { return ne_[v]; }
  const std::vector<int>& adjacent(int v) const noexcept { return adj_[v]; }
  bool joined(int a, int b) const noexcept;
  bool arc(int a, int b) const noexcept;   // a -> b
  bool edge(int a, int b) const noexcept;  // a - b
  void add_arc(int a, int b);
  void add_edge(int a, int b);
  void remove(int a, int b);  // whatever joins them
  void orient(int a, int b);    // a - b becomes a -> b
  void unorient(int a, int b);  // a -> b becomes a - b
  // The parents of a consistent extension (a DAG with the graph's skeleton,
  // its arcs and no v-structure it lacks; Dor and Tarsi, 1992), or false.
  bool extension(std::vector<std::vector<int>>& parents) const;
  // Makes the graph the completed graph of its class: a consistent
  // extension's v-structures, then Meek's rules; false (the graph left as
  // it was) when it has no consistent extension.
  bool complete();
  // Meek's rules 1 to 4 until none applies: the arcs that the graph's
  // arcs and its skeleton compel.
  void close();
  // The same as complete() after a step from a completed graph that has a
  // consistent extension, where every arc the step added or oriented, and
  // the pair it joined or parted, has its head (or both nodes) among the
  // nodes reached from `seeds` along arcs and undirected pairs: only those
  // nodes and the arcs into them are read and changed. (Outside them the
  // step changes no v-structure and no premise of Meek's rules, so no
  // pair's orientation; inside, the arcs into them that are no
  // v-structure's are undirected and Meek's rules close the rest.)
  void complete_below(const std::vector<int>& seeds);
  // From begin_log(), each node's lists are saved before they first
  // change: undo() restores them all, changed() lists (sorted) the nodes
  // whose parents or neighbours differ now, end_log() forgets the log.
  void begin_log();
  void undo();
  std::vector<int> changed() const;
  const std::vector<int>& logged() const noexcept { return logged_; }
  void end_log();
  // Copies the lists of `nodes` from g (a graph on the same nodes).
  void copy_nodes(const class_graph& g, const std::vector<int>& nodes);
  bool operator==(const class_graph& o) const noexcept {
    return pa_ == o.pa_ && ne_ == o.ne_;
  }

 private:
  bool compelled(int a, int b) const;
  void save(int v);
  std::vector<std::vector<int>> pa_, ch_, ne_, adj_;
  struct saved_lists {
    int v;
    std::vector<int> pa, ch, ne, adj;
  };
  bool logging_ = false;
  std::vector<saved_lists> log_;
  std::vector<int> logged_;
  // Per-node marks: the log's (logged in the current log when equal to
  // log_mark_) and complete_below()'s.
  std::vector<int> saved_at_, seen_at_;
  int log_mark_ = 0, seen_mark_ = 0;
};

// A pair the screen of the faithful heuristic kept: the score of y given x
// alone, and whether the pair gains either way (else it is kept as the
// start joins it).
struct screened_pair {
  int y = 0, x = 0;
  double score = 0;
  bool gains = false;
};

// The screen split over processes: a worker screens its share and returns
// the pairs it kept; the main process takes all shares in place of its own.
struct screen_split {
  double from = 0, to = 1;   // a worker's share, as fractions of the screen
  bool worker = false;
  bool given = false;        // the main process: `pairs` are the screen
  std::vector<screened_pair> pairs;
  double scored = 0;         // scores the shares counted
};

struct ges_settings {
  // Forbidden and required arcs, parent cap, candidate parents (a search
  // restricted to them inserts no other arc).
  column_limits limits;
  std::vector<std::vector<int>> start;  // parents of the DAG whose class starts
  bool faithful = false;  // insert x - y only when y's score rises with x alone
  screen_split split;     // a run on a cluster (faithful only)
  bool turning = true;
  int threads = 1;
  std::function<void()> interrupt = []() {};
  // Told how the screen of `faithful` stands: units done, of all; may be
  // empty. Called on the calling thread.
  std::function<void(double, double)> screen_progress;
  // Called after each step: step, operation ("insert", "delete", "turn"),
  // the two nodes (0-based) and the score after it; may be empty.
  std::function<void(double, const char*, int, int, double)> progress;
};

struct ges_result {
  class_graph graph;                    // the learned class
  std::vector<std::vector<int>> dag;    // parents of a consistent extension
  double score = 0;                     // its score
  double forward = 0, backward = 0, turning = 0;  // steps of each phase
  double computed = 0;                  // local scores counted
  // A worker's share of the screen (split.worker): the pairs it kept and
  // the scores it counted; nothing else is learned.
  std::vector<screened_pair> screened;
  double scored = 0;
};

ges_result run_ges(const data_codes& codes, const table_scorer& scorer,
                   const std::vector<std::string>& names, const ges_settings& s);
ges_result run_ges(const incomplete_codes& data, score_kind kind, const ges_settings& s);
ges_result run_ges(const gaussian_data& data, const score_rule& rule, const ges_settings& s);
// By the predictive log-likelihood of `test` under tables from `train`.
ges_result run_ges(const incomplete_codes& train, const incomplete_codes& test,
                   const ges_settings& s);
// Arcs from a continuous to a discrete node must be forbidden.
ges_result run_ges(const mixed_data& data, const table_scorer& scorer, score_kind kind,
                   const std::vector<std::string>& discrete_names, const ges_settings& s);
ges_result run_ges(const incomplete_mixed& data, score_kind kind, const ges_settings& s);

}  // namespace tarnwick

#endif
