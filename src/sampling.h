// Forward sampling of a discrete network: records drawn node by node in a
// topological order, each from its conditional probability table given the
// levels already drawn for its parents.
#ifndef TARNWICK_SAMPLING_H
#define TARNWICK_SAMPLING_H

#include "boundary.h"

#include <vector>

namespace tarnwick {

// One node's table: levels r, parents (0-based), and the cumulative
// probabilities of each parent configuration (r per configuration, the
// first parent varying fastest), the last forced to 1.
struct sampled_node {
  int levels = 0;
  std::vector<int> parents;
  std::vector<double> cumulative;
};

// Draws N records of every node (0-based codes, column-major N x n) in the
// given order; u() gives uniform draws on (0, 1).
template <class Uniform>
void sample_records(const std::vector<sampled_node>& nodes, const std::vector<int>& order,
                    R_xlen_t N, std::vector<int*>& out, Uniform u) {
  std::vector<R_xlen_t> config(N);
  for (int v : order) {
    const sampled_node& node = nodes[v];
    std::fill(config.begin(), config.end(), 0);
    R_xlen_t stride = 1;
    for (int p : node.parents) {
      const int* x = out[p];
      for (R_xlen_t i = 0; i < N; ++i) config[i] += stride * x[i];
      stride *= nodes[p].levels;
    }
    const int r = node.levels;
    const double* cum = node.cumulative.data();
    int* x = out[v];
    for (R_xlen_t i = 0; i < N; ++i) {
      const double* c = cum + config[i] * r;
      const double draw = u();
      int k = 0;
      while (k + 1 < r && draw >= c[k]) ++k;
      x[i] = k;
    }
  }
}

}  // namespace tarnwick

#endif
