/*
 * Answers queries on a discrete network by exact elimination or by weighted sampling, fills
 * missing record cells, and normalises products of tables into posteriors. An exact query cuts
 * each relevant node's table down to the evidence, multiplies and sums out variables one at a
 * time, then normalises what is left over the targets. The sampler reads the same ancestral set
 * but draws records in blocks whose sums are folded in a fixed order. Imputation splits a record's
 * missing nodes into groups and either enumerates a group or runs an exact query per member.
 * Tables everywhere put their first index fastest, so strides are running products of level
 * counts.
 */
#include "inference.h"

#include "pool.h"
#include "sampling.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace tarnwick {

namespace {

// A table over `vars` (cardinalities `card`), the first varying fastest.
struct factor {
  // The two lists run in parallel. With vars {3, 5} and card {2, 3}, the cell for x3 = 1, x5 = 2
  // is 1 + 2 * 2 = 5. Empty lists mean a constant, held as a single value.
  std::vector<int> vars, card;
  std::vector<double> value;
};

// Counts stay doubles and print without an exponent, so a table far too large for an integer can
// still be named in the message.
std::string cells_text(double cells) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", cells);
  return buf;
}

// The product of `fs` over the union of their variables, with `out_var`
// summed out of it (-1: nothing summed out).
factor product(const std::vector<const factor*>& fs, int out_var, double max_cells) {
  // The union keeps variables in the order they are first met, so the order of `fs` decides the
  // result's layout; callers must look variables up in `vars` rather than assume an order.
  factor u;
  for (const factor* f : fs)
    for (std::size_t k = 0; k < f->vars.size(); ++k)
      if (std::find(u.vars.begin(), u.vars.end(), f->vars[k]) == u.vars.end()) {
        u.vars.push_back(f->vars[k]);
        u.card.push_back(f->card[k]);
      }
  // Counted as a double because a product of many level counts could overflow an integer before
  // the limit is tested; the cast to an integer below comes after the test. The count includes
  // out_var, so the limit bounds the work as well as the result.
  double cells = 1;
  for (int c : u.card) cells *= c;
  if (cells > max_cells)
    throw invalid_argument("exact inference needs a table of " + cells_text(cells) +
                           " cells, more than the " + cells_text(max_cells) +
                           " allowed; use method = \"lw\" for an approximate answer");
  const std::size_t nv = u.vars.size();
  // Each factor's stride along each union variable (0 where absent).
  std::vector<std::vector<xlen_t>> strides(fs.size(), std::vector<xlen_t>(nv, 0));
  for (std::size_t i = 0; i < fs.size(); ++i) {
    xlen_t s = 1;
    for (std::size_t k = 0; k < fs[i]->vars.size(); ++k) {
      const std::size_t at =
          std::find(u.vars.begin(), u.vars.end(), fs[i]->vars[k]) - u.vars.begin();
      // A variable the factor lacks keeps stride 0, so stepping along it leaves the factor's index
      // where it is.
      strides[i][at] = s;
      s *= fs[i]->card[k];
    }
  }
  // The result: the union less out_var, in the same order.
  factor r;
  // The stride of out_var stays 0, and that is what sums it out: all its levels land in the same
  // result cell. For a union A (2 levels), B (3 levels) with A summed out, the strides are {0, 1},
  // and cells 0 and 1 of the union both add to cell 0 of the result.
  std::vector<xlen_t> rstride(nv, 0);
  xlen_t s = 1;
  for (std::size_t k = 0; k < nv; ++k) {
    if (u.vars[k] == out_var) continue;
    r.vars.push_back(u.vars[k]);
    r.card.push_back(u.card[k]);
    rstride[k] = s;
    s *= u.card[k];
  }
  // When no variable is left, s is still 1 and the result is a one-cell constant. An empty `fs`
  // likewise gives the constant 1.
  r.value.assign(static_cast<std::size_t>(s), 0.0);
  std::vector<int> x(nv, 0);
  std::vector<xlen_t> at(fs.size(), 0);
  xlen_t ra = 0;
  const xlen_t total = static_cast<xlen_t>(cells);
  for (xlen_t cell = 0; cell < total; ++cell) {
    double p = 1;
    for (std::size_t i = 0; i < fs.size(); ++i) p *= fs[i]->value[at[i]];
    r.value[ra] += p;
    // Next assignment: an odometer over the union, first variable fastest.
    for (std::size_t k = 0; k < nv; ++k) {
      if (++x[k] < u.card[k]) {
        for (std::size_t i = 0; i < fs.size(); ++i) at[i] += strides[i][k];
        ra += rstride[k];
        break;
      }
      // This digit was at its last level, so going back to 0 undoes card - 1 steps of its stride;
      // the loop then carries into the next variable.
      for (std::size_t i = 0; i < fs.size(); ++i) at[i] -= strides[i][k] * (u.card[k] - 1);
      ra -= rstride[k] * (u.card[k] - 1);
      x[k] = 0;
    }
  }
  return r;
}

