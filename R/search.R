#' Learn a network structure by greedy hill climbing
#'
#' Starts from the empty network (or from \code{start}) and, at every step,
#' takes the single arc addition, deletion or reversal that raises the score
#' most while keeping the network acyclic and within the lists and the
#' parent cap; stops when no change raises the score or after
#' \code{max_steps} steps. With \code{restarts}, the best network found is
#' then changed by \code{perturb} random allowed moves and climbed again,
#' \code{restarts} times, keeping the best.
#'
#' The default engine is compiled: the data are read once into one-byte
#' level codes, local scores are counted in C++ and kept per (node, parent
#' set) where a later step can use them, and a table of score changes for every candidate move is
#' recomputed after a step only for the nodes whose parents changed.
#' \code{engine = "entry_points"} runs the same search with the package's
#' entry points doing each step (candidate arcs from
#' \code{\link{what_to_add_bn}}, \code{\link{what_to_delete_bn}} and
#' \code{\link{what_to_invert_bn}}, the neighbouring structures from
#' \code{\link{mat_after_what_to_add_bn}} and its siblings, and the changed
#' nodes from \code{\link{CompareColumns}}); it is much slower, supports only
#' \code{score}, \code{iss}, \code{blacklist} and \code{max_steps}, and
#' reaches the same network.
#'
#' Ties: moves are weighed in one fixed order, and a move replaces the best
#' so far only when it gains more by at least \eqn{10^{-9}}{1e-9} times the
#' score: first every addition, then every deletion, then every reversal,
#' each ordered by the from node and then the to node (column order of
#' \code{data}). A step is taken only when it gains more than
#' \eqn{\sqrt{\epsilon}}{sqrt(epsilon)} times the score (about \eqn{1.5 \times 10^{-8}}{1.5e-8}).
#'
#' @section Scores: On a data frame of factors, \code{"bic"} is the
#'   log-likelihood less \eqn{\log(N)/2}{log(N)/2} per free parameter, \code{"aic"}
#'   less one per free parameter, \code{"loglik"} the log-likelihood alone;
#'   a node of \eqn{r} levels whose parents have \eqn{q} combinations of
#'   levels has \eqn{(r - 1) q}{(r - 1) q} free parameters, counting levels that never
#'   occur. \code{"bde"} is the log marginal likelihood under the BDeu prior
#'   with imaginary sample size \code{iss}, \code{"k2"} that of the K2
#'   prior (every Dirichlet parameter 1), \code{"bds"} the BDeu whose
#'   \code{iss} is shared among the parent configurations seen (Scutari,
#'   2016). \code{"fnml"} is the log-likelihood less, for each parent
#'   configuration seen with \eqn{N_j}{N_j} records, the log of the
#'   multinomial regret \eqn{C(N_j, r)}{C(N_j, r)} (factorised normalised
#'   maximum likelihood, Silander et al., 2008), \code{"qnml"} the
#'   log-likelihood less \eqn{\log C(N, rq) - \log C(N, q)}{log C(N, rq) - log C(N, q)}
#'   (quotient NML, Silander et al., 2018); the regrets are exact (bnlearn's
#'   differ from them by up to about \eqn{10^{-6}}{1e-6} a family beyond a few
#'   thousand records). See \code{\link{network_score}} for numeric data.
#'
#' @param data A data frame of at least two columns: factors, numeric
#'   columns, or both (a conditional Gaussian network, whose arcs never go
#'   from a numeric to a discrete node; see \code{\link{network_score}}).
#' @param score The score to maximise: \code{"bic"} (default),
#'   \code{"aic"}, \code{"loglik"}, \code{"bde"}, \code{"k2"}, \code{"bds"},
#'   \code{"fnml"}, \code{"qnml"}, \code{"pred-loglik"} (the log-likelihood
#'   of the held-out records \code{newdata} under the tables fitted to
#'   \code{data} by maximum likelihood; a parent configuration \code{data}
#'   never has is uniform, a held-out record in a cell \code{data} never
#'   has scores \code{-Inf}) or \code{"ebic"}, the extended BIC (Chen and Chen, 2008): BIC less
#'   \eqn{4 \gamma \log n}{4 gamma log n} per parent on \eqn{n}{n} nodes,
#'   which keeps wide data from spurious arcs (bnlearn's \code{"ebic"},
#'   \code{"ebic-g"} and \code{"ebic-cg"}). Numeric data, alone or with
#'   factors, take \code{"bic"}, \code{"aic"}, \code{"loglik"} and
#'   \code{"ebic"}; numeric data alone also \code{"bge"}, the Gaussian
#'   posterior under the normal-Wishart prior (Geiger and Heckerman, 2002,
#'   in the form of Kuipers, Moffa and Heckerman, 2014; bnlearn's
#'   \code{"bge"}).
#' @param blacklist Arcs that must not appear (only in the direction
#'   named): a two-column data frame or matrix of variable names (from, to),
#'   or \code{NULL}.
#' @param whitelist Arcs that must appear, in the same form: the search
#'   starts with them and never deletes or reverses them.
#' @param start A structure to start from: an adjacency matrix over the
#'   columns of \code{data}, or a from/to data frame of names; \code{NULL}
#'   starts from the whitelist alone.
#' @param max_parents The most parents any node may have (default none).
#' @param max_steps The most steps to take in each climb.
#' @param restarts Random restarts after the first climb.
#' @param perturb Random moves made before each restart.
#' @param iss Imaginary sample size of the \code{"bde"} score.
#' @param gamma The \eqn{\gamma}{gamma} of \code{"ebic"}, 0 or more (default
#'   0.5).
#' @param newdata The held-out records of \code{"pred-loglik"} (a data
#'   frame with the columns of \code{data}, of the same levels).
#' @param iss_mu,iss_w,nu The prior of \code{"bge"}: the imaginary sample
#'   size of the mean (default 1) and of the precision matrix (greater than
#'   the number of nodes plus 1; \code{NULL}, the default, for
#'   \eqn{n + 2}{n + 2} on \eqn{n}{n} nodes), and the
#'   prior mean, one per node (in column order, or named; \code{NULL} for
#'   the data's means).
#' @param threads Threads that share the scoring of each step; the result
#'   is the same for any number. \code{NULL} (default) takes
#'   \code{getOption("tarnwick.threads", 1)}, or 1 in a forked child (such
#'   as a worker of \code{parallel::mclapply()}). Capped by the processors
#'   the R process may use and by the environment variable
#'   \code{OMP_THREAD_LIMIT}.
#' @param engine \code{"compiled"} (default) or \code{"entry_points"}
#'   (\code{"entry points"}, as earlier versions spelled it, still works).
#' @param progress \code{FALSE} (default) to report nothing, \code{TRUE}
#'   for one status line (step, score, arcs) redrawn in place as the search
#'   goes (through \pkg{cli} where it is installed), or a function called
#'   after each step with arguments \code{step}, \code{operation},
#'   \code{from}, \code{to} (variable names) and \code{score}.
#' @param candidates \code{NULL} (default) for every arc, or the only arcs
#'   the search may add: a list naming each node's candidate parents (a
#'   node left out has none), or a learned skeleton or equivalence class
#'   (\code{\link{mmpc}}, \code{\link{pc_stable}}) or a square 0/1 matrix,
#'   whose joined pairs are candidates in both directions. Whitelisted arcs
#'   are always allowed. The change table then holds the candidate arcs
#'   only, so that memory and the first scores grow with the candidates,
#'   not with the square of the nodes (see \code{\link{hybrid}}).
#' @param missing How missing values (\code{NA}) are treated:
#'   \code{"error"} (default) refuses them, naming the columns that have
#'   them; \code{"em"} runs \code{\link{structural_em}} with this search
#'   (and its defaults: exact imputation, at most 5 iterations), returning
#'   the last search's result with the rest of the EM run as its element
#'   \code{em}; \code{"available"} searches on the node-average likelihood
#'   of each family's complete records (\code{score = "loglik"}, or
#'   \code{"bic"} for its penalised form; see \code{\link{network_score}}).
#'   That penalty, \eqn{N^{-5/4}}{N^(-5/4)} per parameter over the nodes, is
#'   small: the networks it learns are dense unless the records are many
#'   (bnlearn's \code{hc()} climbs the same score on incomplete data).
#' @return A \code{tarnwick_fit}: a list with \code{adjacency}, the learned
#'   adjacency matrix with the variables' names as dimnames; \code{score},
#'   its score; \code{score_name}; \code{steps}, the steps taken;
#'   \code{computed}, the local scores counted; and \code{engine}. It
#'   prints a summary; \code{\link{arcs}} gives its arcs.
#' @examples
#' d <- asia_sample(2000, seed = 1)
#' fit <- hill_climb(d)
#' fit
#' arcs(fit)
#' hill_climb(d, score = "bde", iss = 10, max_parents = 1)
#' @export
hill_climb <- function(data, score = "bic", blacklist = NULL, whitelist = NULL, start = NULL,
                       max_parents = Inf, max_steps = Inf, restarts = 0, perturb = 1, iss = 1,
                       threads = NULL, engine = c("compiled", "entry_points"),
                       progress = FALSE, candidates = NULL,
                       missing = c("error", "em", "available"), gamma = 0.5, iss_mu = 1,
                       iss_w = NULL, nu = NULL, newdata = NULL) {
  o <- search_options(score = score, blacklist = blacklist, whitelist = whitelist,
                      start = start, max_parents = max_parents, max_steps = max_steps,
                      restarts = restarts, perturb = perturb, iss = iss, gamma = gamma,
                      threads = threads,
                      progress = progress, engine = engine, candidates = candidates,
                      missing = check_choice(missing), iss_mu = iss_mu, iss_w = iss_w, nu = nu,
                      newdata = newdata)
  if (o$engine == "entry_points") return(entry_point_search(data, o))
  learn(data, o)
}

