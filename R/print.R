# How the package's objects print and summarise, in one style: a title
# line saying what the object is, then indented "name: value" fields.

print_fields <- function(title, ...) {
  fields <- list(...)
  fields <- fields[!vapply(fields, is.null, TRUE)]
  cat(title, "\n", sep = "")
  for (line in fields) cat("  ", line, "\n", sep = "")
}

# The score of a learned network as it was computed: with missing =
# "available", the node-average likelihood (or its penalised form).
score_label <- function(x) {
  if (identical(x$missing, "available")) {
    what <- if (startsWith(x$score_name, "bic")) "penalised node-average likelihood" else
      "node-average likelihood"
    return(sprintf("score: %s (%s) %.6f", what, x$score_name, x$score))
  }
  sprintf("score: %s %.6f", x$score_name, x$score)
}

em_label <- function(em) {
  if (is.null(em)) return(NULL)
  sprintf("structural EM: %d iteration%s (steps and score of the last search)", em$iterations,
          if (em$iterations == 1) "" else "s")
}

#' @export
print.tarnwick_fit <- function(x, ...) {
  print_fields(sprintf("Bayesian network learned by %s (%s engine)", x$algorithm, x$engine),
               if (!holds_cells(x))
                 sprintf("nodes: %d   arcs: %d", nrow(x$adjacency), sum(x$adjacency != 0))
               else sprintf("nodes: %d   arcs: %d", length(x$nodes), nrow(x$arc_cells)),
               score_label(x),
               sprintf("steps: %d   local scores computed: %d", as.integer(x$steps),
                       as.integer(x$computed)),
               em_label(x$em))
  invisible(x)
}

#' @export
print.tarnwick_cpdag <- function(x, ...) {
  if (holds_cells(x)) {
    cells <- .subset2(x, "arc_cells")
    n <- length(.subset2(x, "nodes"))
    paired <- ((cells[, 1] - 1) * n + cells[, 2]) %in% ((cells[, 2] - 1) * n + cells[, 1])
    counts <- c(n, sum(!paired), sum(paired) / 2)
  } else {
    a <- x$adjacency != 0
    und <- a & t(a)
    counts <- c(nrow(a), sum(a & !und), sum(und) / 2)
  }
  scored <- is.null(x$test)
  print_fields(if (scored) sprintf("Equivalence class learned by %s (score %s)", x$algorithm,
                                   x$score_name)
               else sprintf("Equivalence class learned by %s (test %s, alpha %g)", x$algorithm,
                            x$test, x$alpha),
               sprintf("nodes: %d   directed arcs: %d   undirected: %d", counts[1], counts[2],
                       counts[3]),
               if (scored) sprintf("score: %.4f   steps: %s", x$score,
                                   paste(names(x$steps), x$steps, sep = " ", collapse = ", "))
               else sprintf("tests: %d", as.integer(x$tests)),
               if (!is.null(x$conflicts) && x$conflicts > 0)
                 sprintf("v-structures skipped as conflicting: %d", as.integer(x$conflicts)),
               em_label(x$em))
  invisible(x)
}

#' @export
print.tarnwick_skeleton <- function(x, ...) {
  print_fields(if (is.na(x$alpha))
                 sprintf("Skeleton learned by %s (mutual information by %s)", x$algorithm, x$test) else
                 sprintf("Skeleton learned by %s (test %s, alpha %g)", x$algorithm, x$test, x$alpha),
               sprintf("nodes: %d   edges: %d   tests: %d", length(x$nodes),
                       sum(lengths(x$neighbours)) / 2, as.integer(x$tests)))
  invisible(x)
}

#' @export
print.tarnwick_network <- function(x, ...) {
  f <- x$fitted
  unseen <- if (!is.null(f) && identical(f$method, "mle")) f$unseen[f$unseen > 0]
  print_fields(sprintf("Discrete Bayesian network: %d nodes, %d arcs, %d free parameters",
                       length(x$nodes), sum(lengths(x$parents)), as.integer(free_parameters(x))),
               if (!is.null(f))
                 sprintf("fitted to %d records by %s%s%s", as.integer(f$records),
                         if (f$method == "mle") "maximum likelihood" else "Bayesian estimation",
                         if (f$method == "bayes") sprintf(" (iss %g)", f$iss) else "",
                         missing_label(f$missing)),
               if (length(unseen))
                 paste("parent configurations never seen, given uniform distributions:",
                       paste0(names(unseen), " (", unseen, ")", collapse = ", ")))
  invisible(x)
}

missing_label <- function(missing) {
  switch(missing %||% "error", error = "", em = ", missing values by EM",
         available = ", each family on its complete records")
}

#' @export
print.tarnwick_gaussian <- function(x, ...) {
  print_fields(sprintf("Gaussian Bayesian network: %d nodes, %d arcs, %d parameters",
                       length(x$nodes), sum(lengths(x$parents)),
                       as.integer(free_parameters(x))),
               records_label(x$records))
  invisible(x)
}