// Node v's table with its observed variables fixed.
factor reduced_table(const discrete_network& net, int v, const std::vector<int>& evidence) {
  factor f;
  std::vector<int> family{v};
  // The node first, then its parents in order: the layout of the node's table, on which the
  // strides below rely.
  family.insert(family.end(), net.parents[v].begin(), net.parents[v].end());
  std::vector<xlen_t> stride(family.size());
  xlen_t s = 1;
  for (std::size_t k = 0; k < family.size(); ++k) {
    stride[k] = s;
    s *= net.levels[family[k]];
  }
  // The observed variables move the starting cell and are then left alone. For a node of 2 levels
  // with one parent observed at level 2, the strides are {1, 2}, the offset is 4, and the free
  // node reads cells 4 and 5.
  xlen_t offset = 0;
  std::vector<std::size_t> free;
  for (std::size_t k = 0; k < family.size(); ++k) {
    const int e = evidence[family[k]];
    if (e >= 0) {
      offset += stride[k] * e;
    } else {
      free.push_back(k);
      f.vars.push_back(family[k]);
      f.card.push_back(net.levels[family[k]]);
    }
  }
  // With the whole family observed this stays 1, and the factor is a constant: the probability of
  // the observed level given the observed parents. It must be kept, since it is part of the
  // evidence's probability.
  xlen_t cells = 1;
  for (int c : f.card) cells *= c;
  f.value.resize(static_cast<std::size_t>(cells));
  std::vector<int> x(free.size(), 0);
  xlen_t at = offset;
  for (xlen_t cell = 0; cell < cells; ++cell) {
    f.value[cell] = net.cpt[v][at];
    for (std::size_t k = 0; k < free.size(); ++k) {
      const std::size_t d = free[k];
      if (++x[k] < f.card[k]) {
        at += stride[d];
        break;
      }
      at -= stride[d] * (f.card[k] - 1);
      x[k] = 0;
    }
  }
  return f;
}

// The targets, the observed nodes and all their ancestors: the nodes a
// query reads (any other sums out to 1).
std::vector<char> ancestral_set(const discrete_network& net, const std::vector<int>& targets,
                                const std::vector<int>& evidence) {
  const int n = static_cast<int>(net.levels.size());
  std::vector<char> relevant(n, 0);
  std::vector<int> stack(targets.begin(), targets.end());
  for (int v = 0; v < n; ++v)
    if (evidence[v] >= 0) stack.push_back(v);
  while (!stack.empty()) {
    const int v = stack.back();
    stack.pop_back();
    // A node can be pushed once per child, so the test is made when it is popped; it expands a
    // node's parents once.
    if (relevant[v]) continue;
    relevant[v] = 1;
    for (int p : net.parents[v]) stack.push_back(p);
  }
  return relevant;
}

}  // namespace

