// Constraint-based structure learning on a conditional independence
// tester (tests.h): the skeleton of the order-independent PC algorithm,
// with the separating set of every pair it parts, and the max-min parents
// and children of every node. Tests whose outcome cannot depend on each
// other run on the kept threads, so results are the same for any thread
// count. Never touches R: interrupts come through the settings.
#ifndef TARNWICK_CONSTRAINT_H
#define TARNWICK_CONSTRAINT_H

#include "network.h"

#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace tarnwick {

struct constraint_settings {
  double alpha = 0.05;  // a pair is independent when the p-value exceeds it
  int max_sx = std::numeric_limits<int>::max();  // largest conditioning set
  // Pairs never joined, and pairs always joined (never tested), each held
  // both ways; empty for none.
  arc_set forbidden, required;
  int threads = 1;
  // mmpc(): neighbours when each is in the other's set (false), or when
  // either is (true).
  bool either = false;
  // Called on the calling thread between batches of tests; may throw.
  std::function<void()> interrupt = []() {};
  // When set, told on the calling thread of each level of the PC skeleton
  // ("level", its size, the pairs to test) and, about every 100 ms, of
  // the targets done ("targets", done, all); may throw.
  std::function<void(const char*, double, double)> progress;
  // fast_iamb: the records, and each node's levels (empty for numbers).
  double records = 0;
  std::vector<int> levels;
  // mmpc: the targets whose sets to find (all when empty), so that a
  // cluster's workers can share them out; with targets, `found` holds
  // their sets and the neighbours are left to the caller.
  std::vector<int> targets;
  // mmpc on a cluster: a worker's share of the marginal tests (blocks from
  // marginal_from to marginal_to, fractions of all; none when marginal_to
  // is below 0), whose dependent pairs come back in `dependent`; or, with
  // `targets`, each target's marginally dependent nodes and p-values as the
  // whole pass found them (`marginal_given`, n lists, so none are tested).
  double marginal_from = 0, marginal_to = -1;
  std::vector<std::vector<std::pair<int, double>>> marginal_given;
  // pc_skeleton: one level only (when 0 or more), from `start` (each
  // node's neighbours; the complete graph less the forbidden pairs when
  // empty), testing `pairs` only (when given) in that order, so that a
  // cluster's workers can share a level out.
  int only_level = -1;
  std::vector<std::vector<int>> start;
  std::vector<std::pair<int, int>> pairs;
  // pc_skeleton: whether every pair the empty set parts is listed; when
  // not (wide data, where they are most of the n^2 / 2 pairs), only those
  // two of whose neighbours are shared, the ones the orientation reads.
  bool keep_marginal = true;
};

// A pair x < y found independent given `set` (sorted), with that p-value.
struct separation {
  int x = -1, y = -1;
  std::vector<int> set;
  double p = 1;
};

struct skeleton_result {
  std::vector<std::vector<int>> neighbours;  // each node's, sorted
  std::vector<separation> separated;         // by x, then y
  double tests = 0;
};

// PC-stable: for conditioning sets of size 0, 1, 2, ..., every joined pair
// x - y is tested given each set of that size drawn from x's neighbours or
// y's as they stood when the size began, and parted at the first that
// separates them. `testers` holds one tester per worker (at least one).
template <class Tester>
skeleton_result pc_skeleton(std::vector<Tester>& testers, int n, const constraint_settings& s);

struct neighbourhood_result {
  std::vector<std::vector<int>> neighbours;  // symmetric, each sorted
  std::vector<std::vector<int>> found;       // each target's own set, sorted
  double tests = 0;
  double marginal = 0;  // of the tests, the targets' marginal ones
  // A share of the marginal tests: the dependent pairs x < y and p-values.
  std::vector<int> dependent_x, dependent_y;
  std::vector<double> dependent_p;
};

// Max-min parents and children: each node's candidate set grown by the
// variable whose least association over subsets of the set so far is
// greatest, while it is dependent, then pruned of members some subset of
// the others separates; x and y are neighbours when each is in the other's
// set.
template <class Tester>
neighbourhood_result mmpc(std::vector<Tester>& testers, int n, const constraint_settings& s);

// Semi-interleaved HITON-PC (Aliferis et al., 2010): each node's
// candidates, the nodes marginally dependent on it by increasing p-value
// (ties to the larger statistic, then column order), join its set one at
// a time, each leaving again at once when a subset of the set so far
// separates it from the node; then every member that a subset of the
// others separates leaves. Neighbours as for mmpc.
template <class Tester>
neighbourhood_result si_hiton_pc(std::vector<Tester>& testers, int n, const constraint_settings& s);

// Hybrid parents and children (Gasse, Aussem and Elghazel, 2014): for
// each target, a superset of its parents and children (the nodes
// marginally dependent on it that no one or two others of the superset
// separate from it) and of its spouses (nodes dependent on it given a
// superset member and the set that parted them); the target's blanket
// among both supersets by interleaved IAMB, whose members in the first
// superset are its parents and children, with each other member of the
// first superset whose own blanket among the same nodes holds the target.
// Neighbours as for mmpc; `found` holds each target's own set.
template <class Tester>
neighbourhood_result hpc(std::vector<Tester>& testers, int n, const constraint_settings& s);

