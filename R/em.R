#' Fill in missing values from a network
#'
#' Each missing cell (\code{NA}) of \code{data} is filled with its most
#' probable value given the observed cells of its row, under the fitted
#' network: \code{method = "exact"} conditions on every observed cell
#' (as \code{\link{predict}} does), \code{"lw"} by likelihood weighting,
#' and \code{"parents"} reads the node's parents alone, filling the nodes
#' in topological order so that a parent filled before counts as observed
#' for its children. Of equally probable levels the first is taken. On a
#' Gaussian network the value is the conditional mean. A conditional
#' Gaussian network (factors and numeric columns) is imputed from the
#' parents only: a factor takes its table's most probable level, a numeric
#' node its regression's mean in its parents' configuration (the mean of
#' its observed values where that configuration has no regression).
#'
#' Exact imputation on a discrete network runs in compiled code, on the
#' threads of \code{getOption("tarnwick.threads")}: given a row's observed
#' cells, its missing nodes fall apart into groups that share no
#' probability table, each independent of the others; a group's posterior
#' is the product of the tables that read it, summed over its
#' configurations, or (beyond 4,096 of them) found by variable elimination.
#' A row whose observed cells have probability zero keeps its missing
#' cells.
#'
#' @param network A fitted network (\code{\link{fit_network}},
#'   \code{\link{read_bif}}).
#' @param data A data frame with a column for every node of the network
#'   (factors with the network's levels, or numeric for a Gaussian
#'   network); other columns are left as they are.
#' @param method \code{"exact"} (default), \code{"parents"} or \code{"lw"}.
#' @param n,seed With \code{"lw"}: the records drawn for each row, and a
#'   seed (\code{NULL} for the session's stream).
#' @return \code{data} with its missing cells in the network's columns
#'   filled.
#' @examples
#' net <- asia_network()
#' d <- sample_network(net, 8, seed = 1)
#' d$lung[c(2, 5)] <- NA
#' d$either[3] <- NA
#' impute(net, d)
#' @export
impute <- function(network, data, method = c("exact", "parents", "lw"), n = 500, seed = NULL) {
  method <- check_choice(method)
  if (!inherits(network, c("tarnwick_network", "tarnwick_gaussian", "tarnwick_mixed")))
    abort("`network` must be a fitted network (fit_network(), read_bif())")
  if (!is.data.frame(data)) abort("`data` must be a data frame")
  nodes <- network$nodes
  absent <- setdiff(nodes, names(data))
  if (length(absent)) abort("`data` has no column for: ", paste(absent, collapse = ", "), kind = "data")
  if (inherits(network, "tarnwick_gaussian") && method == "lw")
    abort("likelihood weighting is for discrete networks; use \"exact\" or \"parents\"", kind = "unsupported")
  order <- nodes[topological_order(adjacency(network))]
  if (inherits(network, "tarnwick_mixed") && method != "parents")
    abort("conditional Gaussian networks are imputed from the parents only (\"parents\")", kind = "unsupported")
  if (method == "parents" && inherits(network, c("tarnwick_network", "tarnwick_mixed")))
    return(impute_from_parents(network, data, order))
  if (method == "exact" && inherits(network, "tarnwick_network"))
    return(impute_exactly(network, data))
  out <- data
  for (v in order) {
    miss <- which(is.na(data[[v]]))
    if (!length(miss)) next
    # Parents filled already count as observed; the other methods read the
    # row's own observed cells only.
    from <- if (method == "parents") out else data
    reads <- if (method == "parents") c(v, network$parents[[v]]) else nodes
    fill <- if (method == "lw") {
      stats::predict(network, from[miss, reads, drop = FALSE], v, method = method, n = n, seed = seed)
    } else {
      stats::predict(network, from[miss, reads, drop = FALSE], v, method = method)
    }
    out[[v]][miss] <- if (is.factor(out[[v]])) as.character(fill) else fill
  }
  out
}