query_result exact_query(const discrete_network& net, const std::vector<int>& targets,
                         const std::vector<int>& evidence, double max_cells,
                         const std::function<void()>& interrupt) {
  interrupt_clock clock(interrupt);
  const int n = static_cast<int>(net.levels.size());
  const std::vector<char> relevant = ancestral_set(net, targets, evidence);
  std::vector<factor> factors;
  for (int v = 0; v < n; ++v)
    if (relevant[v]) factors.push_back(reduced_table(net, v, evidence));
  std::vector<char> target(n, 0);
  for (int t : targets) target[t] = 1;
  // The variables to eliminate, and which of them share a table.
  std::vector<int> todo;
  for (int v = 0; v < n; ++v)
    if (relevant[v] && evidence[v] < 0 && !target[v]) todo.push_back(v);
  // The graph of which variables share a table. Entries are only added; eliminated nodes are
  // skipped through `gone` instead of being erased from each list.
  std::vector<std::vector<int>> neighbours(n);
  auto join = [&](const factor& f) {
    for (int a : f.vars)
      for (int b : f.vars)
        if (a != b && std::find(neighbours[a].begin(), neighbours[a].end(), b) == neighbours[a].end())
          neighbours[a].push_back(b);
  };
  for (const factor& f : factors) join(f);
  std::vector<char> gone(n, 0);
  query_result out;
  // Parallel to `factors`: a table multiplied into another is marked dead rather than erased, so
  // positions stay valid. Each new table must push to both vectors.
  std::vector<char> alive(factors.size(), 1);
  while (!todo.empty()) {
    clock.tick();
    // Min-fill, then the smallest table, then the lowest node.
    std::size_t pick = 0;
    double best_fill = -1, best_weight = 0;
    for (std::size_t i = 0; i < todo.size(); ++i) {
      const int v = todo[i];
      // The fill counts pairs of remaining neighbours not yet joined, and the weight is the size
      // of the table the elimination would build. A node of 2 levels with unjoined neighbours of 3
      // and 4 levels scores fill 1 and weight 24.
      double fill = 0, weight = net.levels[v];
      const std::vector<int>& nb = neighbours[v];
      for (std::size_t a = 0; a < nb.size(); ++a) {
        if (gone[nb[a]]) continue;
        weight *= net.levels[nb[a]];
        for (std::size_t b = a + 1; b < nb.size(); ++b) {
          if (gone[nb[b]]) continue;
          // join() enters each pair in both directions, so searching one of the two lists is
          // enough.
          const std::vector<int>& na = neighbours[nb[a]];
          if (std::find(na.begin(), na.end(), nb[b]) == na.end()) ++fill;
        }
      }
      if (best_fill < 0 || fill < best_fill || (fill == best_fill && weight < best_weight)) {
        pick = i;
        best_fill = fill;
        best_weight = weight;
      }
    }
    const int v = todo[pick];
    todo.erase(todo.begin() + static_cast<std::ptrdiff_t>(pick));
    std::vector<const factor*> with;
    for (std::size_t i = 0; i < factors.size(); ++i)
      if (alive[i] && std::find(factors[i].vars.begin(), factors[i].vars.end(), v) != factors[i].vars.end()) {
        with.push_back(&factors[i]);
        alive[i] = 0;
      }
    // `with` points into `factors`, so the product must be finished before the push_back below,
    // which may move the elements.
    factor f = product(with, v, max_cells);
    // The result no longer has v, so its size times v's levels gives the full table that was
    // walked.
    out.largest = std::max(out.largest, static_cast<double>(f.value.size()) * net.levels[v]);
    gone[v] = 1;
    // Summing v out leaves its remaining neighbours in one table; joining them here makes later
    // fill counts see the new edges.
    join(f);
    factors.push_back(std::move(f));
    alive.push_back(1);
  }
  // What remains covers only targets, plus constants from fully observed families and finished
  // eliminations. The constants carry the evidence's probability and cannot be dropped.
  std::vector<const factor*> rest;
  for (std::size_t i = 0; i < factors.size(); ++i)
    if (alive[i]) rest.push_back(&factors[i]);
  factor joint = product(rest, -1, max_cells);
  // In target order: the product lists its variables as it met them.
  std::vector<xlen_t> stride(targets.size(), 0);
  xlen_t cells = 1;
  for (std::size_t k = 0; k < targets.size(); ++k) cells *= net.levels[targets[k]];
  for (std::size_t k = 0; k < targets.size(); ++k) {
    xlen_t s = 1;
    for (std::size_t j = 0; j < joint.vars.size(); ++j) {
      // For targets {4, 2} and a product listing {2, 4} with 3 and 2 levels, node 4 gets stride 3
      // and node 2 stride 1, so the walk below reads the product in target order.
      if (joint.vars[j] == targets[k]) stride[k] = s;
      s *= joint.card[j];
    }
  }
  out.joint.assign(static_cast<std::size_t>(cells), 0.0);
  std::vector<int> x(targets.size(), 0);
  xlen_t at = 0;
  double total = 0;
  for (xlen_t cell = 0; cell < cells; ++cell) {
    out.joint[cell] = joint.value[at];
    total += out.joint[cell];
    for (std::size_t k = 0; k < targets.size(); ++k) {
      if (++x[k] < net.levels[targets[k]]) {
        at += stride[k];
        break;
      }
      at -= stride[k] * (net.levels[targets[k]] - 1);
      x[k] = 0;
    }
  }
  // The tables were restricted to the evidence but not rescaled, so their sum over the targets is
  // P(evidence).
  out.evidence = total;
  // record_filler::by_elimination compares this message word for word to recognise the case;
  // change both together.
  if (!(total > 0)) throw invalid_argument("the evidence has probability zero");
  for (double& p : out.joint) p /= total;
  return out;
}

