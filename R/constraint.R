#' Learn an equivalence class by the PC-stable algorithm
#'
#' The order-independent PC algorithm (Colombo and Maathuis, 2014). The
#' skeleton: starting from every pair joined, for conditioning sets of size
#' 0, 1, 2, ... (up to \code{max_sx}), each joined pair \code{x - y} is
#' tested given every set of that size drawn from the neighbours of
#' \code{x}, or of \code{y}, as they stood when the size began; the pair is
#' parted at the first set that makes it independent (a p-value above
#' \code{alpha}), which is kept as its separating set. As the neighbours
#' are frozen for each size, the skeleton does not depend on the order of
#' the columns, and the tests of one size run on \code{threads} threads
#' with the same result for any number.
#'
#' Orientation: a whitelisted arc keeps its direction, and a joined pair
#' with one direction blacklisted takes the other. Then every unshielded
#' triple \code{a - c - b} (a and b not joined) whose separating set lacks
#' \code{c} is a v-structure \code{a -> c <- b}. With \code{orientation =
#' "strength"} they are applied strongest first (the largest p-value of the
#' test that parted a and b, as in PC-Max, Ramsey 2016); with
#' \code{"discovery"} in the order found. One that would reverse an arc
#' already set, or close a directed cycle (a conflict, which finite samples
#' give), is skipped and counted. Meek's rules 1 to 3 then orient what
#' follows. The result is always the class of a DAG: the class of a
#' consistent extension of that pattern (Dor and Tarsi, 1992); where the
#' pattern has none, the weakest v-structure at a node the extension cannot
#' place is dropped (and counted), one at a time, until it has one (after
#' 50 such rounds, the DAG \code{\link{consistent_dag}} makes of it).
#'
#' @param data A data frame of factors, of numeric columns, or of both (a
#'   conditional Gaussian network: no arc is then oriented from a numeric
#'   node to a factor).
#' @param test The independence test (see \code{\link{ci_test}}): by
#'   default \code{"mi"} on factors, \code{"cor"} on numeric data and
#'   \code{"mi-cg"} on both.
#' @param alpha The significance level: a pair is independent when the
#'   p-value exceeds it.
#' @param max_sx The largest conditioning set tried (\code{Inf}, the
#'   default, for no limit).
#' @param blacklist,whitelist Arcs as for \code{\link{hill_climb}}: a pair
#'   with both directions blacklisted is never joined, one with either
#'   direction whitelisted always is (and never tested).
#' @param threads Threads for the tests, as for \code{\link{hill_climb}}.
#' @param B,seed The permutations of a permutation test and their seed, as
#'   for \code{\link{ci_test}}.
#' @param missing How missing values (\code{NA}) are treated:
#'   \code{"error"} (default) refuses them; \code{"available"} runs each
#'   test on the records complete on its variables (test-wise deletion);
#'   \code{"em"} learns by structural EM (\code{\link{structural_em}}: exact
#'   imputation, at most 5 iterations, each network the consistent
#'   extension of the class learned), the rest of the EM run kept as the
#'   result's element \code{em}.
#' @param cluster \code{NULL} (default), or a cluster from
#'   \code{parallel::makeCluster()} (PSOCK or fork, on one host or
#'   several) whose workers have the package: each level's pairs are dealt
#'   to the workers in contiguous batches (the data sent to each worker
#'   once; on more than 5,000 nodes, the workers share the pass of the
#'   empty set over every pair first), and the result is the
#'   one a local run gives. A worker's
#'   failure is an error naming it. Across hosts, start the workers with
#'   \code{parallel::makePSOCKcluster(c("host1", "host2"))} (password-less
#'   ssh to each, R and the package installed there).
#' @param progress \code{TRUE} for a progress line while the learner runs
#'   (a \pkg{cli} status line where \pkg{cli} is installed): each level of
#'   the PC skeleton and its pairs to test, or the targets done, redrawn
#'   about every 100 ms; \code{FALSE} (default) for none. Local runs only.
#' @param orientation The order in which v-structures are applied:
#'   \code{"strength"} (default) or \code{"discovery"}, as above.
#' @return A \code{tarnwick_cpdag}: a list with \code{adjacency}, the
#'   learned completed partially directed graph in the form
#'   \code{\link{cpdag}} gives (an undirected pair has both cells 1);
#'   \code{separating}, a data frame of the parted pairs (\code{x}, \code{y},
#'   \code{p_value}) with their separating sets in the list column
#'   \code{set} (on more than 5,000 nodes, \code{options(tarnwick.dense_nodes
#'   = )}, of the pairs the empty set parted only those with a common
#'   neighbour, the ones the orientation reads: every pair neither joined
#'   nor listed was parted by the empty set; and the class holds its arcs,
#'   \code{adjacency(x)} building the matrix when asked, as for
#'   \code{\link{ges}}); \code{tests}, the tests run; \code{conflicts}, the
#'   v-structures skipped; \code{test}, \code{alpha} and \code{algorithm}. It prints a summary and works with \code{\link{shd}},
#'   \code{\link{compare_networks}}, \code{\link{arcs}},
#'   \code{\link{as_igraph}} and \code{\link{consistent_dag}}.
#' @references Colombo, D. and Maathuis, M. H. (2014). Order-independent
#'   constraint-based causal structure learning. \emph{Journal of Machine
#'   Learning Research} 15, 3741--3782.
#'
#'   Ramsey, J. (2016). Improving accuracy and scalability of the PC
#'   algorithm by maximizing p-value. arXiv:1610.00378.
#'
#'   Dor, D. and Tarsi, M. (1992). A simple algorithm to construct a
#'   consistent extension of a partially oriented graph. Technical Report
#'   R-185, Cognitive Systems Laboratory, UCLA.
#' @examples
#' d <- asia_sample(20000, seed = 1)
#' p <- pc_stable(d)
#' p
#' shd(p, asia_network())
#' @export
pc_stable <- function(data, test = NULL, alpha = 0.05, max_sx = Inf, blacklist = NULL,
                      whitelist = NULL, threads = NULL, missing = c("error", "em", "available"),
                      orientation = c("strength", "discovery"), B = NULL, seed = NULL,
                      cluster = NULL, progress = FALSE) {
  missing <- check_choice(missing)
  orientation <- check_choice(orientation)
  check_cluster(cluster)
  check_progress_here(progress, cluster)
  if (!is.null(cluster)) {
    if (missing == "em") abort("pc_stable(missing = \"em\") runs locally", kind = "unsupported")
    if (!is.null(test) && grepl("^s?mc-", test) && is.null(seed))
      seed <- floor(stats::runif(1) * 2^31)
    run <- pc_on_cluster(cluster, data, test, alpha, max_sx, blacklist, whitelist, threads,
                         missing, B, seed)
    return(class_of_skeleton(run, alpha, "pc-stable", orientation))
  }
  if (missing == "em") {
    return(learn_by_em(data, function(completed, current) {
      pc_stable(completed, test, alpha, max_sx, blacklist, whitelist, threads,
                orientation = orientation, B = B, seed = seed)
    }, dag = consistent_dag, score = function(learned, completed) {
      network_score(consistent_dag(learned), completed)
    }))
  }
  run <- constraint_call("tarnwick_pc_skeleton", data, test, alpha, max_sx, blacklist,
                         whitelist, threads, missing = missing, B = B, seed = seed,
                         progress = progress)
  class_of_skeleton(run, alpha, "pc-stable", orientation)
}

