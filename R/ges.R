#' Learn an equivalence class by greedy equivalence search
#'
#' Greedy equivalence search (GES; Chickering, 2002) moves between
#' equivalence classes of DAGs, each held as its completed partially
#' directed graph (CPDAG), rather than between DAGs. From the empty class
#' (or the class of \code{start}, or of the whitelist):
#' \describe{
#'   \item{forward phase}{the best Insert operator while one raises the
#'     score: it joins two unjoined nodes \code{x} and \code{y} (\code{x ->
#'     y}) and directs a set \code{T} of \code{y}'s undirected neighbours
#'     into \code{y}; it is valid when the neighbours of \code{y} joined to
#'     \code{x}, with \code{T}, form a clique and every semi-directed path
#'     from \code{y} to \code{x} passes through them;}
#'   \item{backward phase}{the best Delete operator while one raises the
#'     score (an arc or edge removed, and a set \code{H} of neighbours
#'     directed away; valid when the rest of those neighbours form a
#'     clique);}
#'   \item{turning phase}{the best turn of a pair (the edge deleted and
#'     inserted the other way, which covers every reversal of an arc in any
#'     DAG of the class), as in pcalg's GIES;}
#' }
#' and the three again until none moves. Each operator's score change is a
#' difference of two local scores of one node, counted by the compiled
#' counters of \code{\link{hill_climb}} and kept in a score cache; after a
#' step only the nodes whose neighbourhood changed are scored again, on
#' \code{threads} threads, with the same result for any number. Ties are
#' broken in a fixed order of the nodes.
#'
#' The lists: a blacklisted arc is never inserted, and no step is taken
#' that would compel it; a whitelisted arc is in the start, is never
#' deleted, and no step compels its reverse. A pair the class leaves
#' undirected with one direction blacklisted or whitelisted is then
#' oriented by the lists, and Meek's rules orient what follows (so the
#' result is the class with that background knowledge, Meek 1995).
#' \code{max_parents} caps the parents of each node in the DAG each step
#' scores. On mixed data, arcs from a numeric column to a factor are
#' blacklisted; the conditional Gaussian scores (and \code{"k2"},
#' \code{"bds"} and \code{"fnml"}) are not
#' the same for every DAG of a class, so there the search is a heuristic,
#' and the result's score is that of its \code{\link{consistent_dag}}.
#'
#' @inheritParams hill_climb
#' @param data A data frame of factors, numeric columns, or both.
#' @param start A DAG whose class the search starts from (an adjacency
#'   matrix or a from/to data frame of names), or \code{NULL}.
#' @param faithful \code{TRUE} for the heuristic of fast GES (Ramsey et
#'   al., 2017): \code{x} and \code{y} are joined only if the score of one
#'   given the other alone beats its score alone (they are dependent), which
#'   saves most of the scoring on wide data at a small risk to the result.
#' @param turning \code{FALSE} to skip the turning phase.
#' @param cluster \code{NULL} (default), or a cluster from
#'   \pkg{parallel} (PSOCK or fork, on this machine or across hosts, as for
#'   \code{\link{pc_stable}}) among whose workers the screen of
#'   \code{faithful = TRUE} is shared (every pair scored alone both ways,
#'   the search's largest part on wide data), in contiguous shares, one per
#'   worker, the data sent to each once; the steps then run here. The
#'   result is the local one. Needs \code{faithful = TRUE}.
#' @param candidates \code{NULL}, or the only pairs the search may join, as
#'   for \code{\link{hill_climb}} (a skeleton from \code{\link{mmpc}} or
#'   \code{\link{pc_stable}} gives a hybrid: see \code{\link{hybrid}}).
#' @param missing \code{"error"} (default), \code{"available"} (the
#'   node-average likelihood, as for \code{\link{hill_climb}}) or
#'   \code{"em"} (\code{\link{structural_em}} around this search, each
#'   network the consistent extension of the class learned).
#' @return A \code{tarnwick_cpdag}: a list with \code{adjacency}, the
#'   learned class in the form \code{\link{cpdag}} gives (an undirected pair
#'   has both cells 1); \code{score}, the score of the class (of any
#'   consistent extension); \code{score_name}; \code{steps}, the steps of
#'   the \code{forward}, \code{backward} and \code{turning} phases;
#'   \code{computed}, the local scores counted; and \code{algorithm}. It
#'   works with \code{\link{shd}}, \code{\link{compare_networks}},
#'   \code{\link{consistent_dag}}, \code{\link{fit_network}},
#'   \code{\link{arcs}}, \code{\link{boot_strength}} and
#'   \code{\link{cross_validate}} (\code{algorithm = "ges"}). A class of
#'   more than 5,000 nodes (\code{options(tarnwick.dense_nodes = )}) holds
#'   its arcs instead of the matrix, as a learned network does
#'   (\code{x$adjacency} builds it when asked; \code{arcs()},
#'   \code{adjacency(x, sparse = TRUE)} and the graph questions read the
#'   arcs).
#'
#'   Each step re-completes the class only below the nodes it changed, so
#'   that a step costs what its neighbourhood holds: with \code{faithful =
#'   TRUE} (and \code{score = "ebic"}), 100,000 Gaussian variables are learned
#'   in minutes, most of it the screen of every pair.
#' @references Chickering, D. M. (2002). Optimal structure identification
#'   with greedy search. \emph{Journal of Machine Learning Research} 3,
#'   507--554.
#'
#'   Hauser, A. and Buhlmann, P. (2012). Characterization and greedy
#'   learning of interventional Markov equivalence classes of directed
#'   acyclic graphs. \emph{Journal of Machine Learning Research} 13,
#'   2409--2464.
#'
#'   Ramsey, J., Glymour, M., Sanchez-Romero, R. and Glymour, C. (2017). A
#'   million variables and more: the Fast Greedy Equivalence Search
#'   algorithm. \emph{International Journal of Data Science and Analytics}
#'   3, 121--129.
#' @examples
#' d <- asia_sample(5000, seed = 1)
#' g <- ges(d)
#' g
#' shd(g, asia_network())
#' network_score(consistent_dag(g), d)
#' @export
ges <- function(data, score = "bic", blacklist = NULL, whitelist = NULL, start = NULL,
                max_parents = Inf, threads = NULL, iss = 1, gamma = 0.5, faithful = FALSE,
                turning = TRUE, candidates = NULL, progress = FALSE,
                missing = c("error", "em", "available"), iss_mu = 1, iss_w = NULL, nu = NULL,
                newdata = NULL, cluster = NULL) {
  check_flag(faithful, "faithful")
  check_flag(turning, "turning")
  check_cluster(cluster)
  check_progress_here(progress, cluster)
  if (!is.null(cluster) && !faithful)
    abort("`cluster` shares the screen of the faithful heuristic; set faithful = TRUE",
          kind = "unsupported")
  o <- search_options(score = score, blacklist = blacklist, whitelist = whitelist,
                      start = start, max_parents = max_parents, iss = iss, gamma = gamma,
                      threads = threads, progress = progress, candidates = candidates,
                      missing = check_choice(missing), iss_mu = iss_mu, iss_w = iss_w, nu = nu,
                      newdata = newdata)
  if (!is.null(cluster)) check_workers(cluster)
  learn_class(data, o, faithful, turning, cluster)
}