weighted_result weighted_query(const discrete_network& net, const std::vector<int>& targets,
                               const std::vector<int>& evidence, xlen_t n, std::uint64_t seed,
                               int threads, const std::function<void()>& interrupt) {
  const int nodes = static_cast<int>(net.levels.size());
  // The ancestral set, parents before children (Kahn's order on it).
  const std::vector<char> relevant = ancestral_set(net, targets, evidence);
  std::vector<int> order, indegree(nodes, 0);
  std::vector<std::vector<int>> children(nodes);
  for (int v = 0; v < nodes; ++v) {
    if (!relevant[v]) continue;
    // Each parent of a relevant node is relevant too, so the full parent count can be used and
    // does reach zero as the parents are placed.
    indegree[v] = static_cast<int>(net.parents[v].size());
    for (int p : net.parents[v]) children[p].push_back(v);
    if (indegree[v] == 0) order.push_back(v);
  }
  // `order` grows while it is being walked, hence the index and the size read again at each step.
  for (std::size_t i = 0; i < order.size(); ++i)
    for (int c : children[order[i]])
      if (--indegree[c] == 0) order.push_back(c);
  // Cumulative tables of the unobserved nodes, as the sampler draws them.
  std::vector<std::vector<double>> cumulative(nodes);
  for (int v : order) {
    if (evidence[v] >= 0) continue;
    cumulative[v] = net.cpt[v];
    make_cumulative(cumulative[v], net.levels[v]);
  }
  xlen_t cells = 1;
  std::vector<xlen_t> tstride(targets.size());
  for (std::size_t k = 0; k < targets.size(); ++k) {
    tstride[k] = cells;
    cells *= net.levels[targets[k]];
  }
  // Rounded up, so the last block may be short. With n = 0 there are no blocks, and the call ends
  // in the zero weight error below.
  const xlen_t blocks = (n + sample_block - 1) / sample_block;
  const int workers = static_cast<int>(std::max<xlen_t>(1, std::min<xlen_t>(std::max(1, threads), blocks)));
  // Blocks are drawn in rounds of about 2^19 node draws per worker, so
  // that memory stays bounded whatever n is and an interrupt is seen
  // between rounds; the sums are folded in block order, the same for any
  // thread count.
  const xlen_t per_worker = std::max<xlen_t>(
      1, (xlen_t{1} << 19) / (sample_block * std::max<xlen_t>(1, static_cast<xlen_t>(order.size()))));
  const xlen_t round = std::min(blocks, per_worker * workers);
  // Per block of a round: sum w, sum w^2, and per target configuration sum
  // w and sum w^2.
  std::vector<double> block_w(round), block_w2(round);
  std::vector<std::vector<double>> block_c(round), block_c2(round);
  // The current round's bounds, captured by reference in `draw`. They change only between rounds,
  // while no share is running.
  xlen_t b0 = 0, b1 = 0;
  // Share w of k takes blocks b0 + w, b0 + w + k and so on. Each block has its own slot in the
  // round's sums, so shares never write the same element and need no lock.
  auto draw = [&](int w, int k) {
    std::vector<std::vector<int>> x(nodes);
    for (int v : order) x[v].resize(sample_block);
    std::vector<double> weight(sample_block);
    std::vector<xlen_t> config(sample_block);
    for (xlen_t b = b0 + w; b < b1; b += k) {
      const xlen_t begin = b * sample_block, len = std::min(n, begin + sample_block) - begin;
      // The stream depends on the block number and not on the share that draws it, which keeps the
      // records the same for any thread count.
      uniform_stream u(seed + 0x9E3779B97F4A7C15ULL * static_cast<std::uint64_t>(b + 1));
      std::fill(weight.begin(), weight.begin() + len, 1.0);
      for (int v : order) {
        const int r = net.levels[v];
        // Builds each record's parent configuration column by column. Parents of 2 and 3 levels at
        // levels 1 and 2 give 1 + 2 * 2 = 5, and multiplying by r gives the start of that
        // configuration's cells.
        std::fill(config.begin(), config.begin() + len, 0);
        xlen_t stride = 1;
        for (int p : net.parents[v]) {
          const int* xp = x[p].data();
          for (xlen_t i = 0; i < len; ++i) config[i] += stride * xp[i];
          stride *= net.levels[p];
        }
        int* xv = x[v].data();
        const int e = evidence[v];
        // An observed node uses up no random number: it is set to its level, and the record's
        // weight takes the probability of that level.
        if (e >= 0) {
          const double* t = net.cpt[v].data();
          for (xlen_t i = 0; i < len; ++i) {
            xv[i] = e;
            weight[i] *= t[config[i] * r + e];
          }
          continue;
        }
        const double* cum = cumulative[v].data();
        for (xlen_t i = 0; i < len; ++i) {
          const double* c = cum + config[i] * r;
          // One uniform per record, turned into a level by walking the cumulative row: with 0.2,
          // 0.5, 1 and d = 0.3 the level is 1. The last level is taken without a comparison, so
          // rounding in the final sum cannot push the level out of range.
          const double d = u();
          int level = 0;
          while (level + 1 < r && d >= c[level]) ++level;
          xv[i] = level;
        }
      }
      double sw = 0, sw2 = 0;
      std::vector<double> sc(static_cast<std::size_t>(cells), 0.0), sc2(static_cast<std::size_t>(cells), 0.0);
      for (xlen_t i = 0; i < len; ++i) {
        xlen_t cell = 0;
        for (std::size_t t = 0; t < targets.size(); ++t) cell += tstride[t] * x[targets[t]][i];
        const double wi = weight[i];
        sw += wi;
        sw2 += wi * wi;
        sc[cell] += wi;
        sc2[cell] += wi * wi;
      }
      block_w[b - b0] = sw;
      block_w2[b - b0] = sw2;
      block_c[b - b0] = std::move(sc);
      block_c2[b - b0] = std::move(sc2);
    }
  };
  std::unique_ptr<pool_lease> pool;
  int k = 1;
  if (workers > 1) {
    pool.reset(new pool_lease(workers - 1));
    // The pool's size may cap the number of shares. `draw` must be given the same k that is run,
    // or some blocks would not be drawn.
    k = std::min(workers, (*pool)->size());
  }
  interrupt_clock clock(interrupt);
  double W = 0, W2 = 0;
  std::vector<double> C(static_cast<std::size_t>(cells), 0.0), C2(static_cast<std::size_t>(cells), 0.0);
  for (b0 = 0; b0 < blocks; b0 = b1) {
    clock.tick();
    b1 = std::min(blocks, b0 + round);
    if (k <= 1) {
      draw(0, 1);
    } else {
      auto share = [&draw, k](int w) { draw(w, k); };
      (*pool)->run(k, share);
    }
    // Floating-point addition depends on its order, so the blocks are added here by number, on the
    // calling thread, and not as they finish.
    for (xlen_t b = 0; b < b1 - b0; ++b) {
      W += block_w[b];
      W2 += block_w2[b];
      for (xlen_t c = 0; c < cells; ++c) {
        C[c] += block_c[b][c];
        C2[c] += block_c2[b][c];
      }
    }
  }
  if (!(W > 0))
    throw invalid_argument("no record drawn agrees with the evidence: its probability is zero, "
                           "or too small for this many records");
  weighted_result out;
  out.joint.resize(static_cast<std::size_t>(cells));
  out.se.resize(static_cast<std::size_t>(cells));
  for (xlen_t c = 0; c < cells; ++c) {
    const double p = C[c] / W;
    out.joint[c] = p;
    out.se[c] = std::sqrt(std::max(0.0, (1 - 2 * p) * C2[c] + p * p * W2)) / W;
  }
  out.evidence = W / static_cast<double>(n);
  // Equal weights give n; weights 1, 1, 0, 0 give 4 / 2 = 2.
  out.effective = W * W / W2;
  return out;
}