# The PC-stable skeleton with each level's pairs dealt to the workers of
# `cluster` in contiguous batches: the data go to each worker once, each
# level starts from the neighbours as the level before left them, and the
# run is what the local one gives.
pc_on_cluster <- function(cluster, data, test, alpha, max_sx, blacklist, whitelist, threads,
                          missing, B, seed) {
  check_workers(cluster)
  probe <- constraint_call("tarnwick_pc_skeleton", data, test, alpha, max_sx, blacklist, whitelist,
                           1, missing = missing, B = B, seed = seed, dry = TRUE)
  n <- length(probe$nodes)
  # Pairs as 0-based cell numbers a * n + b: those never tested, being
  # required (either direction whitelisted) or forbidden (both directions
  # blacklisted).
  pair_keys <- function(a) if (is.null(a)) numeric() else arc_key(a, n) - 1
  white <- if (!is.null(probe$white)) arc_both_ways(probe$white, n)
  black <- if (!is.null(probe$black)) probe$black[two_way(probe$black, n), , drop = FALSE]
  required <- pair_keys(white)
  forbidden <- pair_keys(black)
  key <- paste0("data_", Sys.getpid(), "_", format(as.numeric(Sys.time()) * 1e6, scientific = FALSE))
  on_workers(cluster, keep_on_worker, key, data)
  on.exit(try(parallel::clusterCall(cluster, drop_on_worker, key), silent = TRUE))
  args <- list(test = probe$test, alpha = alpha, max_sx = max_sx, blacklist = blacklist,
               whitelist = whitelist, threads = threads, missing = missing, B = B, seed = seed)
  wide <- n > dense_nodes()
  parted <- list()
  tests <- 0
  level <- 0
  if (wide) {
    # The empty set as the local run tests it: the workers share the
    # blocked pass over every pair (mmpc's), returning the dependent
    # pairs, which start the skeleton with the required pairs; the pass
    # skips both (blacklisted both ways for it), as the local run does.
    marginal_args <- args
    if (!is.null(white)) {
      skip <- if (is.null(probe$black)) white else arc_union(probe$black, white, n)
      marginal_args$blacklist <- data.frame(from = probe$nodes[skip[, 1]], to = probe$nodes[skip[, 2]],
                                            stringsAsFactors = FALSE)
      marginal_args["whitelist"] <- list(NULL)
    }
    shares <- lapply(seq_along(cluster), function(k) c(k - 1, k) / length(cluster))
    parts <- on_workers(cluster, mmpc_marginal_worker, key = key, args = marginal_args, each = shares)
    tests <- sum(vapply(parts, function(p) p$tests, 0))
    x <- unlist(lapply(parts, `[[`, "x"))
    y <- unlist(lapply(parts, `[[`, "y"))
    if (!is.null(white)) {
      up <- white[, 1] < white[, 2]
      x <- c(x, white[up, 1] - 1L)
      y <- c(y, white[up, 2] - 1L)
    }
    nb <- lapply(split(c(y, x), factor(c(x, y) + 1L, levels = seq_len(n))), sort)
    names(nb) <- NULL
    level <- 1
  } else {
    if (is.null(black)) black <- matrix(0L, 0, 2)
    gone <- split(black[, 2], factor(black[, 1], levels = seq_len(n)))
    nb <- lapply(seq_len(n), function(x) setdiff(seq_len(n), c(x, gone[[x]])) - 1L)
  }
  while (level <= max_sx) {
    sizes <- lengths(nb)
    from <- rep.int(seq_len(n), sizes)
    to <- unlist(nb, use.names = FALSE) + 1L
    keep <- to > from & (sizes[from] - 1 >= level | sizes[to] - 1 >= level)
    if (length(required)) keep <- keep & !((from - 1) * as.double(n) + to - 1) %in% required
    if (!any(keep)) break
    pairs <- cbind(from[keep] - 1L, to[keep] - 1L)
    parts <- pc_pairs_on_cluster(cluster, pairs, key, args, level, nb)
    tests <- tests + sum(vapply(parts, function(p) p$tests, 0))
    x <- unlist(lapply(parts, `[[`, "x"))
    y <- unlist(lapply(parts, `[[`, "y"))
    if (length(x)) {
      parted[[length(parted) + 1]] <- list(x = x, y = y, p = unlist(lapply(parts, `[[`, "p")),
                                           sets = unlist(lapply(parts, `[[`, "sets"), recursive = FALSE))
      # The parted pairs leave both nodes' neighbours, one pass per node.
      gone <- split(c(y, x), factor(c(x, y) + 1L, levels = seq_len(n)))
      touched <- which(lengths(gone) > 0)
      nb[touched] <- Map(function(v, g) v[!v %in% g], nb[touched], gone[touched])
    }
    level <- level + 1
  }
  x <- unlist(lapply(parted, `[[`, "x"))
  y <- unlist(lapply(parted, `[[`, "y"))
  p <- unlist(lapply(parted, `[[`, "p"))
  sets <- unlist(lapply(parted, `[[`, "sets"), recursive = FALSE)
  if (is.null(x)) {
    x <- y <- integer()
    p <- numeric()
    sets <- list()
  }
  if (wide) {
    # As a local run lists them on wide data: of the pairs the empty set
    # parted, only those with a common neighbour (tested again, and not
    # counted twice, where the shared pass kept none of them).
    shared <- unique(unlist(lapply(nb, function(v) if (length(v) > 1) {
      m <- utils::combn(v, 2)
      as.double(m[1, ]) * n + m[2, ]
    })))
    keep <- lengths(sets) > 0 | (as.double(x) * n + y) %in% shared
    x <- x[keep]
    y <- y[keep]
    p <- p[keep]
    sets <- sets[keep]
    if (max_sx >= 0) {
      joined <- unlist(lapply(seq_len(n), function(v) as.double(v - 1) * n + nb[[v]]))
      need <- shared[!shared %in% c(as.double(x) * n + y, joined, forbidden)]
      if (length(need)) {
        parts <- pc_pairs_on_cluster(cluster, cbind(need %/% n, need %% n), key, args, 0, nb)
        x <- c(x, unlist(lapply(parts, `[[`, "x")))
        y <- c(y, unlist(lapply(parts, `[[`, "y")))
        p <- c(p, unlist(lapply(parts, `[[`, "p")))
        sets <- c(sets, unlist(lapply(parts, `[[`, "sets"), recursive = FALSE))
      }
    }
  }
  order <- order(x, y)
  result <- list(neighbours = nb, x = x[order], y = y[order], p = p[order], sets = sets[order],
                 tests = tests)
  list(result = result, nodes = probe$nodes, test = probe$test, black = probe$black,
       white = probe$white)
}

