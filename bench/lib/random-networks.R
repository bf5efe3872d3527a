# Random discrete networks for the scale and many-level benchmarks: n
# nodes in a random order, each with a Poisson number of parents (mean
# `parents`, at most `max_parents`) drawn from the `window` nodes before it
# in that order, `levels` a range of level counts, and tables drawn from
# a Dirichlet whose small `concentration` makes the dependences strong.
random_network <- function(n, parents = 1.5, levels = c(2, 4), seed = 1, window = 100,
                           max_parents = 4, concentration = 0.5) {
  set.seed(seed)
  nodes <- sprintf("V%05d", seq_len(n))
  order <- sample(n)
  r <- if (levels[1] == levels[2]) rep(levels[1], n) else
    sample(levels[1]:levels[2], n, replace = TRUE)
  lev <- lapply(r, function(k) paste0("s", seq_len(k)))
  names(lev) <- nodes
  pa <- vector("list", n)
  names(pa) <- nodes
  for (i in seq_len(n)) {
    v <- order[i]
    k <- min(rpois(1, parents), max_parents, i - 1)
    pool <- order[max(1, i - window):(i - 1)]
    pa[[v]] <- if (k > 0 && i > 1) nodes[sort(pool[sample.int(length(pool), min(k, length(pool)))])]
               else character()
  }
  cpt <- lapply(seq_len(n), function(v) {
    dims <- c(r[v], r[match(pa[[v]], nodes)])
    q <- prod(dims[-1])
    g <- matrix(stats::rgamma(r[v] * q, concentration), r[v])
    p <- sweep(g, 2, colSums(g), "/")
    array(p, dim = dims, dimnames = c(list(lev[[v]]), lev[pa[[v]]]))
  })
  names(cpt) <- nodes
  for (v in nodes) names(dimnames(cpt[[v]])) <- c("", pa[[v]])
  Tarnwick:::new_network(nodes, lev, pa, cpt)
}

# A random linear-Gaussian network's records, without any n x n matrix:
# n nodes in a random order, each with a Poisson number of parents (mean
# `parents`, so about twice that average degree) from the `window` nodes
# before it, coefficients of size 0.5 to 1 and either sign, unit noise,
# each column standardised. Returns list(data, from, to): the true arcs as
# column numbers.
random_gaussian <- function(n, N, parents = 1, seed = 1, window = 100) {
  set.seed(seed)
  order <- sample(n)
  x <- matrix(0, N, n)
  from <- to <- integer()
  for (i in seq_len(n)) {
    v <- order[i]
    k <- min(rpois(1, parents), i - 1)
    value <- stats::rnorm(N)
    if (k > 0) {
      pool <- order[max(1, i - window):(i - 1)]
      pa <- pool[sample.int(length(pool), min(k, length(pool)))]
      b <- stats::runif(length(pa), 0.5, 1) * sample(c(-1, 1), length(pa), TRUE)
      value <- value + x[, pa, drop = FALSE] %*% b
      from <- c(from, pa)
      to <- c(to, rep(v, length(pa)))
    }
    x[, v] <- (value - mean(value)) / stats::sd(value)
  }
  colnames(x) <- sprintf("G%06d", seq_len(n))
  list(data = as.data.frame(x), from = from, to = to)
}