namespace {

// The most probable of r levels: the first within rounding (a relative
// 1e-12) of the largest, so that exact ties go to the first level however
// the products were ordered.
int most_probable(const double* p, int r) {
  const double top = *std::max_element(p, p + r);
  int k = 0;
  while (k < r - 1 && p[k] < top * (1 - 1e-12)) ++k;
  return k;
}

// One record's imputation, with scratch buffers kept between records.
struct record_filler {
  // impute_exact initialises this struct by position, so the order of the fields matters. The
  // network and the child lists are references and must outlive the filler.
  const discrete_network& net;
  const std::vector<std::vector<int>>& children;
  double max_enumerated, max_cells;
  std::vector<int> row, group_of, stack, members, factors, seen_factor, odometer;
  std::vector<double> marginal;

  // Fills the missing cells of `row` (n codes, -1 missing) in place.
  void fill() {
    const int n = static_cast<int>(net.levels.size());
    group_of.assign(n, -1);
    seen_factor.assign(n, 0);
    // Levels found go to a copy, so `row` keeps -1 in each missing cell and later groups are
    // conditioned on observed cells alone, not on levels just imputed.
    std::vector<int> result(row);
    bool impossible = false;
    for (int start = 0; start < n && !impossible; ++start) {
      if (row[start] >= 0 || group_of[start] >= 0) continue;
      // The group of `start`: missing nodes joined through the tables
      // that read them (a node's own and its children's).
      members.clear();
      factors.clear();
      stack.assign(1, start);
      group_of[start] = start;
      while (!stack.empty()) {
        const int m = stack.back();
        stack.pop_back();
        members.push_back(m);
        auto reach = [&](int f) {
          // Tables are stamped with start + 1, because 0 means never seen; a new group has a new
          // stamp, so nothing is cleared between groups.
          if (seen_factor[f] == start + 1) return;
          seen_factor[f] = start + 1;
          factors.push_back(f);
          auto join = [&](int u) {
            if (row[u] < 0 && group_of[u] < 0) {
              // Marked when pushed, not when popped, so a node enters the stack and `members`
              // once.
              group_of[u] = start;
              stack.push_back(u);
            }
          };
          join(f);
          for (int p : net.parents[f]) join(p);
        };
        reach(m);
        for (int c : children[m]) reach(c);
      }
      double configs = 1;
      for (int m : members) configs *= net.levels[m];
      if (configs > max_enumerated) {
        impossible = !by_elimination(result);
        continue;
      }
      impossible = !by_enumeration(result);
    }
    // A group that turns out impossible discards the levels found for earlier groups as well,
    // leaving the record as it was.
    if (!impossible) row = result;
  }

