// The compiled structure search: greedy hill climbing, tabu search and
// random restarts with perturbation, on a table of score changes that a
// step updates only in the columns of the nodes whose parents changed (one
// for an addition or deletion, two for a reversal). The parts: the
// network (network.h), the change table and its choice of move
// (change_table.h), the score cache (score_cache.h) and the column
// scheduler that fills the table on the kept threads (scheduler.h). The
// result is the same for any thread count. Never touches R: interrupts and
// progress reach the search through the callbacks of its settings.
#ifndef TARNWICK_SEARCH_H
#define TARNWICK_SEARCH_H

#include "mixed.h"
#include "scheduler.h"
#include "score.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarnwick {

struct search_settings {
  column_limits limits;  // forbidden and required arcs, parent cap
  std::vector<std::vector<int>> start;  // parents of each node to start from
  double max_steps = 1e300;    // per climb
  int tabu = 0;                // 0: hill climbing; else tabu list length
  int max_tabu = 0;            // tabu steps without improving the best
  int restarts = 0, perturb = 1;
  std::uint64_t seed = 1;
  int threads = 1;
  // Called on the calling thread once a step (and between batches of the
  // first structure's columns); may throw to stop the search.
  std::function<void()> interrupt = []() {};
  // Called after each step: step, operation ("add", "delete", "reverse"),
  // from and to node (0-based) and the score after it; may be empty.
  std::function<void(double, const char*, int, int, double)> progress;
};

struct search_result {
  std::vector<std::vector<int>> parents;
  double score = 0;
  double steps = 0;
  double computed = 0;  // local scores counted (not found in the cache)
};

// Runs the search the settings describe on discrete data codes.
search_result run_search(const data_codes& codes, const table_scorer& scorer,
                         const std::vector<std::string>& names, const search_settings& settings);
// The same on discrete data with missing values, by the node-average
// likelihood of each family's complete records (loglik or bic).
search_result run_search(const incomplete_codes& data, score_kind kind,
                         const search_settings& settings);
// The same for a conditional Gaussian network over factors and numeric
// columns (mixed.h); the settings must forbid every arc from a continuous
// to a discrete node. `discrete_names` names the discrete nodes in order.
search_result run_search(const mixed_data& data, const table_scorer& scorer, score_kind kind,
                         const std::vector<std::string>& discrete_names,
                         const search_settings& settings);
// The same on mixed or numeric data with missing values, by the
// node-average likelihood of conditional Gaussian (or Gaussian) families
// (loglik or bic); arcs as above.
search_result run_search(const incomplete_mixed& data, score_kind kind,
                         const search_settings& settings);
// The same by the predictive log-likelihood of held-out records `test`
// under tables estimated from `train` (see predictive_counter).
search_result run_search(const incomplete_codes& train, const incomplete_codes& test,
                         const search_settings& settings);
// The same for a Gaussian network on the cross-products of numeric data,
// by the rule's kind (bic, aic, loglik, bge) and its per_parent.
search_result run_search(const gaussian_data& data, const score_rule& rule,
                         const search_settings& settings);

}  // namespace tarnwick

#endif