# The pairs (0-based rows) of one PC level dealt to the workers of
# `cluster` in contiguous batches, from the neighbours `nb`: each
# worker's parted pairs and tests.
pc_pairs_on_cluster <- function(cluster, pairs, key, args, level, nb) {
  storage.mode(pairs) <- "integer"
  batches <- contiguous_shares(seq_len(nrow(pairs)), length(cluster))
  on_workers(cluster, pc_level_worker, key = key, pairs = pairs, args = args,
             level = as.integer(level), nb = nb, each = batches)
}

# Calls f on every worker of `cluster` (with `each`, f(each[[k]], ...) on
# worker k, one element per worker), turning a worker's failure into an
# error naming it. f and the workers' helpers below live at the top of the
# namespace, so that only a reference to it travels with them.
on_workers <- function(cluster, f, ..., each = NULL) {
  out <- tryCatch(if (is.null(each)) parallel::clusterCall(cluster, guarded_call, f, ...) else
    parallel::clusterApply(cluster, each, guarded_each, .work = f, ...),
    error = function(e) abort("a worker of `cluster` failed: ", conditionMessage(e), kind = "cluster"))
  for (k in seq_along(out))
    if (inherits(out[[k]], "tarnwick_worker_failure"))
      abort("worker ", k, " of `cluster` (", out[[k]]$where, ") failed: ", out[[k]]$failed,
            kind = "cluster")
  out
}