#' @export
print.tarnwick_mixed <- function(x, ...) {
  print_fields(sprintf("Conditional Gaussian Bayesian network: %d nodes (%d discrete, %d continuous), %d arcs",
                       length(x$nodes), sum(x$discrete), sum(!x$discrete),
                       sum(lengths(x$parents))),
               records_label(x$records))
  invisible(x)
}

#' @export
print.tarnwick_test <- function(x, ...) {
  given <- if (length(x$z)) paste0(" | ", paste(x$z, collapse = ", ")) else ""
  cat(sprintf("%s test of %s ~ %s%s: statistic = %.6g, df = %g, p-value = %.4g\n", x$test, x$x,
              x$y, given, x$statistic, x$df, x$p_value))
  invisible(x)
}

#' @export
print.tarnwick_em <- function(x, ...) {
  a <- x$fit$adjacency %||% adjacency(x$network)
  print_fields(sprintf("Network learned by structural EM (%d iteration%s)", x$iterations,
                       if (x$iterations == 1) "" else "s"),
               sprintf("nodes: %d   arcs: %d", nrow(a), sum(a != 0)),
               sprintf("score on the completed data, by iteration: %s",
                       paste(sprintf("%.2f", x$scores), collapse = ", ")),
               sprintf("completed data: %d records (element `imputed`)", nrow(x$imputed)))
  invisible(x)
}

#' @export
print.tarnwick_cv <- function(x, ...) {
  what <- switch(x$loss, logl = "log-likelihood loss per record",
                 pred = sprintf("prediction error of %s", x$target),
                 mse = sprintf("mean squared error of %s", x$target),
                 cor = sprintf("correlation of predicted and observed %s", x$target))
  spread <- if (length(x$runs) > 1) sprintf(" (runs from %.6f to %.6f)", min(x$runs), max(x$runs))
  print_fields(sprintf("Cross-validation: %d folds in %d run%s, %s", nrow(x$folds),
                       length(x$runs), if (length(x$runs) > 1) "s" else "", what),
               sprintf("mean %.6f%s; folds from %.6f to %.6f", x$mean, spread %||% "",
                       min(x$folds$loss), max(x$folds$loss)))
  invisible(x)
}

#' @export
print.tarnwick_strength <- function(x, ...) {
  strong <- x[x$strength > 0.5, , drop = FALSE]
  print_fields(sprintf("Bootstrap arc strengths: %d resamples of %s", attr(x, "R") %||% NA,
                       attr(x, "algorithm") %||% "a learner"),
               sprintf("pairs: %d   with strength above 0.5: %d", nrow(x), nrow(strong)))
  top <- utils::head(x[order(-x$strength, -x$direction), , drop = FALSE], 10)
  if (nrow(top)) {
    cat("  strongest:\n")
    print(as.data.frame(top), row.names = FALSE)
  }
  invisible(x)
}

#' @export
as.data.frame.tarnwick_strength <- function(x, ...) {
  attr(x, "R") <- attr(x, "algorithm") <- NULL
  class(x) <- "data.frame"
  x
}

#' @export
print.tarnwick_comparison <- function(x, ...) {
  print_fields("Comparison of a learned network with the true one",
               sprintf("arcs found: %d   reversed: %d   undirected: %d   missing: %d   extra: %d",
                       x$found, x$reversed, x$undirected, x$missing, x$extra),
               sprintf("equivalence classes: true positives %d, false positives %d, false negatives %d",
                       x$tp, x$fp, x$fn),
               sprintf("structural Hamming distance (SHD): %d", as.integer(x$shd)))
  invisible(x)
}

# --- summaries -----------------------------------------------------------

# Per node: parents, children and (for classes) undirected neighbours.
degree_table <- function(a) {
  a <- a != 0
  und <- a & t(a)
  dir <- a & !und
  data.frame(node = rownames(a), parents = colSums(dir), children = rowSums(dir),
             undirected = colSums(und), row.names = NULL)
}

summarise_structure <- function(object, title) {
  a <- adjacency(object)
  degrees <- degree_table(a)
  structure(list(title = title, nodes = nrow(a), arcs = sum(degrees$parents),
                 undirected = sum(degrees$undirected) / 2, score = object$score,
                 score_name = object$score_name, degrees = degrees),
            class = "tarnwick_summary")
}

#' @export
summary.tarnwick_fit <- function(object, ...) {
  summarise_structure(object, sprintf("Bayesian network learned by %s", object$algorithm))
}

#' @export
summary.tarnwick_cpdag <- function(object, ...) {
  summarise_structure(object, sprintf("Equivalence class learned by %s", object$algorithm))
}

#' @export
summary.tarnwick_skeleton <- function(object, ...) {
  summarise_structure(object, sprintf("Skeleton learned by %s", object$algorithm))
}

