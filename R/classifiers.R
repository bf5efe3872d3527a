#' Bayesian network classifiers
#'
#' \code{naive_bayes()} makes \code{target} the parent of every other
#' variable and no other arc. \code{tree_bayes()} (tree-augmented naive
#' Bayes, Friedman, Geiger and Goldszmidt, 1997) adds a tree over the
#' other variables: the maximum spanning tree of their mutual information
#' given \code{target} (Chow and Liu, 1968; ties by column order), its
#' arcs directed away from \code{root}. Both are fitted with
#' \code{\link{fit_network}} and predict with \code{\link{predict}}
#' (class or probabilities: the exact posterior of \code{target} given the
#' rest of the record); \code{\link{cross_validate}} takes them as
#' \code{algorithm} (with \code{loss = "pred"}).
#'
#' @param data A data frame of factors.
#' @param target The variable to classify.
#' @param root For \code{tree_bayes()}, the root of the tree (by default
#'   the first variable other than \code{target}).
#' @return A \code{tarnwick_fit} (as \code{\link{hill_climb}} gives) with
#'   the BIC of the structure as its score and \code{target}.
#' @references Friedman, N., Geiger, D. and Goldszmidt, M. (1997). Bayesian
#'   network classifiers. \emph{Machine Learning} 29, 131--163.
#'
#'   Chow, C. K. and Liu, C. N. (1968). Approximating discrete probability
#'   distributions with dependence trees. \emph{IEEE Transactions on
#'   Information Theory} 14(3), 462--467.
#' @examples
#' d <- asia_sample(2000, seed = 1)
#' nb <- naive_bayes(d, "lung")
#' net <- fit_network(nb, d, method = "bayes")
#' head(predict(net, d, "lung", type = "prob"))
#' tan <- tree_bayes(d, "lung")
#' arcs(tan)
#' @export
naive_bayes <- function(data, target) {
  d <- classifier_data(data, target)
  nodes <- names(d)
  a <- matrix(0, length(nodes), length(nodes), dimnames = list(nodes, nodes))
  a[target, setdiff(nodes, target)] <- 1
  classifier(a, d, target, "naive Bayes")
}

#' @rdname naive_bayes
#' @export
tree_bayes <- function(data, target, root = NULL) {
  d <- classifier_data(data, target)
  nodes <- names(d)
  features <- setdiff(nodes, target)
  if (is.null(root)) root <- features[1]
  if (!is.character(root) || length(root) != 1 || !root %in% features)
    abort("`root` must name one variable of `data` other than `target`")
  k <- length(features)
  # Each pair's mutual information given the class, counted in compiled
  # code: G^2 / (2 N).
  n <- length(nodes)
  w <- native("tarnwick_information_learner", d, level_counts(d),
              list(test = "mi", alpha = 0.05, max_sx = Inf, threads = 1, either = 0,
                   forbidden = NULL, required = NULL, available = FALSE, method = "information",
                   given = match(target, nodes) - 1L)) / (2 * nrow(d))
  full <- matrix(-Inf, n, n)
  full[lower.tri(full)] <- w
  full <- pmax(full, t(full))
  mi <- full[match(features, nodes), match(features, nodes), drop = FALSE]
  mi[is.na(mi)] <- -Inf
  # Prim's maximum spanning tree from the root, arcs away from it.
  a <- matrix(0, length(nodes), length(nodes), dimnames = list(nodes, nodes))
  a[target, features] <- 1
  inside <- features == root
  best <- mi[which(inside), ]
  from <- rep(which(inside), k)
  while (!all(inside)) {
    cand <- which(!inside)
    j <- cand[which.max(best[cand])]
    a[features[from[j]], features[j]] <- 1
    inside[j] <- TRUE
    better <- !inside & mi[j, ] > best
    best[better] <- mi[j, better]
    from[better] <- j
  }
  classifier(a, d, target, "tree-augmented naive Bayes")
}

classifier_data <- function(data, target) {
  d <- learning_data(data)
  if (d$kind != "factor") abort("Bayesian network classifiers take factors only", kind = "data")
  d <- d$data
  if (!is.character(target) || length(target) != 1 || !target %in% names(d))
    abort("`target` must name one column of `data`")
  d
}

# The learned classifier of adjacency `a` over the checked factors `data`,
# scored by BIC on them (the structure is acyclic by construction).
classifier <- function(a, data, target, algorithm) {
  parents <- lapply(seq_len(ncol(a)), function(j) which(a[, j] != 0) - 1L)
  bic <- sum(local_scores(data, "bic", 1, seq_len(ncol(a)) - 1L, parents, "factor"))
  out <- new_learned(a, bic, "bic", 0, 0, algorithm, "R")
  out$target <- target
  out
}