# On a worker: f(...), or what failed and where.
guarded_call <- function(f, ...) {
  tryCatch(f(...), error = function(e)
    structure(list(failed = conditionMessage(e),
                   where = paste0(Sys.info()[["nodename"]], ", process ", Sys.getpid())),
              class = "tarnwick_worker_failure"))
}
# (`.work`, not a name the arguments of parallel::clusterApply() could
# partially match.)
guarded_each <- function(x, .work, ...) guarded_call(.work, x, ...)

# The data a cluster run keeps on each worker between its calls, by key.
worker_store <- new.env(parent = emptyenv())
keep_on_worker <- function(key, data) {
  assign(key, data, envir = worker_store)
  TRUE
}
drop_on_worker <- function(key) {
  if (exists(key, envir = worker_store, inherits = FALSE)) rm(list = key, envir = worker_store)
  TRUE
}

# A worker's share of mmpc's marginal tests: the dependent pairs found.
mmpc_marginal_worker <- function(share, key, args) {
  args$extra <- list(method = "mmpc", marginal_share = as.double(share))
  do.call(constraint_call, c(list("tarnwick_mmpc", get(key, envir = worker_store)), args))$result
}

# A worker's share of mmpc: its targets' sets, from their marginal tests.
mmpc_worker <- function(given, key, args) {
  args$extra <- list(method = "mmpc", targets = given$targets, marginals = given$marginals)
  do.call(constraint_call, c(list("tarnwick_mmpc", get(key, envir = worker_store)), args))$result
}

# A worker's share of one level of the PC-stable skeleton: the pairs
# `rows` of `pairs`, from the neighbours `nb`, on the data kept as `key`.
pc_level_worker <- function(rows, key, pairs, args, level, nb) {
  args$extra <- list(only_level = level, start_neighbours = nb, pairs = pairs[rows, , drop = FALSE])
  do.call(constraint_call, c(list("tarnwick_pc_skeleton", get(key, envir = worker_store)), args))$result
}

# The list of integer vectors `sets`, each mapped through f, in one call
# of f over all their members (on wide data there is a set for each of
# millions of parted pairs, too many for a call each).
map_members <- function(sets, f) {
  out <- split(f(unlist(sets, use.names = FALSE)),
               factor(rep.int(seq_along(sets), lengths(sets)), levels = seq_along(sets)))
  names(out) <- NULL
  out
}

