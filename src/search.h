// The compiled structure search: greedy hill climbing, tabu search and
// random restarts over one table of score changes, on the data codes.
//
// delta[f * n + t] holds, for every ordered pair, the change in score of
// the move that touches f -> t: deleting the arc when it is present, adding
// it when absent (-inf where not allowed). A reversal of f -> t gains
// delta[f][t] + delta[t][f]. After a move only the columns of the nodes
// whose parents changed are recomputed: one for an addition or deletion,
// two for a reversal.
//
// Moves are weighed in one fixed order, and a later move replaces the best
// so far only when it gains more by a margin of 1e-9 times the score:
// additions, then deletions, then reversals, each by from node and then by
// to node (0-based column order).
//
// Additions are scanned row by row against an upper bound on each row's
// gain, kept as cells change, so a step reads few rows of the table.
//
// With threads, the data are coded column by column, the first columns
// are computed a whole column per worker, and the scores of a changed
// node's column are shared among the process's kept worker threads (see
// pool.h); they read the codes and the cache and never touch R, and the
// result is the same for any thread count.
#ifndef TARNWICK_SEARCH_H
#define TARNWICK_SEARCH_H

#include "score.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace tarnwick {

struct search_settings {
  std::vector<char> forbidden;  // n x n, [f * n + t]: f -> t must not appear
  std::vector<char> required;   // n x n: f -> t must stay
  std::vector<std::vector<int>> start;  // parents of each node to start from
  int max_parents = -1;        // -1: no cap
  double max_steps = 1e300;    // per climb
  int tabu = 0;                // 0: hill climbing; else tabu list length
  int max_tabu = 0;            // tabu steps without improving the best
  int restarts = 0, perturb = 1;
  std::uint64_t seed = 1;
  int threads = 1;
  SEXP progress = R_NilValue;  // function(step, operation, from, to, score) or NULL
};

struct search_result {
  std::vector<std::vector<int>> parents;
  double score = 0;
  double steps = 0;
  double computed = 0;  // local scores counted (not found in the cache)
};

// Runs the search the settings describe. Calls R only from the calling
// thread: to check for interrupts once a step and to report progress.
search_result run_search(const data_codes& codes, const table_scorer& scorer,
                         const std::vector<std::string>& names, const search_settings& settings);
// The same for a Gaussian network on the cross-products of numeric data.
search_result run_search(const gaussian_data& data, score_kind kind,
                         const search_settings& settings);

}  // namespace tarnwick

#endif
