# Drawings of structures with base graphics: a layered layout (parents
# above children) computed here, so that no graph package is needed.

# Okabe-Ito colours, safe for colour-blind readers, and a line style of
# its own for each kind of arc, so that the kinds part in grey too.
arc_colours <- c(arc = "grey20", undirected = "grey20", found = "#0072B2",
                 reversed = "#E69F00", missing = "#999999", extra = "#D55E00")
arc_styles <- c(arc = 1, undirected = 1, found = 1, reversed = 5, missing = 2, extra = 3)

# Positions of the nodes of adjacency matrix `a` (an n x 2 matrix named by
# node): layers by the longest path from a root along the arcs (an
# undirected pair counts as pointing forward in a topological order of the
# arcs, or in breadth-first order when there are none), each layer ordered
# by the mean position of its neighbours above and below, a few sweeps,
# and spread evenly across the width.
graph_layout <- function(a) {
  a <- a != 0
  n <- nrow(a)
  nodes <- rownames(a) %||% as.character(seq_len(n))
  directed <- a & !t(a)
  joined <- a | t(a)
  order <- if (any(directed)) topological_order(directed * 1, strict = FALSE) else NULL
  if (is.null(order)) order <- breadth_first(joined)
  rank <- integer(n)
  rank[order] <- seq_len(n)
  forward <- joined & outer(rank, rank, "<")
  layer <- integer(n)
  for (v in order) {
    pa <- which(forward[, v])
    if (length(pa)) layer[v] <- max(layer[pa]) + 1L
  }
  position <- numeric(n)
  for (l in unique(layer)) {
    i <- which(layer == l)
    position[i] <- rank(rank[i], ties.method = "first")
  }
  # Barycentre sweeps, down and then up, on positions scaled to (0, 1) in
  # each layer.
  size <- tabulate(layer + 1L)
  for (sweep in 1:4) {
    levels <- sort(unique(layer))
    if (sweep %% 2 == 0) levels <- rev(levels)
    for (l in levels) {
      i <- which(layer == l)
      if (length(i) < 2) next
      scaled <- position / (size[layer + 1L] + 1)
      centre <- vapply(i, function(v) {
        nb <- which(joined[, v] & layer != l)
        if (length(nb)) mean(scaled[nb]) else scaled[v]
      }, 1)
      position[i] <- rank(centre + position[i] * 1e-6, ties.method = "first")
    }
  }
  width <- max(tabulate(layer + 1L)) + 1
  x <- numeric(n)
  for (l in unique(layer)) {
    i <- which(layer == l)
    i <- i[order(position[i])]
    x[i] <- seq(0, width, length.out = length(i) + 2)[-c(1, length(i) + 2)]
  }
  matrix(c(x * 3, -layer), n, 2, dimnames = list(nodes, c("x", "y")))
}

# The nodes in breadth-first order from the best-joined node of each
# component.
breadth_first <- function(joined) {
  n <- nrow(joined)
  seen <- logical(n)
  out <- integer(0)
  degree <- rowSums(joined)
  while (length(out) < n) {
    start <- which(!seen)[which.max(degree[!seen])]
    queue <- start
    seen[start] <- TRUE
    while (length(queue)) {
      v <- queue[1]
      queue <- queue[-1]
      out <- c(out, v)
      nb <- which(joined[v, ] & !seen)
      seen[nb] <- TRUE
      queue <- c(queue, nb)
    }
  }
  out
}

# The edges of adjacency matrix `a` as a data frame (from, to, kind): a
# directed arc as "arc", an undirected pair once as "undirected".
edge_table <- function(a) {
  a <- a != 0
  nodes <- rownames(a) %||% as.character(seq_len(nrow(a)))
  both <- a & t(a)
  w <- cells_by_row(a & !(both & lower.tri(both)))
  data.frame(from = nodes[w[, 1]], to = nodes[w[, 2]],
             kind = ifelse(both[w], "undirected", "arc"), stringsAsFactors = FALSE)
}