#' Learn a network structure by tabu search
#'
#' Hill climbing that does not stop at a local optimum: at each step it
#' takes the best allowed move to a structure that is not among the last
#' \code{tabu} structures visited, even when that move lowers the score,
#' and stops after \code{max_tabu} steps without improving on the best
#' score seen (or when no move is left). Returns the best structure seen.
#' Ties are broken as in \code{\link{hill_climb}}.
#'
#' @inheritParams hill_climb
#' @param ... Further search options of \code{\link{hill_climb}}:
#'   \code{blacklist}, \code{whitelist}, \code{start}, \code{max_parents},
#'   \code{max_steps}, \code{restarts}, \code{perturb}, \code{iss},
#'   \code{threads}, \code{progress}, \code{candidates}, \code{missing}.
#' @param tabu The length of the tabu list.
#' @param max_tabu Steps without improvement before the search stops.
#' @return A \code{tarnwick_fit}, as \code{\link{hill_climb}} gives.
#' @examples
#' d <- asia_sample(2000, seed = 1)
#' tabu_search(d, tabu = 5)
#' @export
tabu_search <- function(data, score = "bic", ..., tabu = 10, max_tabu = tabu) {
  t <- tabu_lists(tabu, max_tabu)
  learn(data, search_options(score = score, ..., tabu = t$tabu, max_tabu = t$max_tabu))
}