# The class of the skeleton a constraint learner's run found (its list
# as tarnwick_pc_skeleton gives it): the separating sets and the compiled
# orientation (the lists' directions, the colliders, Meek's rules and the
# class of a consistent extension). On more nodes than dense_nodes() the
# class holds its cells only.
class_of_skeleton <- function(run, alpha, algorithm, orientation = "strength") {
  nodes <- run$nodes
  r <- run$result
  oriented <- native("tarnwick_orient_skeleton", r$neighbours, r[c("x", "y", "p", "sets")],
                     fixed_arcs(run$black, run$white, length(nodes)), orientation == "strength")
  separating <- data.frame(x = nodes[r$x + 1], y = nodes[r$y + 1], p_value = r$p,
                           stringsAsFactors = FALSE)
  separating$set <- map_members(r$sets, function(v) nodes[v + 1])
  cells <- oriented$cells + 1L
  out <- new_cpdag(separating, r$tests, run$test, alpha, algorithm, nodes, cells)
  out$conflicts <- oriented$conflicts
  out
}

# The arcs whose direction the lists fix (0-based, k x 2): a whitelisted
# arc, and the other direction of a pair with one direction blacklisted;
# the orientation keeps those on joined pairs whose mirror is not also
# fixed.
fixed_arcs <- function(black, white, n) {
  f <- NULL
  if (!is.null(white)) f <- white[!two_way(white, n), , drop = FALSE]
  if (!is.null(black)) {
    turned <- arc_flip(black, n)
    turned <- turned[!arc_in(turned, black, n), , drop = FALSE]
    f <- if (is.null(f)) turned else arc_union(f, turned, n)
  }
  if (is.null(f)) return(matrix(0L, 0, 2))
  w <- f - 1L
  storage.mode(w) <- "integer"
  unname(w)
}

#' Max-min parents and children
#'
#' The neighbours of every node by the max-min parents and children
#' algorithm (Tsamardinos, Aliferis and Statnikov, 2003): a node's
#' candidate set grows by the variable whose least association with the
#' node (its greatest p-value over the subsets of the set so far) is
#' greatest, while that variable is dependent on the node, and is then
#' pruned of every member that some subset of the others separates from
#' it. Two nodes are neighbours when each is in the other's set
#' (\code{symmetry = "and"}), or when either is (\code{"or"}: more
#' candidates for a hybrid search, fewer true neighbours lost). Nodes are
#' done on \code{threads} threads, with the same result for any number.
#'
#' \code{si_hiton_pc()} is the semi-interleaved HITON-PC (Aliferis et al.,
#' 2010): the nodes marginally dependent on the target, by increasing
#' p-value (ties to the larger statistic, then column order), join its set
#' one at a time, each leaving again at once when a subset of the set so
#' far separates it from the target; then every member that a subset of
#' the others separates leaves. Neighbours by \code{symmetry} as above.
#'
#' \code{hpc()} is hybrid parents and children (Gasse, Aussem and
#' Elghazel, 2014). For each target it keeps a superset of the parents and
#' children (the nodes marginally dependent on the target that no one or
#' two other members of the superset separate from it) and a superset of
#' the spouses (for each member \code{x}, the nodes dependent on the target
#' given \code{x} and the set that parted them, less those that \code{x}
#' and one more of them separate); the target's Markov blanket among both
#' supersets by interleaved IAMB gives the parents and children (its
#' members in the first superset), joined by each other member of the
#' first superset whose own blanket among the same nodes holds the target.
#' Neighbours by \code{symmetry} as above; \code{\link{h2pc}} is the
#' hybrid of \code{hpc()} and hill climbing.
#'
#' @inheritParams pc_stable
#' @param missing \code{"error"} (default) refuses missing values;
#'   \code{"available"} runs each test on the records complete on its
#'   variables.
#' @param symmetry \code{"and"} (default) or \code{"or"}, as above.
#' @param cluster As for \code{\link{pc_stable}}: the marginal tests are
#'   shared among the workers first (each pair once, in blocks of earlier
#'   nodes against every later node), then the targets are dealt to them
#'   in contiguous batches, one per worker, each with its marginal results;
#'   the data go to each worker once, and the result is the local one.
#' @return A \code{tarnwick_skeleton}: a list with \code{nodes};
#'   \code{neighbours}, each node's as a named list; \code{tests},
#'   \code{test}, \code{alpha} and \code{algorithm}. \code{\link{adjacency}}
#'   gives its symmetric 0/1 matrix (built when asked: the skeleton itself
#'   stays small on wide data). As \code{candidates} of \code{\link{hill_climb}} it
#'   restricts the search to arcs between neighbours (see
#'   \code{\link{hybrid}}).
#' @references Tsamardinos, I., Aliferis, C. F. and Statnikov, A. (2003).
#'   Time and sample efficient discovery of Markov blankets and direct
#'   causal relations. \emph{Proceedings of the Ninth ACM SIGKDD
#'   International Conference on Knowledge Discovery and Data Mining},
#'   673--678.
#'
#'   Aliferis, C. F., Statnikov, A., Tsamardinos, I., Mani, S. and
#'   Koutsoukos, X. D. (2010). Local causal and Markov blanket induction for
#'   causal discovery and feature selection for classification. Part I.
#'   \emph{Journal of Machine Learning Research} 11, 171--234.
#'
#'   Gasse, M., Aussem, A. and Elghazel, H. (2014). A hybrid algorithm for
#'   Bayesian network structure learning with application to multi-label
#'   learning. \emph{Expert Systems with Applications} 41(15), 6755--6772.
#' @examples
#' d <- asia_sample(20000, seed = 1)
#' mmpc(d)$neighbours$lung
#' @export
mmpc <- function(data, test = NULL, alpha = 0.05, max_sx = Inf, blacklist = NULL,
                 whitelist = NULL, threads = NULL, symmetry = c("and", "or"),
                 missing = c("error", "available"), B = NULL, seed = NULL, cluster = NULL,
                 progress = FALSE) {
  symmetry <- check_choice(symmetry)
  missing <- check_choice(missing)
  check_cluster(cluster)
  check_progress_here(progress, cluster)
  if (!is.null(cluster)) {
    if (!is.null(test) && grepl("^s?mc-", test) && is.null(seed))
      seed <- floor(stats::runif(1) * 2^31)
    return(mmpc_on_cluster(cluster, data, test, alpha, max_sx, blacklist, whitelist, threads,
                           symmetry, missing, B, seed))
  }
  run <- constraint_call("tarnwick_mmpc", data, test, alpha, max_sx, blacklist, whitelist,
                         threads, either = symmetry == "or", missing = missing,
                         B = B, seed = seed, extra = list(method = "mmpc"), progress = progress)
  neighbourhood_of(run, alpha, "mmpc")
}