# Draws `edges` (from, to, kind; optional lwd) on `layout`, nodes as
# labelled boxes.
draw_graph <- function(layout, edges, main = "", cex = NULL) {
  graphics::plot(NA, xlim = range(layout[, 1]) + c(-1.5, 1.5),
                 ylim = range(layout[, 2]) + c(-0.4, 0.4), axes = FALSE, xlab = "", ylab = "",
                 main = main)
  labels <- rownames(layout)
  if (is.null(cex)) {
    # Labels as large as fits: the widest box takes at most 90% of the
    # narrowest gap between neighbours in a layer.
    gaps <- unlist(lapply(split(layout[, 1], layout[, 2]), function(x) diff(sort(x))))
    gap <- if (length(gaps)) min(gaps) else 3
    cex <- min(0.8, 0.9 * gap / (max(graphics::strwidth(labels, cex = 1)) * 1.15))
  }
  half_w <- graphics::strwidth(labels, cex = cex) * 1.15 / 2
  half_h <- rep(graphics::strheight("Ag", cex = cex) * 1.1, length(labels))
  names(half_w) <- names(half_h) <- labels
  # Where the segment from a node's centre along d leaves its box.
  exit <- function(node, d) min(half_w[[node]] / max(abs(d[1]), 1e-9),
                                half_h[[node]] / max(abs(d[2]), 1e-9))
  lwd <- edges$lwd %||% rep(2, nrow(edges))
  for (r in seq_len(nrow(edges))) {
    p0 <- layout[edges$from[r], ]
    p1 <- layout[edges$to[r], ]
    d <- p1 - p0
    s0 <- exit(edges$from[r], d)
    s1 <- exit(edges$to[r], d)
    kind <- edges$kind[r]
    x0 <- p0[1] + d[1] * s0
    y0 <- p0[2] + d[2] * s0
    x1 <- p1[1] - d[1] * s1
    y1 <- p1[2] - d[2] * s1
    if (kind == "undirected" || isTRUE(edges$undirected[r])) {
      graphics::segments(x0, y0, x1, y1, lwd = lwd[r], col = arc_colours[[kind]],
                         lty = arc_styles[[kind]])
    } else {
      graphics::arrows(x0, y0, x1, y1, length = 0.08, lwd = lwd[r], col = arc_colours[[kind]],
                       lty = arc_styles[[kind]])
    }
  }
  graphics::rect(layout[, 1] - half_w, layout[, 2] - half_h, layout[, 1] + half_w,
                 layout[, 2] + half_h, col = "grey96", border = "grey40")
  graphics::text(layout[, 1], layout[, 2], labels, cex = cex)
  invisible(layout)
}

plot_structure <- function(x, layout = NULL, main = NULL, ...) {
  a <- adjacency(x)
  if (is.null(rownames(a))) dimnames(a) <- list(seq_len(nrow(a)), seq_len(nrow(a)))
  layout <- layout %||% graph_layout(a)
  draw_graph(layout[rownames(a), , drop = FALSE], edge_table(a), main = main %||% "", ...)
}

#' Draw a network, a class, a comparison or bootstrap strengths
#'
#' Base-graphics drawings with parents above their children (a layered
#' layout computed by the package). A learned network, class or skeleton,
#' or a fitted network, is drawn with its arcs (undirected pairs as plain
#' lines). A comparison (\code{\link{compare_networks}}) draws the true
#' network beside the learned one, each arc of the learned one coloured by
#' its status (found, reversed (drawn as learned), missing, extra), both
#' on the true network's layout. Bootstrap strengths
#' (\code{\link{boot_strength}}) draw the pairs above \code{threshold},
#' each line as thick as its strength, pointing the way most resamples
#' did.
#'
#' @param x The object to draw.
#' @param y Not used.
#' @param layout A matrix of node positions (one row per node, named by
#'   node, columns x and y), such as an earlier call returned; \code{NULL}
#'   computes one.
#' @param main A title.
#' @param threshold For strengths, the strength a pair must exceed.
#' @param ... Passed to the drawing: \code{cex}, the size of the labels.
#' @return The layout, invisibly, so that another network can be drawn on
#'   the same positions.
#' @examples
#' d <- asia_sample(2000, seed = 1)
#' fit <- hill_climb(d)
#' plot(fit)
#' plot(compare_networks(fit, asia_network()))
#' @name plot.tarnwick
NULL

