#' Intervene on a network: the mutilated network of the do-operator
#'
#' The network in which each node of \code{intervention} is set from
#' outside to its value, whatever its parents (Pearl, 2009): its incoming
#' arcs are removed and its distribution puts all its mass on the value (a
#' factor's table one level, a numeric node's regression that value with
#' no variance); the other nodes keep theirs. Queries of the result are
#' causal: \code{query(net, target, evidence, intervention = ...)} asks
#' them directly. Discrete, Gaussian and conditional Gaussian networks.
#'
#' @param network A fitted network.
#' @param intervention A named list of values: one level of each factor
#'   set, one number of each numeric node.
#' @return A network of the same kind.
#' @references Pearl, J. (2009). \emph{Causality: Models, Reasoning, and
#'   Inference}, 2nd edition. Cambridge University Press.
#' @examples
#' net <- asia_network()
#' query(net, "lung", list(xray = "yes"))$lung
#' query(net, "lung", intervention = list(xray = "yes"))$lung  # no effect upstream
#' query(net, "xray", intervention = list(lung = "yes"))$xray
#' @export
intervene <- function(network, intervention) {
  network <- check_model(as_model(structure_arg(network, "network")))
  if (!is.list(intervention) || !length(intervention) || is.null(names(intervention)) ||
      any(!nzchar(names(intervention))) || anyDuplicated(names(intervention)))
    abort("`intervention` must be a named list of values, one per node set")
  unknown <- setdiff(names(intervention), network$nodes)
  if (length(unknown)) abort("unknown nodes in `intervention`: ", paste(unknown, collapse = ", "))
  kind <- model_kind(network)
  for (v in names(intervention)) {
    x <- intervention[[v]]
    discrete <- kind == "discrete" || (kind == "mixed" && network$discrete[[v]])
    if (discrete) {
      levels <- network$levels[[v]]
      if (is.factor(x)) x <- as.character(x)
      if (!is.character(x) || length(x) != 1 || !x %in% levels)
        abort("the intervention on `", v, "` must be one of its levels: ", paste(levels, collapse = ", "))
      network$parents[[v]] <- character()
      network$cpt[[v]] <- array(as.double(levels == x), length(levels), stats::setNames(list(levels), v))
    } else {
      if (!is.numeric(x) || length(x) != 1 || !is.finite(x))
        abort("the intervention on `", v, "` must be one finite number")
      network$parents[[v]] <- character()
      if (kind == "gaussian") {
        network$coefficients[[v]] <- c("(Intercept)" = x)
        network$sd[[v]] <- 0
      } else {
        network$coefficients[[v]] <- matrix(x, 1, 1, dimnames = list("", "(Intercept)"))
        network$sd[[v]] <- c(0)
        names(network$sd[[v]]) <- ""
      }
    }
  }
  # Taking a node's parents away and fixing its value keeps a checked
  # network valid, so it is not checked again.
  network
}

# `network` intervened on, when there is an intervention.
intervened <- function(network, intervention) {
  if (is.null(intervention)) network else intervene(network, intervention)
}
