/*
 * Splits the records into fixed blocks, each drawn from its own stream, and deals them out to the
 * threads in turn.
 */
#include "sampling.h"

#include "pool.h"

namespace tarnwick {

namespace {
// Blocks per thread below which another thread is not worth waking.
constexpr xlen_t blocks_per_thread = 16;
}  // namespace

void make_cumulative(std::vector<double>& table, int r) noexcept {
  for (std::size_t c = 0; c + r <= table.size(); c += r) {
    double* row = table.data() + c;
    for (int k = 1; k < r; ++k) row[k] += row[k - 1];
    // Rounding can leave the sum just under 1; for probabilities 0.2, 0.3, 0.5 the row becomes
    // 0.2, 0.5, 1.
    row[r - 1] = 1.0;
  }
}

void sample_records(const std::vector<sampled_node>& nodes, const std::vector<int>& order,
                    xlen_t N, std::uint64_t seed, std::vector<int*>& columns, int threads,
                    const std::function<void()>& interrupt) {
  const xlen_t blocks = (N + sample_block - 1) / sample_block;
  // For 200000 records there are 49 blocks, so at most 49 / 16 = 3 workers, whatever `threads`
  // asks.
  const int workers = static_cast<int>(std::max<xlen_t>(
      1, std::min<xlen_t>(std::max(1, threads), blocks / blocks_per_thread)));
  run_stop stop(interrupt);
  auto draw = [&](int w, int k) {
    for (xlen_t b = w; b < blocks && !stop.stopped(); b += k) {
      uniform_stream u(seed + 0x9E3779B97F4A7C15ULL * static_cast<std::uint64_t>(b + 1));
      sample_block_records(nodes, order, b * sample_block, std::min(N, (b + 1) * sample_block),
                           columns, u);
      stop.after(w);
    }
  };
  if (workers <= 1) {
    draw(0, 1);
    return;
  }
  const pool_lease pool(workers - 1);
  // The stride must equal the number of shares run: with a larger one, some blocks would never be
  // drawn.
  const int k = std::min(workers, pool->size());
  auto share = [&draw, k](int w) { draw(w, k); };
  pool->run(k, share);
}

}  // namespace tarnwick