  // The group's posterior over every configuration of its members.
  bool by_enumeration(std::vector<int>& result) {
    const std::size_t k = members.size();
    // Where each member's levels start in `marginal`: members of 2 and 3 levels give offsets 0, 2,
    // 5.
    std::vector<int> offset(k + 1, 0);
    for (std::size_t j = 0; j < k; ++j) offset[j + 1] = offset[j] + net.levels[members[j]];
    marginal.assign(offset[k], 0.0);
    odometer.assign(k, 0);
    // The missing cells of `row` serve as the counter during the enumeration, so the tables can be
    // indexed as if the record were complete.
    for (std::size_t j = 0; j < k; ++j) row[members[j]] = 0;
    double total = 0;
    for (;;) {
      double w = 1;
      for (int f : factors) {
        std::size_t cell = static_cast<std::size_t>(row[f]), stride = net.levels[f];
        for (int p : net.parents[f]) {
          cell += stride * static_cast<std::size_t>(row[p]);
          stride *= net.levels[p];
        }
        w *= net.cpt[f][cell];
        if (w == 0) break;
      }
      total += w;
      for (std::size_t j = 0; j < k; ++j) marginal[offset[j] + row[members[j]]] += w;
      // Advances the first member and carries on each wrap: two binary members go (0,0), (1,0),
      // (0,1), (1,1). A carry past the last member ends the loop.
      std::size_t j = 0;
      while (j < k && ++row[members[j]] == net.levels[members[j]]) row[members[j++]] = 0;
      if (j == k) break;
    }
    // Put back before either return, since the elimination of a later group reads -1 as
    // unobserved.
    for (std::size_t j = 0; j < k; ++j) row[members[j]] = -1;
    if (!(total > 0)) return false;
    for (std::size_t j = 0; j < k; ++j) {
      const double* m = &marginal[offset[j]];
      // Chosen from the member's own marginal, so the levels of a group need not form its most
      // probable joint configuration. The weights are not normalised, which does not change the
      // largest.
      result[members[j]] = most_probable(m, net.levels[members[j]]);
    }
    return true;
  }