# The tabu list's length and the steps without improvement, checked; the
# defaults of tabu search wherever it runs.
tabu_lists <- function(tabu = 10, max_tabu = tabu) {
  check_count(tabu, "tabu", 1)
  check_count(max_tabu, "max_tabu", 1)
  list(tabu = tabu, max_tabu = max_tabu)
}

# The compiled search with options `o` (from search_options()); `rows`:
# NULL, or the records (1-based, with repeats) to learn from.
learn <- function(data, o, rows = NULL) {
  if (o$engine != "compiled")
    abort("the entry-point engine runs hill climbing only; use engine = \"compiled\"", kind = "unsupported")
  if (o$missing == "em") return(em_search(data, o))
  run <- search_run(data, o, rows)
  on.exit(run$done())
  kind <- run$kind
  data <- run$data
  settings <- run$settings
  nodes <- names(data)
  n <- length(nodes)
  res <- if (kind == "numeric") {
    native("tarnwick_gaussian_search", numeric_columns(data), settings)
  } else if (kind == "mixed") {
    native("tarnwick_mixed_search", mixed_columns(data), mixed_levels(data), nodes, settings)
  } else {
    native("tarnwick_search", data, level_counts(data), nodes, settings)
  }
  algorithm <- if (o$tabu > 0) "tabu search" else "hill climbing"
  if (n > dense_nodes()) {
    cells <- matrix(as.integer(res$arcs) + 1L, ncol = 2)
    return(new_learned(NULL, res$score, run$score_name, res$steps, res$computed, algorithm,
                       "compiled", missing = o$missing, nodes = nodes, arc_cells = cells))
  }
  a <- matrix(0, n, n, dimnames = list(nodes, nodes))
  a[res$arcs + 1] <- 1
  new_learned(a, res$score, run$score_name, res$steps, res$computed, algorithm, "compiled",
              missing = o$missing)
}