# mmpc with its targets dealt to the workers of `cluster` in contiguous
# batches, one per worker (the data go to each worker once); each target's
# set is what the local run finds, so the result is the local one.
mmpc_on_cluster <- function(cluster, data, test, alpha, max_sx, blacklist, whitelist, threads,
                            symmetry, missing, B, seed) {
  check_workers(cluster)
  # The checks and the test chosen, as the local run makes them.
  probe <- constraint_call("tarnwick_mmpc", data, test, alpha, max_sx, blacklist, whitelist, 1,
                           missing = missing, B = B, seed = seed, dry = TRUE)
  nodes <- probe$nodes
  n <- length(nodes)
  key <- paste0("data_", Sys.getpid(), "_", format(as.numeric(Sys.time()) * 1e6, scientific = FALSE))
  on_workers(cluster, keep_on_worker, key, data)
  on.exit(try(parallel::clusterCall(cluster, drop_on_worker, key), silent = TRUE))
  args <- list(test = probe$test, alpha = alpha, max_sx = max_sx, blacklist = blacklist,
               whitelist = whitelist, threads = threads, missing = missing, B = B, seed = seed)
  # First the marginal tests, each pair once: worker k of K tests the k-th
  # K-th of the blocks of earlier nodes against every later node.
  k <- length(cluster)
  shares <- lapply(seq_len(k), function(i) c(i - 1, i) / k)
  marginal <- on_workers(cluster, mmpc_marginal_worker, key = key, args = args, each = shares)
  pick <- function(parts, field) unlist(lapply(parts, `[[`, field), use.names = FALSE)
  x <- pick(marginal, "x")
  y <- pick(marginal, "y")
  p <- pick(marginal, "p")
  # Then the targets, each with its marginally dependent nodes.
  target <- c(x, y)
  node <- c(y, x)
  p <- c(p, p)
  batches <- contiguous_shares(seq_len(n) - 1L, k)
  given <- lapply(batches, function(b) {
    mine <- target %in% b
    list(targets = b, marginals = list(target = as.integer(target[mine]), node = as.integer(node[mine]),
                                       p = as.double(p[mine])))
  })
  parts <- on_workers(cluster, mmpc_worker, key = key, args = args, each = given)
  found <- rep(list(integer()), n)
  for (k in seq_along(batches)) found[batches[[k]] + 1L] <- parts[[k]]$found[batches[[k]] + 1L]
  # Each target's set as pairs (1-based), kept both ways or one way
  # (as keys, so that nothing n x n is built for wide data).
  from <- rep.int(seq_len(n), lengths(found))
  to <- unlist(found, use.names = FALSE) + 1L
  if (symmetry == "and") {
    both <- ((from - 1) * n + to) %in% ((to - 1) * n + from)
    from <- from[both]
    to <- to[both]
  } else {
    f <- c(from, to)
    to <- c(to, from)
    from <- f
  }
  if (!is.null(probe$white)) {
    w <- arc_both_ways(probe$white, n)
    from <- c(from, w[, 1])
    to <- c(to, w[, 2])
  }
  keep <- from != to & !duplicated((from - 1) * n + to)
  from <- from[keep]
  to <- to[keep]
  tests <- sum(vapply(marginal, function(p) p$tests, 0)) + sum(vapply(parts, function(p) p$tests, 0))
  neighbours <- split(nodes[to], factor(from, levels = seq_len(n)))
  neighbours <- lapply(seq_len(n), function(x) {
    v <- neighbours[[x]]
    v[order(match(v, nodes))]
  })
  names(neighbours) <- nodes
  new_skeleton(nodes, neighbours, tests, probe$test, alpha, "mmpc")
}