  // Each member's posterior by variable elimination given the record.
  bool by_elimination(std::vector<int>& result) {
    for (int m : members) {
      query_result q;
      try {
        // The other missing nodes are still -1 in `row`, so the query sums them out.
        q = exact_query(net, {m}, row, max_cells);
      } catch (const invalid_argument& e) {
        if (std::string(e.what()) == "the evidence has probability zero") return false;
        throw;
      }
      result[m] = most_probable(q.joint.data(), net.levels[m]);
    }
    return true;
  }
};

}  // namespace

void impute_exact(const discrete_network& net, std::vector<int>& codes, xlen_t N,
                  double max_enumerated, double max_cells, int threads,
                  const std::function<void()>& interrupt) {
  const int n = static_cast<int>(net.levels.size());
  std::vector<std::vector<int>> children(n);
  for (int v = 0; v < n; ++v)
    for (int p : net.parents[v]) children[p].push_back(v);
  std::vector<xlen_t> holes;
  for (xlen_t i = 0; i < N; ++i)
    for (int v = 0; v < n; ++v)
      if (codes[static_cast<std::size_t>(v) * N + i] < 0) {
        holes.push_back(i);
        break;
      }
  // Records go to the workers in turn; each writes only its own records.
  const int wanted = std::max(1, std::min<int>(threads, static_cast<int>(holes.size() / 64 + 1)));
  std::vector<std::string> failure(wanted);
  run_stop stop(interrupt);
  auto work = [&](int w, int k) {
    record_filler filler{net, children, max_enumerated, max_cells, {}, {}, {}, {}, {}, {}, {}, {}};
    try {
      for (std::size_t h = w; h < holes.size() && !stop.stopped(); h += k) {
        const xlen_t i = holes[h];
        filler.row.resize(n);
        for (int v = 0; v < n; ++v) filler.row[v] = codes[static_cast<std::size_t>(v) * N + i];
        filler.fill();
        for (int v = 0; v < n; ++v) codes[static_cast<std::size_t>(v) * N + i] = filler.row[v];
        stop.after(w);
      }
    } catch (const std::exception& e) {
      // Each worker has its own slot, so no lock is needed; the message is thrown again from the
      // calling thread once the shares are done.
      failure[w] = e.what();
      stop.fail();
    }
  };
  if (wanted <= 1) {
    work(0, 1);
  } else {
    const pool_lease pool(wanted - 1);
    const int k = std::min(wanted, pool->size());
    auto share = [&work, k](int w) { work(w, k); };
    pool->run(k, share);
  }
  // The first failure in worker order is reported, as invalid_argument whatever its type was.
  // Records finished before it stay filled in `codes`.
  for (const std::string& f : failure)
    if (!f.empty()) throw invalid_argument(f);
}