# impute(method = "parents") on a discrete or conditional Gaussian
# network, node by node in topological `order`: a factor takes its table's
# most probable level (the first of ties) in its parents' configuration,
# read off once per configuration; a numeric node its regression's mean
# there (the mean of its observed values where that configuration has no
# regression).
impute_from_parents <- function(network, data, order) {
  mixed <- inherits(network, "tarnwick_mixed")
  out <- data
  for (v in order) {
    miss <- which(is.na(data[[v]]))
    if (!length(miss)) next
    pa <- network$parents[[v]]
    dp <- if (mixed) pa[network$discrete[pa]] else pa
    # Each missing cell's configuration of the discrete parents, 1-based.
    config <- rep(1L, length(miss))
    stride <- 1L
    for (u in dp) {
      config <- config + stride * (level_codes(out[[u]][miss], network$levels[[u]], u) - 1L)
      stride <- stride * length(network$levels[[u]])
    }
    if (!mixed || network$discrete[[v]]) {
      p <- network$cpt[[v]]
      best <- max.col(matrix(p, ncol = dim(p)[1], byrow = TRUE), ties.method = "first")
      out[[v]][miss] <- network$levels[[v]][best[config]]
      next
    }
    b <- network$coefficients[[v]]
    mean <- b[config, 1]
    cp <- pa[!network$discrete[pa]]
    for (k in seq_along(cp)) mean <- mean + b[config, k + 1] * out[[cp[k]]][miss]
    mean[is.na(mean)] <- base::mean(data[[v]], na.rm = TRUE)
    out[[v]][miss] <- unname(mean)
  }
  out
}

# impute(method = "exact") on a discrete network, in compiled code: each
# record's missing cells from the posterior given its observed cells.
impute_exactly <- function(network, data) {
  nodes <- network$nodes
  holes <- which(!stats::complete.cases(data[nodes]))
  if (!length(holes)) return(data)
  codes <- vapply(nodes, function(v) level_codes(data[[v]][holes], network$levels[[v]], v) - 1L,
                  integer(length(holes)))
  if (!is.matrix(codes)) codes <- matrix(codes, nrow = length(holes))
  codes[is.na(codes)] <- -1L
  tables <- network_tables(network)
  filled <- native("tarnwick_impute_exact", tables$levels, tables$parents, tables$sizes, tables$cpt,
                  codes, as.double(2^27), as.integer(thread_count(NULL)))
  filled[filled < 0] <- NA
  out <- data
  for (j in seq_along(nodes)) {
    v <- nodes[j]
    miss <- which(is.na(data[[v]][holes]))
    if (!length(miss)) next
    fill <- network$levels[[v]][filled[miss, j] + 1L]
    out[[v]][holes[miss]] <- fill
  }
  out
}

#' Learn a network from incomplete data by structural EM
#'
#' Structural expectation-maximisation (Friedman, 1997) with hard
#' assignments: from the empty network (or \code{start}), fit the
#' parameters of the current structure, fill in every missing value with
#' \code{\link{impute}} (the expectation step, by \code{impute}), search
#' for a better structure on the completed data starting from the current
#' one (\code{maximize}), fit its parameters on the completed data, and
#' repeat until the structure stops changing or \code{max_iter}
#' iterations. The first fit reads, for each node, the records complete on
#' its family (available cases); later ones the completed data.
#'
#' @param data A data frame of factors, of numeric columns (a Gaussian
#'   network, imputed by conditional means) or of both (a conditional
#'   Gaussian network), with missing values (\code{NA}).
#' @param maximize \code{"hill_climb"} (default) or \code{"tabu_search"}.
#' @param impute How missing values are filled: \code{"exact"} (default),
#'   \code{"parents"} or \code{"lw"} (see \code{\link{impute}});
#'   \code{"parents"}, the only one there, is the default on factors and
#'   numeric columns together.
#' @param max_iter The most iterations.
#' @param start A structure to start from (an adjacency matrix over the
#'   columns of \code{data}, or a learned network); \code{NULL} for the
#'   empty network.
#' @param fit,iss How parameters are fitted (\code{\link{fit_network}}):
#'   \code{"mle"} or \code{"bayes"} with imaginary sample size \code{iss}.
#' @param ... Further arguments of the search (\code{score},
#'   \code{blacklist}, \code{whitelist}, \code{max_parents},
#'   \code{threads}, ...).
#' @return A \code{tarnwick_em}: a list with \code{fit}, the last search's
#'   learned network (a \code{tarnwick_fit}); \code{network}, its
#'   parameters fitted on the completed data; \code{imputed}, the data as
#'   the last network completed it; \code{scores}, the score each
#'   iteration's search reached on its completed data; and
#'   \code{iterations}. It prints a summary.
#' @references Friedman, N. (1997). Learning belief networks in the
#'   presence of missing values and hidden variables. \emph{Proceedings of
#'   the Fourteenth International Conference on Machine Learning},
#'   125--133.
#' @examples
#' d <- asia_sample(5000, seed = 1)
#' set.seed(2)
#' for (v in names(d)) d[[v]][sample(nrow(d), 250)] <- NA
#' em <- structural_em(d, impute = "parents")
#' em
#' shd(em$fit, asia_network())
#' @export
structural_em <- function(data, maximize = c("hill_climb", "tabu_search"),
                          impute = c("exact", "parents", "lw"), max_iter = 5, start = NULL,
                          fit = c("mle", "bayes"), iss = 1, ...) {
  maximize <- check_choice(maximize)
  search <- if (maximize == "hill_climb") hill_climb else tabu_search
  how <- if (missing(impute) && is.data.frame(data)) default_imputation(data) else check_choice(impute)
  em <- em_loop(data, function(completed, current) search(completed, start = current, ...),
                function(learned) learned$adjacency, how, max_iter, start, check_choice(fit), iss)
  structure(em, class = "tarnwick_em")
}

