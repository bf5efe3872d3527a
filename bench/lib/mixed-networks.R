# Random conditional Gaussian networks for the benchmarks.

# Records of a random conditional Gaussian network of n nodes (every third
# continuous), and its structure: discrete nodes have up to two discrete
# parents, continuous nodes up to three parents of either kind.
mixed_network_data <- function(n, N, seed) {
  set.seed(seed)
  nodes <- sprintf("V%03d", seq_len(n))
  discrete <- seq_len(n) %% 3 != 0
  a <- matrix(0, n, n, dimnames = list(nodes, nodes))
  out <- vector("list", n)
  names(out) <- nodes
  for (j in seq_len(n)) {
    before <- seq_len(j - 1)
    pool <- if (discrete[j]) before[discrete[before]] else before
    pool <- utils::tail(pool, 12)  # parents among the recent nodes: a local structure
    k <- min(length(pool), sample(0:(if (discrete[j]) 2 else 3), 1))
    pa <- if (k > 0) pool[sample.int(length(pool), k)] else integer()
    a[pa, j] <- 1
    dp <- pa[discrete[pa]]
    cp <- pa[!discrete[pa]]
    config <- rep(1L, N)
    step <- 1L
    for (p in dp) {
      config <- config + (as.integer(out[[p]]) - 1L) * step
      step <- step * nlevels(out[[p]])
    }
    if (discrete[j]) {
      r <- sample(2:4, 1)
      probs <- matrix(stats::rgamma(r * step, 1), r)
      probs <- sweep(probs, 2, colSums(probs), "/")
      cum <- apply(probs, 2, cumsum)
      u <- stats::runif(N)
      lev <- 1L + rowSums(u > t(cum)[config, , drop = FALSE])
      out[[j]] <- factor(paste0("s", pmin(lev, r)), levels = paste0("s", seq_len(r)))
    } else {
      mean <- stats::rnorm(step, 0, 2)[config]
      for (p in cp) {
        b <- sample(c(-1, 1), step, TRUE) * stats::runif(step, 0.5, 1.5)
        x <- out[[p]]
        mean <- mean + b[config] * (x - base::mean(x)) / stats::sd(x)
      }
      out[[j]] <- mean + stats::runif(step, 0.5, 1.5)[config] * stats::rnorm(N)
    }
  }
  list(data = as.data.frame(out), truth = a)
}