#' @rdname mmpc
#' @export
si_hiton_pc <- function(data, test = NULL, alpha = 0.05, max_sx = Inf, blacklist = NULL,
                        whitelist = NULL, threads = NULL, symmetry = c("and", "or"),
                        missing = c("error", "available"), B = NULL, seed = NULL,
                        progress = FALSE) {
  symmetry <- check_choice(symmetry)
  run <- constraint_call("tarnwick_mmpc", data, test, alpha, max_sx, blacklist, whitelist,
                         threads, either = symmetry == "or", missing = check_choice(missing),
                         B = B, seed = seed, extra = list(method = "si_hiton_pc"), progress = progress)
  neighbourhood_of(run, alpha, "si-hiton-pc")
}

#' @rdname mmpc
#' @export
hpc <- function(data, test = NULL, alpha = 0.05, max_sx = Inf, blacklist = NULL,
                whitelist = NULL, threads = NULL, symmetry = c("and", "or"),
                missing = c("error", "available"), B = NULL, seed = NULL, progress = FALSE) {
  symmetry <- check_choice(symmetry)
  run <- constraint_call("tarnwick_mmpc", data, test, alpha, max_sx, blacklist, whitelist,
                         threads, either = symmetry == "or", missing = check_choice(missing),
                         B = B, seed = seed, extra = list(method = "hpc"), progress = progress)
  neighbourhood_of(run, alpha, "hpc")
}

# A progress line is drawn by the calling process only.
check_progress_here <- function(progress, cluster) {
  if (!is.null(cluster) && isTRUE(progress))
    abort("progress lines are drawn for runs on this process; with `cluster`, leave `progress` FALSE",
          kind = "unsupported")
}

# The skeleton of a neighbourhood learner's run.
neighbourhood_of <- function(run, alpha, algorithm) {
  nodes <- run$nodes
  nb <- lapply(run$result$neighbours, function(v) nodes[v + 1])
  names(nb) <- nodes
  new_skeleton(nodes, nb, run$result$tests, run$test, alpha, algorithm)
}

