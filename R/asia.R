#' The asia network of chest-clinic diagnosis
#'
#' The classic eight-node discrete Bayesian network of Lauritzen and
#' Spiegelhalter (1988): a visit to Asia raises the chance of tuberculosis,
#' smoking that of lung cancer and bronchitis; either tuberculosis or lung
#' cancer shows on the X-ray, and dyspnoea follows from either of them or
#' from bronchitis. Every variable takes the values \code{"no"} and
#' \code{"yes"}.
#'
#' @return A network, as \code{\link{read_bif}} gives (class
#'   \code{tarnwick_network}): the nodes in a topological order, each with
#'   the levels \code{c("no", "yes")}, its parents and its probability
#'   table, an array over the node's levels and then its parents' levels.
#'   It holds the same arcs and probabilities as the package's
#'   \code{asia.bif.gz}; \code{\link{adjacency}} gives its adjacency matrix.
#' @references Lauritzen, S. L. and Spiegelhalter, D. J. (1988). Local
#'   computations with probabilities on graphical structures and their
#'   application to expert systems. \emph{Journal of the Royal Statistical
#'   Society, Series B}, 50(2), 157--224.
#' @examples
#' net <- asia_network()
#' net
#' adjacency(net)
#' net$cpt$dysp
#' head(sample_network(net, 5, seed = 1))
#' @export
asia_network <- function() {
  tables <- asia_tables()
  nodes <- names(tables)
  lv <- c("no", "yes")
  levels <- stats::setNames(rep(list(lv), length(nodes)), nodes)
  parents <- lapply(tables, attr, "parents")
  cpt <- lapply(nodes, function(v) {
    pa <- parents[[v]]
    yes <- as.vector(tables[[v]])
    array(rbind(1 - yes, yes), rep(2, length(pa) + 1),
          stats::setNames(rep(list(lv), length(pa) + 1), c(v, pa)))
  })
  names(cpt) <- nodes
  new_network(nodes, levels, parents, cpt)
}

# For each node of asia, in a topological order, the probability of "yes":
# one number for a root, else an array over its parents' values ("no",
# "yes"), in the order of attr(, "parents").
asia_tables <- function() {
  yes <- function(p, parents = character()) {
    if (length(parents)) {
      p <- array(p, rep(2, length(parents)),
                 dimnames = stats::setNames(rep(list(c("no", "yes")), length(parents)), parents))
    }
    structure(p, parents = parents)
  }
  list(
    asia = yes(0.01),
    smoke = yes(0.5),
    tub = yes(c(0.01, 0.05), "asia"),
    lung = yes(c(0.01, 0.1), "smoke"),
    bronc = yes(c(0.3, 0.6), "smoke"),
    # "either" is the logical or of its parents: (tub, lung) = nn, yn, ny, yy.
    either = yes(c(0, 1, 1, 1), c("tub", "lung")),
    xray = yes(c(0.05, 0.98), "either"),
    # (either, bronc) = nn, yn, ny, yy.
    dysp = yes(c(0.1, 0.7, 0.8, 0.9), c("either", "bronc"))
  )
}

#' Draw records from the asia network
#'
#' Forward sampling from \code{\link{asia_network}}, in R, node by node
#' with one uniform draw per record from the session's stream (so its
#' records differ from those \code{\link{sample_network}} draws from the
#' same network).
#'
#' @param n Number of records.
#' @param seed A seed for the random numbers, or \code{NULL} to use the
#'   session's stream. With a seed, the session's random number state is
#'   left as it was.
#' @return A data frame of \code{n} rows and the eight variables as factors
#'   with levels \code{c("no", "yes")}.
#' @examples
#' head(asia_sample(10, seed = 1))
#' @export
asia_sample <- function(n, seed = NULL) {
  if (!is.numeric(n) || length(n) != 1 || is.na(n) || n < 0 || n != round(n))
    abort("`n` must be a whole number of records, 0 or more")
  with_seed(seed, asia_draw(n))
}

asia_draw <- function(n) {
  tables <- asia_tables()
  values <- list()
  for (node in names(tables)) {
    p <- tables[[node]]
    parents <- attr(p, "parents")
    if (length(parents)) {
      index <- do.call(cbind, lapply(values[parents], function(v) v + 1L))
      p <- p[index]
    }
    values[[node]] <- as.integer(stats::runif(n) < p)
  }
  as.data.frame(lapply(values, function(v) factor(c("no", "yes")[v + 1L], levels = c("no", "yes"))))
}