# What a compiled search needs from `data` and the options `o`: the data
# prepared and their kind, the checked score and its name, and the
# settings list of the entry points; done() closes the progress report.
search_run <- function(data, o, rows = NULL) {
  available <- o$missing == "available"
  prepared <- learning_data(data, missing = !available, choices = TRUE, mixed = TRUE,
                            na_ok = available)
  data <- prepared$data
  kind <- prepared$kind
  score <- check_score(o$score, kind, o$iss)
  if (available) check_available(score)
  nodes <- names(data)
  n <- length(nodes)
  # The lists and the start as arc rows, NULL when absent: their size is
  # theirs, whatever the number of nodes.
  black <- if (!is.null(o$blacklist)) arc_index(o$blacklist, nodes, "blacklist")
  white <- if (!is.null(o$whitelist)) arc_index(o$whitelist, nodes, "whitelist")
  check_disjoint(black, white, nodes)
  if (!is.null(white) && !arcs_acyclic(white, n)) abort("`whitelist` has a cycle")
  if (kind == "mixed") {
    # Arcs from continuous to discrete nodes are never weighed.
    if (!is.null(white)) check_mixed_rows(white, data, "whitelist")
    if (!is.null(o$start)) check_mixed_rows(start_rows(o$start, nodes), data, "start")
    wrong <- continuous_to_discrete_arcs(data)
    black <- if (is.null(black)) wrong else arc_union(black, wrong, n)
  }
  if (is.null(o$start)) {
    from <- white
  } else {
    from <- start_rows(o$start, nodes)
    if (!arcs_acyclic(from, n)) abort("`start` has a cycle")
    banned <- arc_in(from, black, n)
    if (any(banned)) abort("`start` holds blacklisted arcs: ", arc_text(from[banned, , drop = FALSE], nodes))
    if (!is.null(white)) {
      lacking <- !arc_in(white, from, n)
      if (any(lacking)) abort("`start` lacks whitelisted arcs: ", arc_text(white[lacking, , drop = FALSE], nodes))
    }
  }
  if (!is.null(from)) {
    over <- tabulate(from[, 2], n) > o$max_parents
    if (any(over)) abort("more than `max_parents` parents at the start for: ",
                        paste(nodes[over], collapse = ", "))
  }
  report <- progress_reporter(o$progress, nodes, if (is.null(from)) 0 else nrow(from))
  seed <- if (o$restarts > 0) floor(stats::runif(1) * 2^31) else 0
  settings <- list(score = score, iss = as.double(o$iss), gamma = as.double(o$gamma),
                   forbidden = arc_list(black),
                   required = arc_list(white), start = arc_list(from),
                   max_parents = as.double(o$max_parents), max_steps = as.double(o$max_steps),
                   tabu = as.double(o$tabu), max_tabu = as.double(o$max_tabu),
                   restarts = as.double(o$restarts), perturb = as.double(o$perturb),
                   seed = seed, threads = as.double(thread_count(o$threads)), progress = report$step,
                   rows = if (!is.null(rows)) as.integer(rows),
                   candidates = candidate_parents(o$candidates, nodes),
                   available = available,
                   prior = bge_prior(score, o$iss_mu, o$iss_w, o$nu, nodes),
                   newdata = held_out(score, o$newdata, data))
  list(data = data, kind = kind, settings = settings, score = score,
       score_name = switch(kind, numeric = if (score == "bge") "bge" else paste0(score, "-g"), mixed = paste0(score, "-cg"),
                           score),
       screen = report$screen, done = report$done)
}

# The search of `o` run by structural EM, from `start` or the whitelist.
em_search <- function(data, o) {
  o$missing <- "error"
  learn_by_em(data, function(completed, current) {
    o$start <- current
    learn(completed, o)
  }, first_structure(o$start, o$whitelist))
}

