#' The asia network of chest-clinic diagnosis
#'
#' The classic eight-node discrete Bayesian network of Lauritzen and
#' Spiegelhalter (1988): a visit to Asia raises the chance of tuberculosis,
#' smoking that of lung cancer and bronchitis; either tuberculosis or lung
#' cancer shows on the X-ray, and dyspnoea follows from either of them or
#' from bronchitis. Every variable takes the values \code{"no"} and
#' \code{"yes"}.
#'
#' @return A list with \code{adjacency}, the 8 x 8 adjacency matrix of the
#'   network with the variables' names as dimnames (nodes in a topological
#'   order), and \code{prob}, a named list giving for each variable the
#'   probability of \code{"yes"}: one number for a root, otherwise an array
#'   over its parents' values (\code{"no"}, \code{"yes"}), in the order of
#'   the parents' names in \code{attr(, "parents")}.
#' @references Lauritzen, S. L. and Spiegelhalter, D. J. (1988). Local
#'   computations with probabilities on graphical structures and their
#'   application to expert systems. \emph{Journal of the Royal Statistical
#'   Society, Series B}, 50(2), 157--224.
#' @examples
#' net <- asia_network()
#' net$adjacency
#' net$prob$dysp
#' @export
asia_network <- function() {
  nodes <- c("asia", "smoke", "tub", "lung", "bronc", "either", "xray", "dysp")
  yes <- function(p, parents = character()) {
    if (length(parents)) {
      p <- array(p, rep(2, length(parents)),
                 dimnames = stats::setNames(rep(list(c("no", "yes")), length(parents)), parents))
    }
    structure(p, parents = parents)
  }
  prob <- list(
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
  adjacency <- matrix(0, 8, 8, dimnames = list(nodes, nodes))
  for (node in nodes) adjacency[attr(prob[[node]], "parents"), node] <- 1
  list(adjacency = adjacency, prob = prob)
}

#' Draw records from the asia network
#'
#' Forward sampling from \code{\link{asia_network}}.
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
    stop("`n` must be a whole number of records, 0 or more")
  with_seed(seed, asia_draw(n))
}

asia_draw <- function(n) {
  net <- asia_network()
  values <- list()
  for (node in rownames(net$adjacency)) {
    p <- net$prob[[node]]
    parents <- attr(p, "parents")
    if (length(parents)) {
      index <- do.call(cbind, lapply(values[parents], function(v) v + 1L))
      p <- p[index]
    }
    values[[node]] <- as.integer(stats::runif(n) < p)
  }
  as.data.frame(lapply(values, function(v) factor(c("no", "yes")[v + 1L], levels = c("no", "yes"))))
}