# Structural EM around any learner: learner(completed, current) learns
# from the completed data (starting from the structure `current` where it
# can), dag(learned) is the structure it learned, as an adjacency matrix.
# Returns list(fit, network, imputed, scores, iterations).
em_loop <- function(data, learner, dag, how, max_iter, start, fit, iss) {
  check_count(max_iter, "max_iter", 1)
  check_iss(iss)
  data <- incomplete_data(data)
  nodes <- names(data)
  n <- length(nodes)
  current <- if (is.null(start)) matrix(0, n, n, dimnames = list(nodes, nodes)) else
    structure_of(start, nodes)[nodes, nodes]
  network <- fit_available(current, data, fit, iss)
  scores <- numeric(0)
  for (k in seq_len(max_iter)) {
    completed <- impute(network, data, how)
    learned <- learner(completed, current)
    learned_dag <- dag(learned)
    scores[k] <- if (!is.null(learned$score)) learned$score else
      network_score(completed, learned_dag)
    network <- fit_network(learned_dag, completed, method = fit, iss = iss)
    changed <- !identical(unname(learned_dag != 0), unname(current != 0))
    current <- learned_dag
    if (!changed) break
  }
  list(fit = learned, network = network, imputed = completed, scores = scores,
       iterations = length(scores))
}

# A learner's result from structural EM (missing = "em"): the result of
# the last search, with the rest of the EM run as its `em` element.
with_em <- function(em) {
  out <- em$fit
  em$fit <- NULL
  out$em <- em
  out
}

# `data` checked as a data frame of factors, numeric columns or both, that
# may have missing values, none of its columns wholly missing.
incomplete_data <- function(data) learning_data(data, mixed = TRUE, na_ok = TRUE)$data

# Whether `data` holds both factors and numeric columns.
is_mixed <- function(data) {
  discrete <- vapply(data, is.factor, TRUE)
  any(discrete) && !all(discrete)
}

# The imputation structural EM takes unless told: exact, or from the
# parents for conditional Gaussian networks (which have no exact one here).
default_imputation <- function(data) if (is_mixed(data)) "parents" else "exact"

# Parameters of structure `a` fitted by EM with hard assignments: from the
# tables of each family's complete records, fill in the missing cells by
# exact inference and refit, until the filled data stop changing or
# `max_iter` rounds. Returns list(network, imputed).
fit_em <- function(a, data, method, iss, max_iter = 10) {
  network <- fit_available(a, data, method, iss)
  completed <- NULL
  for (k in seq_len(max_iter)) {
    filled <- impute(network, data, default_imputation(data))
    network <- fit_network(a, filled, method = method, iss = iss)
    if (identical(filled, completed)) break
    completed <- filled
  }
  list(network = network, imputed = filled)
}