# Per node of a fitted network: its kind, levels, parents and parameters.
summarise_model <- function(object, title) {
  nodes <- object$nodes
  kind <- model_kind(object)
  discrete <- if (kind == "mixed") object$discrete[nodes] else
    stats::setNames(rep(kind == "discrete", length(nodes)), nodes)
  params <- node_parameters(object)
  table <- data.frame(node = nodes, type = ifelse(discrete, "discrete", "Gaussian"),
                      levels = vapply(nodes, function(v) if (discrete[[v]])
                        length(object$levels[[v]]) else NA_integer_, 1L),
                      parents = vapply(object$parents[nodes], paste, "", collapse = ", "),
                      parameters = params[nodes], row.names = NULL)
  structure(list(title = title, nodes = length(nodes), arcs = sum(lengths(object$parents)),
                 parameters = sum(params), records = stats::nobs(object), table = table),
            class = "tarnwick_summary")
}

#' @export
summary.tarnwick_network <- function(object, ...) {
  summarise_model(object, "Discrete Bayesian network")
}

#' @export
summary.tarnwick_gaussian <- function(object, ...) {
  summarise_model(object, "Gaussian Bayesian network")
}

#' @export
summary.tarnwick_mixed <- function(object, ...) {
  summarise_model(object, "Conditional Gaussian Bayesian network")
}

#' @export
print.tarnwick_summary <- function(x, ...) {
  records <- if (length(x$records) && !is.na(x$records)) sprintf("   records: %d", as.integer(x$records))
  print_fields(x$title,
               sprintf("nodes: %d   arcs: %d%s", x$nodes, x$arcs,
                       if (isTRUE(x$undirected > 0)) sprintf("   undirected: %d", x$undirected) else ""),
               if (!is.null(x$score)) sprintf("score: %s %.6f", x$score_name, x$score),
               if (!is.null(x$parameters)) sprintf("parameters: %d%s", as.integer(x$parameters),
                                                  records %||% ""))
  if (!is.null(x$degrees)) {
    d <- x$degrees
    cat(sprintf("  parents per node: mean %.2f, most %d (%s)\n", mean(d$parents), max(d$parents),
                paste(utils::head(d$node[d$parents == max(d$parents)], 5), collapse = ", ")))
    cat(sprintf("  children per node: mean %.2f, most %d (%s)\n", mean(d$children),
                max(d$children),
                paste(utils::head(d$node[d$children == max(d$children)], 5), collapse = ", ")))
    roots <- d$node[d$parents == 0 & d$undirected == 0]
    cat(sprintf("  nodes without parents: %d\n", length(roots)))
  }
  if (!is.null(x$table)) print(x$table, row.names = FALSE)
  invisible(x)
}

# --- model accessors -----------------------------------------------------

# Free parameters of each node of a fitted network.
node_parameters <- function(x) {
  nodes <- x$nodes
  out <- vapply(nodes, function(v) {
    pa <- x$parents[[v]]
    if (inherits(x, "tarnwick_gaussian")) return(length(pa) + 2)
    if (inherits(x, "tarnwick_mixed") && !x$discrete[[v]]) {
      dp <- pa[x$discrete[pa]]
      return((length(pa) - length(dp) + 2) * prod(lengths(x$levels[dp])))
    }
    p <- x$cpt[[v]]
    r <- if (is.null(dim(p))) length(p) else dim(p)[1]
    length(p) / r * (r - 1)
  }, 1)
  stats::setNames(out, nodes)
}

free_parameters <- function(x) sum(node_parameters(x))

#' @export
nobs.tarnwick_network <- function(object, ...) object$fitted$records %||% NA_integer_

#' @export
nobs.tarnwick_gaussian <- function(object, ...) object$records %||% NA_integer_

#' @export
nobs.tarnwick_mixed <- function(object, ...) object$records %||% NA_integer_

#' @export
coef.tarnwick_gaussian <- function(object, ...) object$coefficients

#' @export
coef.tarnwick_mixed <- function(object, ...) object$coefficients

#' @export
coef.tarnwick_network <- function(object, ...) object$cpt

simulate_model <- function(object, nsim = 1, seed = NULL, ...) {
  sample_network(object, nsim, seed = seed, ...)
}

#' @export
simulate.tarnwick_network <- simulate_model

#' @export
simulate.tarnwick_gaussian <- simulate_model

#' @export
simulate.tarnwick_mixed <- simulate_model

arcs_frame <- function(x, row.names = NULL, optional = FALSE, ...) arcs(x)

#' @export
as.data.frame.tarnwick_fit <- arcs_frame

#' @export
as.data.frame.tarnwick_cpdag <- arcs_frame

#' @export
as.data.frame.tarnwick_skeleton <- arcs_frame

# How a Gaussian or mixed network came to be: fitted to its records, or
# built by hand (records NA).
records_label <- function(records) {
  if (is.null(records)) return(NULL)
  if (is.na(records)) "built by hand" else sprintf("fitted to %d records", as.integer(records))
}
