// Forward sampling of a discrete network: records drawn node by node in a
// topological order, each from its conditional probability table given the
// levels already drawn for its parents.
#ifndef TARNWICK_SAMPLING_H
#define TARNWICK_SAMPLING_H

#include "core.h"

#include <algorithm>
#include <cstdint>
#include <functional>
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

// Turns `table` (distributions of r levels one after another) into the
// cumulative form sampled_node holds, the last of each forced to 1.
void make_cumulative(std::vector<double>& table, int r) noexcept;

// xoshiro256** (Blackman and Vigna), seeded by splitmix64: a fast stream
// of uniforms on [0, 1) that the caller seeds from R's generator.
class uniform_stream {
 public:
  explicit uniform_stream(std::uint64_t seed) noexcept {
    for (std::uint64_t& w : s_) {
      seed += 0x9E3779B97F4A7C15ULL;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
      w = z ^ (z >> 31);
    }
  }
  double operator()() noexcept {
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return static_cast<double>(result >> 11) * 0x1.0p-53;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) noexcept { return (x << k) | (x >> (64 - k)); }
  std::uint64_t s_[4];
};

// Records are drawn in blocks of this many, each block from its own
// stream, so that a block's work stays in cache and blocks can be drawn
// on any number of threads with the same result.
constexpr xlen_t sample_block = 4096;

// Draws records [begin, end) of every node (1-based codes into out[v], a
// column of the result) in the given order, from stream u.
inline void sample_block_records(const std::vector<sampled_node>& nodes,
                                 const std::vector<int>& order, xlen_t begin, xlen_t end,
                                 std::vector<int*>& out, uniform_stream& u) {
  const xlen_t len = end - begin;
  int config[sample_block];
  for (int v : order) {
    const sampled_node& node = nodes[v];
    std::fill(config, config + len, 0);
    int stride = 1;
    for (int p : node.parents) {
      const int* x = out[p] + begin;
      for (xlen_t i = 0; i < len; ++i) config[i] += stride * (x[i] - 1);
      stride *= nodes[p].levels;
    }
    const int r = node.levels;
    const double* cum = node.cumulative.data();
    int* x = out[v] + begin;
    if (r <= 8) {
      // Counting the thresholds passed avoids a mispredicted branch per
      // level; the last cumulative value is 1, so at most r - 1 count.
      for (xlen_t i = 0; i < len; ++i) {
        const double* c = cum + static_cast<xlen_t>(config[i]) * r;
        const double draw = u();
        int k = 1;
        for (int j = 0; j + 1 < r; ++j) k += draw >= c[j];
        x[i] = k;
      }
    } else {
      for (xlen_t i = 0; i < len; ++i) {
        const double* c = cum + static_cast<xlen_t>(config[i]) * r;
        const double draw = u();
        int k = 0;
        while (k + 1 < r && draw >= c[k]) ++k;
        x[i] = k + 1;
      }
    }
  }
}

// Draws N records of every node into columns[v] (1-based level codes, N
// each), nodes in the topological `order`, block b from the stream seeded
// by seed and b, on up to `threads` threads of the kept pool; the records
// are the same for any thread count. `interrupt` is called on the calling
// thread about every 100 ms; what it throws ends the draw.
void sample_records(const std::vector<sampled_node>& nodes, const std::vector<int>& order,
                    xlen_t N, std::uint64_t seed, std::vector<int*>& columns, int threads,
                    const std::function<void()>& interrupt);

}  // namespace tarnwick

#endif