# The structure structural EM starts from: `start`, else the whitelist's
# arcs (a function of the data, whose columns name them), else empty.
first_structure <- function(start, whitelist) {
  if (!is.null(start) || is.null(whitelist)) return(start)
  function(data) arc_matrix(whitelist, names(data), "whitelist") * 1
}



# The candidate parents of each node as 0-based integer vectors (NULL for
# no restriction), from a list of names per node, a skeleton or class, or
# a square matrix (joined pairs, both ways).
candidate_parents <- function(candidates, nodes) {
  if (is.null(candidates)) return(NULL)
  n <- length(nodes)
  if (inherits(candidates, "tarnwick_skeleton")) {
    if (!identical(candidates$nodes, nodes))
      abort("the skeleton in `candidates` must be over the columns of `data`, in order")
    return(lapply(candidates$neighbours[nodes], function(v) sort(match(v, nodes)) - 1L))
  }
  if (inherits(candidates, "tarnwick_cpdag") || is.matrix(candidates)) {
    a <- adjacency(candidates)
    if (!identical(dim(a), c(n, n)) || !(is.numeric(a) || is.logical(a)) || anyNA(a))
      abort("`candidates` must be a ", n, " x ", n, " matrix over the columns of `data`")
    if (!is.null(dimnames(a)) && !identical(unname(dimnames(a)), list(nodes, nodes)))
      abort("the dimnames of `candidates` must be the columns of `data`, in order")
    j <- a != 0
    j <- j | t(j)
    return(lapply(seq_len(n), function(v) which(j[, v]) - 1L))
  }
  if (!is.list(candidates) || is.null(names(candidates)) || any(!nzchar(names(candidates))))
    abort("`candidates` must be a named list of candidate parents per node, ",
         "a learned skeleton or class, or an adjacency matrix")
  unknown <- setdiff(c(names(candidates), unlist(candidates, use.names = FALSE)), nodes)
  if (length(unknown))
    abort("`candidates` names unknown variables: ", paste(unique(unknown), collapse = ", "))
  lapply(nodes, function(v) {
    p <- match(unique(as.character(candidates[[v]] %||% character())), nodes)
    sort(setdiff(p, match(v, nodes))) - 1L
  })
}

start_rows <- function(start, nodes) {
  n <- length(nodes)
  if (is.data.frame(start)) return(arc_index(start, nodes, "start"))
  shape <- function() abort("`start` must be a ", n, " x ", n, " adjacency matrix over the columns of ",
                            "`data` or a from/to data frame of names")
  named <- function(names) {
    if (!is.null(names) && !identical(unname(names), list(nodes, nodes)))
      abort("the dimnames of `start` must be the columns of `data`, in order")
  }
  if (inherits(start, "Matrix") && length(dim(start)) == 2) {
    # A sparse matrix is read by its cells, never made dense.
    if (!identical(dim(start), c(n, n))) shape()
    named(dimnames(start))
    cells <- sparse_cells(start)
    if (anyNA(cells$value)) shape()
    from <- cells$from
    to <- cells$to
  } else {
    start <- structure_arg(start)
    if (is_model(start) || is_learned(start)) {
      # A network or learned structure by its arcs (an undirected pair
      # both ways), as its adjacency matrix would give them.
      cells <- graph_cells(start, "start")
      if (length(cells$nodes) != n) shape()
      named(list(cells$nodes, cells$nodes))
      return(arc_rows(cells$from, cells$to, n))
    }
    if (!is.matrix(start) || !identical(dim(start), c(n, n)) || !is.numeric(start) &&
        !is.logical(start) || anyNA(start))
      shape()
    named(dimnames(start))
    w <- which(start != 0, arr.ind = TRUE)
    from <- w[, 1]
    to <- w[, 2]
  }
  if (any(from == to)) abort("`start` has an arc from a variable to itself")
  arc_rows(from, to, n)
}


# The 0-based k x 2 arc list of the entry points from arc rows
# (arc_index(); NULL for none).
arc_list <- function(a) {
  if (is.null(a) || !nrow(a)) return(matrix(0, 0, 2))
  w <- unname(a) - 1
  storage.mode(w) <- "double"
  w
}

