#' The probability of an event
#'
#' \code{event_probability()} estimates the probability of \code{event}
#' given \code{evidence} under a fitted network: both are expressions over
#' the nodes (\code{quote()} or a one-sided formula, such as
#' \code{~ A == "yes" & (B == "no" | C > 1.5)}), or named lists of values,
#' read as conjunctions (each node at its value). \code{method = "ls"}
#' (logic sampling) draws \code{n} records from the network and counts
#' those that show the evidence, and of them those that show the event;
#' \code{"lw"} (likelihood weighting) takes evidence that is a list of
#' factor levels, draws \code{n} records with the evidence set and weighs
#' each by the probability of the evidence given its parents; \code{"exact"}
#' takes an event and evidence that are both lists of levels of a discrete
#' network and answers by elimination.
#'
#' @param network A fitted network (discrete, Gaussian or conditional
#'   Gaussian).
#' @param event,evidence As above; \code{evidence = NULL} for none.
#' @param method \code{"ls"}, \code{"lw"} or \code{"exact"}.
#' @param n Records drawn.
#' @param seed A seed, or \code{NULL} for the session's stream.
#' @return The probability, with attributes \code{se} (its Monte Carlo
#'   standard error; 0 when exact) and \code{draws} (the records that
#'   showed the evidence, or the effective number of weighted records).
#' @examples
#' net <- asia_network()
#' event_probability(net, ~ lung == "yes", ~ smoke == "yes", n = 1e5, seed = 1)
#' event_probability(net, list(lung = "yes"), list(smoke = "yes"), method = "exact")
#' event_probability(net, ~ lung == "yes" | tub == "yes", list(xray = "yes"),
#'                   method = "lw", n = 1e5, seed = 1)
#' @export
event_probability <- function(network, event, evidence = NULL, method = c("ls", "lw", "exact"),
                              n = 1e5, seed = NULL) {
  method <- check_choice(method)
  network <- check_model(network)
  if (method == "exact") {
    if (!inherits(network, "tarnwick_network") || !is.list(event) || !(is.null(evidence) || is.list(evidence)))
      abort("method = \"exact\" takes a discrete network and an event and evidence given as ",
            "lists of levels", kind = "unsupported")
    e <- check_conjunction(network, event, "event")
    v <- if (is.null(evidence)) list() else check_conjunction(network, evidence, "evidence")
    clash <- intersect(names(e), names(v))
    for (k in clash) if (!identical(as.character(e[[k]]), as.character(v[[k]])))
      return(structure(0, se = 0, draws = NA))
    e <- e[setdiff(names(e), clash)]
    if (!length(e)) return(structure(1, se = 0, draws = NA))
    joint <- discrete_query(network, names(e), v, type = "joint")
    cell <- matrix(vapply(names(e), function(k) match(e[[k]], network$levels[[k]]), 1L), 1)
    return(structure(unname(joint[cell]), se = 0, draws = NA))
  }
  check_draws(n)
  test_event <- event_test(event, "event")
  # Only the ancestors of the nodes named need drawing.
  network <- ancestral_part(network, c(named_nodes(event), named_nodes(evidence)))
  if (method == "lw") {
    if (!is.list(evidence) || !length(evidence))
      abort("method = \"lw\" takes evidence given as a list of levels", kind = "unsupported")
    v <- check_conjunction(network, evidence, "evidence")
    return(with_seed(seed, {
      records <- sample_network(intervene(network, v), n)
      w <- exp(evidence_weight(network, records, names(v)))
      if (!any(w > 0)) abort("the evidence has probability zero under the network")
      hit <- as.numeric(test_event(records))
      p <- sum(w * hit) / sum(w)
      structure(p, se = sqrt(sum((w * (hit - p))^2)) / sum(w), draws = sum(w)^2 / sum(w^2))
    }))
  }
  test_evidence <- if (is.null(evidence)) function(d) rep(TRUE, nrow(d)) else event_test(evidence, "evidence")
  with_seed(seed, {
    records <- sample_network(network, n)
    shown <- test_evidence(records)
    if (!any(shown)) abort("no record of ", n, " showed the evidence; draw more (`n`) or use method = \"lw\"")
    hit <- test_event(records[shown, , drop = FALSE])
    p <- mean(hit)
    structure(p, se = sqrt(p * (1 - p) / sum(shown)), draws = sum(shown))
  })
}


# A conjunction of factor levels, checked against the network.
check_conjunction <- function(network, x, what) {
  if (!is.list(x) || !length(x) || is.null(names(x)) || any(!nzchar(names(x))) ||
      anyDuplicated(names(x)))
    abort("`", what, "` must be a named list of levels, one per node")
  unknown <- setdiff(names(x), network$nodes)
  if (length(unknown)) abort("unknown nodes in `", what, "`: ", paste(unknown, collapse = ", "))
  for (v in names(x)) {
    discrete <- inherits(network, "tarnwick_network") ||
      (inherits(network, "tarnwick_mixed") && network$discrete[[v]])
    if (!discrete) abort("`", what, "` must hold levels of factors; `", v, "` is numeric")
    if (length(x[[v]]) != 1 || !as.character(x[[v]]) %in% network$levels[[v]])
      abort("the ", what, " on `", v, "` must be one of its levels: ",
            paste(network$levels[[v]], collapse = ", "))
    x[[v]] <- as.character(x[[v]])
  }
  x
}

# Per record, the log-probability of the nodes `nodes` (factors) at their
# values given their parents, under `network`.
evidence_weight <- function(network, records, nodes) {
  total <- rep(0, nrow(records))
  if (inherits(network, "tarnwick_mixed")) {
    values <- mixed_values(network, records)
    for (v in nodes) total <- total + mixed_family_log(network, v, values)
    return(total)
  }
  fams <- unique(unlist(lapply(nodes, function(v) c(v, network$parents[[v]]))))
  codes <- lapply(stats::setNames(fams, fams), function(u)
    level_codes(records[[u]], network$levels[[u]], u))
  for (v in nodes) total <- total + family_log_probs(network, v, codes)
  total
}


# The nodes an event names: a list's names, or an expression's variables.
named_nodes <- function(x) {
  if (is.null(x)) return(character())
  if (is.list(x)) return(names(x))
  if (inherits(x, "formula")) x <- x[[length(x)]]
  all.vars(x)
}

# The network of the ancestors of `nodes` (those it has), with their
# distributions: the margin of the whole over them.
ancestral_part <- function(network, nodes) {
  keep <- intersect(nodes, network$nodes)
  if (!length(keep)) return(network)
  repeat {
    more <- setdiff(unlist(network$parents[keep], use.names = FALSE), keep)
    if (!length(more)) break
    keep <- c(keep, more)
  }
  keep <- network$nodes[network$nodes %in% keep]
  if (length(keep) == length(network$nodes)) return(network)
  out <- network
  out$nodes <- keep
  out$parents <- network$parents[keep]
  if (!is.null(network$levels)) out$levels <- network$levels[intersect(keep, names(network$levels))]
  if (!is.null(network$cpt)) out$cpt <- network$cpt[intersect(keep, names(network$cpt))]
  if (!is.null(network$coefficients))
    out$coefficients <- network$coefficients[intersect(keep, names(network$coefficients))]
  if (!is.null(network$sd)) out$sd <- network$sd[intersect(keep, names(network$sd))]
  if (!is.null(network$discrete)) out$discrete <- network$discrete[keep]
  out
}