# Checks the arguments of a constraint learner and runs its entry point:
# list(result, nodes, test, black, white), the lists as arc rows
# (arc_index(); NULL when not given).
constraint_call <- function(entry, data, test, alpha, max_sx, blacklist, whitelist, threads,
                            either = FALSE, missing = "error", B = NULL, seed = NULL,
                            extra = list(), dry = FALSE, progress = FALSE) {
  if (!isTRUE(progress) && !isFALSE(progress)) abort("`progress` must be TRUE or FALSE")
  if (!is.numeric(alpha) || length(alpha) != 1 || is.na(alpha) || alpha <= 0 || alpha >= 1)
    abort("`alpha` must be one number between 0 and 1")
  if (!is.numeric(max_sx) || length(max_sx) != 1 || is.na(max_sx) || max_sx < 0 ||
      (is.finite(max_sx) && max_sx != round(max_sx)))
    abort("`max_sx` must be a whole number, 0 or more, or Inf")
  available <- missing == "available"
  prepared <- order_used(test, learning_data(data, missing = !available, choices = TRUE,
                                             mixed = TRUE, na_ok = available))
  test <- check_test(test, prepared$kind)
  nodes <- names(prepared$data)
  if (test == "jt") check_ordered(prepared$data, nodes)
  n <- length(nodes)
  black <- if (!is.null(blacklist)) arc_index(blacklist, nodes, "blacklist")
  # A conditional Gaussian network has no arc from a continuous node to a
  # discrete one: each mixed pair can only point the other way.
  if (prepared$kind == "mixed") {
    wrong <- continuous_to_discrete_arcs(prepared$data)
    black <- if (is.null(black)) wrong else arc_union(black, wrong, n)
  }
  white <- if (!is.null(whitelist)) arc_index(whitelist, nodes, "whitelist")
  check_disjoint(black, white, nodes)
  # A pair is parted only when both its directions are blacklisted.
  settings <- list(test = test, alpha = as.double(alpha), max_sx = as.double(max_sx),
                   threads = as.double(thread_count(threads)), either = as.double(either),
                   forbidden = arc_list(if (!is.null(black)) black[two_way(black, n), , drop = FALSE]),
                   required = arc_list(white), available = available,
                   permutations = permutation_args(test, B, seed))
  # Wide skeletons list the pairs parted by the empty set only where the
  # orientation reads them.
  if (entry == "tarnwick_pc_skeleton") settings$keep_marginal <- length(nodes) <= dense_nodes()
  settings[names(extra)] <- extra
  if (dry) return(list(nodes = nodes, test = test, black = black, white = white))
  if (isTRUE(progress)) {
    line <- status_line(label = "learning")
    on.exit(line$done(), add = TRUE)
    settings$progress <- function(what, a, b) {
      line$show(if (what == "level") sprintf("PC level %d: %d pairs to test", as.integer(a), as.integer(b))
                else sprintf("%d of %d targets done", as.integer(a), as.integer(b)))
    }
  }
  result <- native(entry, test_columns(prepared), level_counts(prepared$data), settings)
  list(result = result, nodes = nodes, test = test, black = black, white = white)
}



#' A DAG of an equivalence class
#'
#' Orients the undirected pairs of a partially directed graph without
#' making a cycle or a v-structure the graph lacks (Dor and Tarsi, 1992):
#' repeatedly takes a node with no directed arc out whose undirected
#' neighbours are each joined to all its other neighbours, points its
#' undirected pairs into it and sets it aside. Where no such extension
#' exists (a graph learned from data can be so), the pairs left are
#' oriented along an order of the directed arcs, so that the result is
#' still acyclic, with a warning.
#'
#' @param x A \code{tarnwick_cpdag} (\code{\link{pc_stable}}) or a square
#'   0/1 matrix where an undirected pair has both cells 1.
#' @return The adjacency matrix of a DAG, with the dimnames of \code{x}: a
#'   sparse \code{Matrix} for a sparse \code{x}, so that
#'   \code{consistent_dag(adjacency(x, sparse = TRUE))} extends a wide
#'   class on its arcs alone (as \code{fit_network()} does).
#' @references Dor, D. and Tarsi, M. (1992). A simple algorithm to
#'   construct a consistent extension of a partially oriented graph.
#'   Technical Report R-185, Cognitive Systems Laboratory, UCLA.
#' @examples
#' consistent_dag(cpdag(adjacency(asia_network())))
#' @export
consistent_dag <- function(x) {
  e <- extension_of(x)
  if (inherits(x, "Matrix")) {
    out <- sparse_arcs(e$from, e$to, e$nodes)
    dimnames(out) <- dimnames(x)
    return(out)
  }
  n <- length(e$nodes)
  out <- matrix(0, n, n)
  out[cbind(e$from, e$to)] <- 1
  dimnames(out) <- if (is.matrix(x)) dimnames(x) else list(e$nodes, e$nodes)
  out
}

# The DAG consistent_dag() gives of `x`, as its nodes and arcs (1-based
# from[k] -> to[k]), computed on the cells of `x`.
extension_of <- function(x) {
  g <- graph_cells(x)
  r <- native("tarnwick_extend_class", length(g$nodes), cbind(as.integer(g$from), as.integer(g$to)) - 1L)
  if (!r$complete)
    warning("the graph has no consistent extension; its other undirected pairs are ",
            "oriented along an order of its arcs")
  if (r$cyclic) abort("the directed arcs of the graph form a cycle")
  list(nodes = g$nodes, from = r$arcs[, 1] + 1L, to = r$arcs[, 2] + 1L)
}

# A DAG given as its nodes and arcs (extension_of()) in the form of a
# learned network that holds its arcs, for fit_network() and
# network_score(), which read its parents without an n x n matrix.
held_dag <- function(e) {
  structure(list(nodes = e$nodes, arc_cells = cbind(e$from, e$to)), class = "tarnwick_fit")
}