# The equivalence search with search options `o`, its screen shared among
# the workers of `cluster` when one is given.
learn_class <- function(data, o, faithful, turning, cluster = NULL) {
  if (o$missing == "em") {
    o$missing <- "error"
    return(learn_by_em(data, function(completed, current) {
      o$start <- current
      learn_class(completed, o, faithful, turning, cluster)
    }, first_structure(o$start, o$whitelist), dag = consistent_dag))
  }
  run <- search_run(data, o)
  on.exit(run$done())
  data <- run$data
  kind <- run$kind
  nodes <- names(data)
  settings <- c(run$settings, list(faithful = as.double(faithful),
                                   turning = as.double(turning), screen_progress = run$screen))
  columns <- switch(kind, numeric = numeric_columns(data), mixed = mixed_columns(data), data)
  levels <- if (kind == "mixed") mixed_levels(data) else level_counts(data)
  if (!is.null(cluster))
    settings$screened <- screen_on_cluster(cluster, columns, levels, nodes, kind, settings, o$threads)
  res <- native("tarnwick_ges", columns, levels, nodes, kind, settings)
  n <- length(nodes)
  cells <- rbind(res$directed, res$undirected, res$undirected[, 2:1, drop = FALSE]) + 1L
  storage.mode(cells) <- "integer"
  if (n > dense_nodes()) {
    a <- NULL
  } else {
    a <- matrix(0, n, n, dimnames = list(nodes, nodes))
    a[cells] <- 1
  }
  score <- res$score
  # Scores that differ between the DAGs of a class: that of the DAG the
  # result's users get.
  if (o$missing == "error" && (kind == "mixed" || run$score %in% c("k2", "bds", "fnml", "pred-loglik")))
    score <- network_score(if (is.null(a)) held_dag(extension_of(structure(list(nodes = nodes, arc_cells = cells),
                                                                             class = "tarnwick_cpdag")))
                           else consistent_dag(a),
                           data, score = run$score, iss = o$iss, newdata = o$newdata)
  out <- structure(list(adjacency = a, score = score, score_name = run$score_name,
                        steps = c(forward = res$steps[[1]], backward = res$steps[[2]],
                                  turning = res$steps[[3]]),
                        computed = res$computed, algorithm = "ges"), class = "tarnwick_cpdag")
  if (is.null(a)) {
    out$adjacency <- NULL
    out$nodes <- nodes
    out$arc_cells <- cells
  }
  if (o$missing != "error") out$missing <- o$missing
  validate_learned(out)
}

# The screen of the faithful heuristic shared among the workers of
# `cluster`: worker k of K screens the k-th K-th of it (blocks of columns,
# or nodes) on `threads` threads (NULL: each worker's own default), and
# the pairs each kept are put together in worker order.
screen_on_cluster <- function(cluster, columns, levels, nodes, kind, settings, threads) {
  k <- length(cluster)
  shares <- lapply(seq_len(k), function(i) c(i - 1, i) / k)
  settings["progress"] <- list(NULL)
  parts <- on_workers(cluster, ges_screen_worker, columns = columns, levels = levels, nodes = nodes,
                      kind = kind, settings = settings, threads = threads, each = shares)
  pick <- function(field) unlist(lapply(parts, `[[`, field), use.names = FALSE)
  list(y = pick("y"), x = pick("x"), score = pick("score"), gains = pick("gains"),
       scored = sum(pick("scored")))
}

# A worker's share of the screen.
ges_screen_worker <- function(share, columns, levels, nodes, kind, settings, threads) {
  settings$share <- as.double(share)
  settings$threads <- as.double(thread_count(threads))
  native("tarnwick_ges", columns, levels, nodes, kind, settings)
}