void family_posterior(const std::vector<family_table>& families, int r, xlen_t N, double* post) {
  // Each table's logarithms once, and the stride of the node in it.
  std::vector<std::vector<double>> logs(families.size());
  std::vector<xlen_t> own_stride(families.size(), 0);
  for (std::size_t f = 0; f < families.size(); ++f) {
    const family_table& t = families[f];
    // The tables are all checked before `post` is first written, so a bad one leaves the output
    // untouched.
    if (t.dims.size() != t.columns.size()) throw invalid_argument("one column per index of a table");
    xlen_t cells = 1;
    bool own = false;
    for (std::size_t k = 0; k < t.dims.size(); ++k) {
      if (!t.columns[k]) {
        if (own || t.dims[k] != r) throw invalid_argument("a table must index the node once, by its levels");
        own = true;
        own_stride[f] = cells;
      }
      cells *= t.dims[k];
    }
    if (!own) throw invalid_argument("a table must index the node once, by its levels");
    logs[f].resize(static_cast<std::size_t>(cells));
    // A zero cell becomes minus infinity, which survives the later additions and rules that level
    // out.
    for (xlen_t c = 0; c < cells; ++c) logs[f][c] = std::log(t.cells[c]);
  }
  // Table by table over all records (each pass reads its columns in
  // order), the log scores accumulated in `post`; then normalised.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::fill(post, post + N * r, 0.0);
  std::vector<char> missing(static_cast<std::size_t>(N), 0);
  std::vector<xlen_t> base(static_cast<std::size_t>(N));
  for (std::size_t f = 0; f < families.size(); ++f) {
    const family_table& t = families[f];
    std::fill(base.begin(), base.end(), 0);
    xlen_t stride = 1;
    for (std::size_t k = 0; k < t.dims.size(); ++k) {
      if (const int* column = t.columns[k]) {
        const int dim = t.dims[k];
        for (xlen_t i = 0; i < N; ++i) {
          const int code = column[i];
          // A bad code does not move the index, so the reads below stay inside the table; the row
          // is replaced by NaN at the end.
          if (code < 1 || code > dim) missing[i] = 1;
          else base[i] += (code - 1) * stride;
        }
      }
      stride *= t.dims[k];
    }
    const double* cells = logs[f].data();
    // `base` leaves the node's own index out, and level k adds k * own. With dims {3, 2} and the
    // node second, own is 3; a first code of 2 gives base 1, and level 1 reads cell 4.
    const xlen_t own = own_stride[f];
    for (int k = 0; k < r; ++k) {
      double* out = post + k * N;
      const double* at = cells + k * own;
      for (xlen_t i = 0; i < N; ++i) out[i] += at[base[i]];
    }
  }
  for (xlen_t i = 0; i < N; ++i) {
    // Subtracting the largest score keeps exp from underflowing. Scores -800 and -801 would both
    // give 0, but shifted to 0 and -1 they give about 0.731 and 0.269. The top level then
    // contributes exactly 1, so the total is never zero.
    double top = -std::numeric_limits<double>::infinity();
    for (int k = 0; k < r; ++k) top = std::max(top, post[i + k * N]);
    if (missing[i] || !(top > -std::numeric_limits<double>::infinity())) {
      for (int k = 0; k < r; ++k) post[i + k * N] = nan;
      continue;
    }
    double total = 0;
    for (int k = 0; k < r; ++k) total += post[i + k * N] = std::exp(post[i + k * N] - top);
    for (int k = 0; k < r; ++k) post[i + k * N] /= total;
  }
}

}  // namespace tarnwick