#' @rdname plot.tarnwick
#' @export
plot.tarnwick_fit <- function(x, y, layout = NULL, main = NULL, ...) {
  plot_structure(x, layout, main %||% sprintf("Learned by %s", x$algorithm), ...)
}

#' @rdname plot.tarnwick
#' @export
plot.tarnwick_cpdag <- function(x, y, layout = NULL, main = NULL, ...) {
  plot_structure(x, layout, main %||% sprintf("Equivalence class learned by %s", x$algorithm), ...)
}

#' @rdname plot.tarnwick
#' @export
plot.tarnwick_skeleton <- function(x, y, layout = NULL, main = NULL, ...) {
  plot_structure(x, layout, main %||% sprintf("Skeleton learned by %s", x$algorithm), ...)
}

#' @rdname plot.tarnwick
#' @export
plot.tarnwick_network <- function(x, y, layout = NULL, main = NULL, ...) {
  plot_structure(x, layout, main %||% "Discrete Bayesian network", ...)
}

#' @rdname plot.tarnwick
#' @export
plot.tarnwick_gaussian <- function(x, y, layout = NULL, main = NULL, ...) {
  plot_structure(x, layout, main %||% "Gaussian Bayesian network", ...)
}

#' @rdname plot.tarnwick
#' @export
plot.tarnwick_mixed <- function(x, y, layout = NULL, main = NULL, ...) {
  plot_structure(x, layout, main %||% "Conditional Gaussian Bayesian network", ...)
}

#' @rdname plot.tarnwick
#' @export
plot.tarnwick_comparison <- function(x, y, layout = NULL, main = NULL, ...) {
  truth <- attr(x, "true")
  layout <- layout %||% graph_layout(truth)
  true_edges <- edge_table(truth)
  learned <- x$arcs
  learned$kind <- learned$status
  learned$kind[learned$kind == "undirected"] <- "found"
  learned_a <- attr(x, "learned") != 0
  # A reversed arc is drawn the way it was learned; a pair the learned
  # class leaves undirected as a plain line.
  rev <- learned$status == "reversed"
  learned[rev, c("from", "to")] <- learned[rev, c("to", "from")]
  learned$undirected <- learned$kind != "missing" &
    learned_a[cbind(learned$from, learned$to)] & learned_a[cbind(learned$to, learned$from)]
  old <- graphics::par(mfrow = c(1, 2), mar = c(1, 1, 3, 1))
  on.exit(graphics::par(old))
  draw_graph(layout, true_edges, main = "True network", ...)
  draw_graph(layout, learned, main = main %||% sprintf("Learned (SHD %d)", as.integer(x$shd)), ...)
  kinds <- c("found", "reversed", "missing", "extra")
  graphics::legend("bottomright", c("found", "reversed (drawn as learned)", "missing (true arc)",
                                    "extra"),
                   col = arc_colours[kinds], lwd = 2, lty = arc_styles[kinds], bty = "n",
                   cex = 0.8)
  invisible(layout)
}

#' @rdname plot.tarnwick
#' @export
plot.tarnwick_strength <- function(x, y, layout = NULL, main = NULL, threshold = 0.5, ...) {
  a <- averaged_network(x, threshold)
  nodes <- rownames(a)
  layout <- layout %||% graph_layout(a)
  edges <- edge_table(a)
  key <- paste(x$from, x$to)
  edges$lwd <- 0.5 + 3 * x$strength[match(paste(edges$from, edges$to), key)]
  draw_graph(layout[nodes, , drop = FALSE], edges,
             main = main %||% sprintf("Arcs of strength above %g (%s resamples)", threshold,
                                      attr(x, "R") %||% "?"), ...)
}
