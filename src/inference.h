// Exact inference in a discrete network by variable elimination: the
// posterior distribution of some nodes given observed levels of others,
// and the probability of the observations. Only the ancestors of the
// targets and the observed nodes are read (the others sum out to 1), and
// the rest are eliminated in a greedy min-fill order (fewest new edges,
// then the smallest table). Never touches R.
#ifndef TARNWICK_INFERENCE_H
#define TARNWICK_INFERENCE_H

#include "core.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace tarnwick {

// A discrete network: each node's level count, parents (0-based, in table
// order) and table, cell x_v + r_v * (x_p0 + r_p0 * (x_p1 + ...)).
struct discrete_network {
  std::vector<int> levels;
  std::vector<std::vector<int>> parents;
  std::vector<std::vector<double>> cpt;
};

struct query_result {
  // P(targets | evidence) over the targets, the first varying fastest.
  std::vector<double> joint;
  // P(evidence).
  double evidence = 1;
  // The largest table the elimination built, in cells.
  double largest = 0;
};

// `evidence[v]` is the observed 0-based level of v, or -1. The targets are
// distinct and unobserved. Throws invalid_argument when a table would pass
// `max_cells` cells, and when the evidence has probability zero (the
// posterior is then not defined): "the evidence has probability zero".
// `interrupt`, when given, is called about every 100 ms between
// eliminations (only from the calling thread); what it throws ends the
// query.
query_result exact_query(const discrete_network& net, const std::vector<int>& targets,
                         const std::vector<int>& evidence, double max_cells,
                         const std::function<void()>& interrupt = {});

// Fills each missing cell (-1) of `codes` (N records x n nodes,
// column-major, 0-based levels) with its most probable level given the
// observed cells of its record (the first of equally probable levels).
// Given those cells, the record's missing nodes fall apart into groups
// that share no table, each independent of the others; a group's
// posterior is the product of the tables that read it, enumerated over its
// configurations, or (beyond `max_enumerated` of them) found by variable
// elimination. A record whose observed cells have probability zero keeps
// its missing cells. Records are shared among up to `threads` threads of
// the kept pool; the result is the same for any number. `interrupt` is
// called on the calling thread about every 100 ms; what it throws ends the
// imputation.
void impute_exact(const discrete_network& net, std::vector<int>& codes, xlen_t N,
                  double max_enumerated, double max_cells, int threads,
                  const std::function<void()>& interrupt);

// Likelihood weighting: `n` records drawn node by node in a topological
// order of the ancestral set, each observed node set to its level and the
// record weighted by that level's probability given the parents. Records
// come in blocks of sample_block (sampling.h), block b from its own stream
// of `seed`, on up to `threads` threads of the kept pool, and are summed
// in block order: the answer is the same for any thread count. Memory is
// bounded whatever n is; `interrupt` is called on the calling thread about
// every 100 ms, and what it throws ends the draw.
struct weighted_result {
  std::vector<double> joint;  // the weighted share of each target configuration
  std::vector<double> se;     // its Monte Carlo standard error (delta method)
  double evidence = 0;        // the mean weight: an estimate of P(evidence)
  double effective = 0;       // the effective sample size, (sum w)^2 / sum w^2
};
weighted_result weighted_query(const discrete_network& net, const std::vector<int>& targets,
                               const std::vector<int>& evidence, xlen_t n, std::uint64_t seed,
                               int threads, const std::function<void()>& interrupt);

// One table a posterior reads: its cells (first index fastest), each
// index's level count, and each index's column of 1-based level codes,
// null for the node whose posterior is sought.
struct family_table {
  const double* cells = nullptr;
  std::vector<int> dims;
  std::vector<const int*> columns;
};

// The posterior of a node of r levels in each of N records, as the
// normalised product of `families` (its own table and, for the blanket,
// its children's): `post` (N x r, column-major) gets it, or NaN in a row
// with a code outside its levels (NA included) or of probability zero
// for every level.
void family_posterior(const std::vector<family_table>& families, int r, xlen_t N, double* post);

}  // namespace tarnwick

#endif