#' @export
print.tarnwick_em <- function(x, ...) {
  cat(sprintf("Network learned by structural EM (%d iteration%s)\n", x$iterations,
              if (x$iterations == 1) "" else "s"))
  cat(sprintf("  nodes: %d   arcs: %d\n", nrow(x$fit$adjacency), sum(x$fit$adjacency != 0)))
  cat(sprintf("  score on the completed data, by iteration: %s\n",
              paste(sprintf("%.2f", x$scores), collapse = ", ")))
  invisible(x)
}

# The tables of structure `a` (adjacency over the columns of `data`), each
# node's from the records complete on its family.
fit_available <- function(a, data, method, iss) {
  nodes <- names(data)
  if (is_mixed(data)) {
    # Each node's table or regressions from the records complete on its family.
    fits <- lapply(seq_along(nodes), function(j) {
      family <- c(j, which(a[, j] != 0))
      part <- data[stats::complete.cases(data[family]), family, drop = FALSE]
      fit_mixed(part, c(list(seq_along(family)[-1]), rep(list(integer()), length(family) - 1)),
                method, iss)
    })
    discrete <- vapply(data, is.factor, TRUE)
    parents <- lapply(seq_along(nodes), function(j) nodes[which(a[, j] != 0)])
    names(parents) <- nodes
    piece <- function(field) {
      out <- lapply(seq_along(nodes), function(j) fits[[j]][[field]][[nodes[j]]])
      names(out) <- nodes
      out
    }
    return(structure(list(nodes = nodes, discrete = discrete, parents = parents,
                          levels = lapply(data[discrete], levels), cpt = piece("cpt")[discrete],
                          coefficients = piece("coefficients")[!discrete],
                          sd = piece("sd")[!discrete], records = nrow(data)),
                     class = "tarnwick_mixed"))
  }
  if (!is.factor(data[[1]])) {
    # Each node's regression from the records complete on its family.
    fits <- lapply(seq_along(nodes), function(j) {
      family <- c(j, which(a[, j] != 0))
      part <- data[stats::complete.cases(data[family]), family, drop = FALSE]
      if (nrow(part) < length(family) + 1)
        abort("too few records are complete on the family of `", nodes[j], "` to fit it", kind = "data")
      fit_gaussian(part, c(list(seq_along(family)[-1]), rep(list(integer()), length(family) - 1)))
    })
    net <- fits[[1]]
    net$nodes <- nodes
    net$parents <- lapply(fits, function(f) f$parents[[1]])
    net$coefficients <- lapply(fits, function(f) f$coefficients[[1]])
    net$sd <- vapply(fits, function(f) f$sd[[1]], 1)
    names(net$parents) <- names(net$coefficients) <- names(net$sd) <- nodes
    net$records <- nrow(data)
    return(net)
  }
  net <- NULL
  cpt <- vector("list", length(nodes))
  names(cpt) <- nodes
  for (j in seq_along(nodes)) {
    family <- c(nodes[j], nodes[which(a[, j] != 0)])
    part <- data[family]
    part <- part[stats::complete.cases(part), , drop = FALSE]
    r <- lengths(lapply(part, levels))
    if (length(family) > 1 && nrow(part) > 0) {
      one <- matrix(0, length(family), length(family), dimnames = list(family, family))
      one[-1, 1] <- 1
      cpt[[j]] <- fit_network(one, part, method = method, iss = iss)$cpt[[nodes[j]]]
      next
    }
    # A root, or a family never observed whole (uniform).
    k <- if (length(family) == 1) tabulate(as.integer(part[[1]]), r[1]) else numeric(r[1])
    if (method == "bayes") k <- k + iss / prod(r)
    p <- if (sum(k) > 0) k / sum(k) else rep(1 / r[1], r[1])
    dn <- lapply(data[family], levels)
    names(dn) <- c("", family[-1])
    cpt[[j]] <- array(rep(p, prod(r[-1])), dim = r, dimnames = dn)
  }
  levels <- lapply(data, levels)
  parents <- lapply(seq_along(nodes), function(j) nodes[which(a[, j] != 0)])
  names(parents) <- nodes
  new_network(nodes, levels, parents, cpt)
}