// Markov blanket learners: each node's blanket grown and shrunk by
// conditional tests, then its neighbours read from the blankets.
//  - gs (grow-shrink; Margaritis, 2003): add, in column order, each node
//    dependent on the target given the blanket so far, until a pass adds
//    none; then remove each member independent given the others;
//  - iamb (Tsamardinos et al., 2003): add the most associated node (the
//    smallest p-value, ties to the larger statistic, then the first
//    column) while it is dependent; then shrink as gs;
//  - inter_iamb: iamb shrinking after every addition;
//  - fast_iamb (Yaramakala and Margaritis, 2005): add every dependent node,
//    most associated first, while the records per cell of the test of the
//    next one stay at least 5; shrink; repeat until nothing changes;
//  - iamb_fdr (Pena, 2008): iamb whose additions and removals pass the
//    Benjamini-Hochberg rule at alpha over the p-values of all the other
//    nodes.
// A node a shrink removed does not rejoin the target's blanket, so that
// finite samples cannot make it cycle (fast_iamb: it may, and the rounds
// end when a blanket recurs). Blankets are made symmetric (y in
// x's when x is in y's, or either with
// `either`). A blanket member y of x is a neighbour unless some subset of
// the smaller of the two blankets (less x and y) separates them, whose set
// is kept as for the PC skeleton. Targets and pairs run on the threads.
enum class blanket_method { gs, iamb, inter_iamb, fast_iamb, iamb_fdr };

struct blanket_result {
  std::vector<std::vector<int>> blankets;  // each node's, sorted
  skeleton_result skeleton;
};

template <class Tester>
blanket_result blanket_skeleton(std::vector<Tester>& testers, int n, const constraint_settings& s,
                                blanket_method method);

// The class a skeleton and its separating sets give (pc_stable's
// orientation; `neighbours` symmetric and sorted, `separated` by x then y
// as pc_skeleton leaves it). `fixed` arcs (from, to) keep their direction
// where the skeleton joins the pair and the mirror is not also listed.
// The colliders a - c - b (a, b parted, c not in their set) are applied
// strongest first (`by_strength`: the larger p-value of the pair's test
// first, ties in the order found: by c, then a, then b) or in that order,
// each skipped that would reverse an arc already set or close a directed
// cycle; then Meek's rules 1 to 3 in rounds, a pair taking a direction
// only when the other direction does not fire in the same round; then the
// class of a consistent extension (Dor and Tarsi), the weakest collider at
// a node the extension cannot place dropped, one a node per round, until
// one exists (at most 50 rounds). Returns the class's cells: an arc once,
// an undirected pair both ways, by from then to.
struct oriented_class {
  std::vector<std::pair<int, int>> cells;
  int conflicts = 0;  // colliders skipped
};
oriented_class orient_skeleton(const std::vector<std::vector<int>>& neighbours,
                               const std::vector<separation>& separated,
                               const std::vector<std::pair<int, int>>& fixed, bool by_strength);

// The class of the DAG with arcs f -> t over n nodes (acyclic, each pair
// joined once): its v-structures closed by Meek's rules. Returns its
// cells as orient_skeleton() does.
std::vector<std::pair<int, int>> class_cells(int n, const std::vector<std::pair<int, int>>& arcs);

// A DAG of the class with cells f -> t over n nodes (an undirected pair
// both ways): Dor and Tarsi's elimination, the first sink in node order
// set aside each time. Where it finds no extension (`complete` false),
// the pairs left follow a topological order of the arcs so far, unless
// those hold a cycle (`cyclic`, and no arcs). Arcs by from, then to.
struct class_extension {
  std::vector<std::pair<int, int>> arcs;
  bool complete = true, cyclic = false;
};
class_extension extend_class(int n, const std::vector<std::pair<int, int>>& cells);

// The association of every pair x < y (in the order (0, 1), (0, 2), ...,
// (1, 2), ...): the statistic of its test given `given` (none by
// default), G^2 or the Gaussian likelihood ratio, each twice the records
// times the pair's (conditional) mutual information; NaN for a pair with
// a member in `given`. Pairs run on the kept threads.
template <class Tester>
std::vector<double> pair_information(std::vector<Tester>& testers, int n, const constraint_settings& s,
                                     const std::vector<int>& given = {});

// The Chow-Liu tree: the spanning tree (a forest where the lists part the
// nodes) of greatest total weight over the pairs of `weights` (as
// pair_information gives them), the required pairs first and the
// forbidden ones never (Kruskal; ties by pair order). Returns the pairs.
std::vector<std::pair<int, int>> chow_liu_tree(const std::vector<double>& weights, int n,
                                               const constraint_settings& s);

// ARACNE: every allowed pair, less the weakest pair of each triangle of
// nodes (the data processing inequality), all triangles judged on the
// full graph at once; required pairs stay.
std::vector<std::pair<int, int>> aracne_pairs(const std::vector<double>& weights, int n,
                                              const constraint_settings& s);

}  // namespace tarnwick

#endif
