# Small fixtures and slow, plainly correct R versions of the entry points.

# An arc list from (from, to) pairs: arc_pairs(c(0, 1), c(2, 0)).
arc_pairs <- function(...) {
  pairs <- list(...)
  matrix(as.double(unlist(pairs)), ncol = 2, byrow = TRUE)
}
no_arcs <- matrix(0, 0, 2)

# n x n matrix with cell (from, to) = 1 for each 0-based pair given.
pair_matrix <- function(n, ...) {
  a <- matrix(0, n, n)
  for (p in list(...)) a[p[1] + 1, p[2] + 1] <- 1
  a
}

# A result is an arc list: a double k x 2 matrix carrying only "dim".
expect_arc_list <- function(x, expected, info = NULL) {
  expect_identical(attributes(x), list(dim = c(nrow(expected), 2L)), info = info)
  expect_identical(x, expected, info = info)
}

# Runs f(args) and checks that no argument changed, against deep copies.
call_unchanged <- function(f, ...) {
  args <- list(...)
  before <- unserialize(serialize(args, NULL))
  out <- do.call(f, args, quote = TRUE)
  expect_identical(args, before)
  out
}

# Pairs (i, j), i != j, in row order, for which keep(i, j) holds (0-based).
pairs_where <- function(nr, nc, keep) {
  out <- list()
  for (i in seq_len(nr) - 1) for (j in seq_len(nc) - 1)
    if (i != j && isTRUE(keep(i, j))) out[[length(out) + 1]] <- c(i, j)
  if (length(out)) do.call(arc_pairs, out) else no_arcs
}

cell <- function(a, i, j) a[i + 1, j + 1]
is0 <- function(x) !is.na(x) && x == 0
is1 <- function(x) !is.na(x) && x == 1

impossible_r <- function(a) {
  a <- matrix(as.double(a), nrow(a))
  pairs_where(nrow(a), ncol(a), function(i, j) is0(cell(a, i, j)))
}
add_r <- function(a, impossible) {
  a[] <- as.double(a)
  for (r in seq_len(nrow(impossible)))
    a[trunc(impossible[r, 1]) + 1, trunc(impossible[r, 2]) + 1] <- 1
  pairs_where(nrow(a), ncol(a), function(i, j) is0(cell(a, i, j)) && is0(cell(a, j, i)))
}
one_way_r <- function(a) {
  pairs_where(nrow(a), ncol(a), function(i, j) is1(cell(a, i, j)) && is0(cell(a, j, i)))
}
delete_r <- function(a) one_way_r(matrix(as.double(a), nrow(a)))
invert_r <- function(a, impossible) {
  a <- matrix(as.double(a), nrow(a))
  for (r in seq_len(nrow(impossible)))
    a[trunc(impossible[r, 1]) + 1, trunc(impossible[r, 2]) + 1] <- 0
  one_way_r(a)
}
compare_r <- function(matrices, reference) {
  out <- matrix(0, length(matrices), ncol(reference))
  for (i in seq_along(matrices)) {
    m <- matrices[[i]]
    for (j in seq_len(ncol(m))) {
      s <- 0
      for (k in seq_len(nrow(m))) s <- trunc(s + (reference[k, j] - m[k, j]))
      out[i, j] <- if (!is.na(s) && s == 0) 1 else 0
    }
  }
  out
}

# A random DAG over n nodes with about `parents` parents per node, nodes
# in a random order.
random_dag <- function(n, parents = 2) {
  a <- matrix(0, n, n)
  a[upper.tri(a)] <- rbinom(n * (n - 1) / 2, 1, min(1, 2 * parents / max(1, n - 1)))
  o <- sample(n)
  a[o, o]
}

# A random matrix of the cell values the scans must tell apart.
random_cells <- function(n, m = n) {
  values <- c(0, 0, 0, 1, 1, 1, -0, 0.5, 2, -1, NA, NaN, Inf)
  matrix(sample(values, n * m, replace = TRUE), n, m)
}

# One native call with a garbage collection at every allocation; the
# error is caught inside so that testthat's own handlers run untortured.
with_gctorture <- function(code) {
  gctorture(TRUE)
  res <- tryCatch(code, error = identity)
  gctorture(FALSE)
  if (inherits(res, "error")) stop(res)
  res
}

# Score of a discrete structure from scratch, with table() for the counts:
# "bic", "aic", "loglik", "bde" (with iss) or "k2".
score_r <- function(data, a, score = "bic", iss = 1) {
  total <- 0
  for (j in seq_along(data)) {
    parents <- which(a[, j] != 0)
    r <- nlevels(data[[j]])
    q <- prod(vapply(data[parents], nlevels, 1L))
    # Counts of the configurations seen only, so that huge tables stay small.
    config <- if (length(parents)) do.call(paste, c(data[parents], sep = "\r")) else rep("", nrow(data))
    counts <- unclass(table(config, data[[j]]))
    nj <- rowSums(counts)
    if (score %in% c("bic", "aic", "loglik", "fnml", "qnml")) {
      seen <- counts > 0
      ll <- sum(counts[seen] * log(counts[seen] / matrix(nj, nrow(counts), r)[seen]))
      k <- (r - 1) * q
      N <- nrow(data)
      total <- total + ll - switch(score, bic = log(N) / 2 * k, aic = k, loglik = 0,
                                   fnml = sum(vapply(nj[nj > 0], regret_r, 1, k = r)),
                                   qnml = regret_r(N, r * q) - regret_r(N, q))
    } else if (score == "bds") {
      seen <- sum(nj > 0)
      a_cell <- iss / (r * seen)
      a_row <- iss / seen
      total <- total + sum(lgamma(a_row) - lgamma(a_row + nj[nj > 0])) +
        sum(lgamma(a_cell + counts[nj > 0, , drop = FALSE]) - lgamma(a_cell))
    } else {
      a_cell <- if (score == "k2") 1 else iss / (r * q)
      a_row <- if (score == "k2") r else iss / q
      total <- total + sum(lgamma(a_row) - lgamma(a_row + nj)) +
        sum(lgamma(a_cell + counts) - lgamma(a_cell))
    }
  }
  total
}
bic_r <- function(data, a) score_r(data, a, "bic")

# log C(n, k), the multinomial regret, by its definition for two
# categories and the recurrence C(n, k + 2) = C(n, k + 1) + n / k C(n, k).
regret_r <- function(n, k) {
  if (k <= 1 || n == 0) return(0)
  h <- 0:n
  c2 <- sum(exp(lchoose(n, h) + ifelse(h > 0, h * log(h / n), 0) +
                  ifelse(h < n, (n - h) * log((n - h) / n), 0)))
  cs <- c(1, c2)
  j <- 1
  while (length(cs) < k) {
    cs <- c(cs, cs[j + 1] + n / j * cs[j])
    j <- j + 1
  }
  log(cs[k])
}

is_acyclic <- function(a) {
  a <- a != 0
  while (nrow(a) > 0) {
    roots <- which(colSums(a) == 0)
    if (!length(roots)) return(FALSE)
    a <- a[-roots, -roots, drop = FALSE]
  }
  TRUE
}

# Every structure one acyclic addition, deletion or reversal away.
neighbours_r <- function(a, allowed) {
  out <- list()
  n <- nrow(a)
  for (i in 1:n) for (j in 1:n) {
    if (i == j) next
    b <- a
    if (a[i, j] == 0 && a[j, i] == 0 && allowed[i, j]) b[i, j] <- 1
    else if (a[i, j] == 1) b[i, j] <- 0
    else next
    out[[length(out) + 1]] <- b
    if (a[i, j] == 1 && allowed[j, i]) {
      b[j, i] <- 1
      out[[length(out) + 1]] <- b
    }
  }
  Filter(is_acyclic, out)
}

shipped <- function(name) {
  read_bif(system.file("extdata", paste0(name, ".bif.gz"), package = "Tarnwick"))
}

# Under the memory checkers (valgrind, sanitizers) the suite runs on its
# smaller cases only: TARNWICK_SMALL is set there.
small_run <- function() nzchar(Sys.getenv("TARNWICK_SMALL"))

# Gaussian score from lm() residuals, with the variance over N - p - 1 and
# p + 2 parameters a node.
gaussian_r <- function(data, a, score = "bic") {
  N <- nrow(data)
  total <- 0
  for (j in seq_along(data)) {
    parents <- which(a[, j] != 0)
    fit <- if (length(parents)) lm(data[[j]] ~ ., data = data[parents]) else lm(data[[j]] ~ 1)
    r <- residuals(fit)
    p <- length(parents)
    ll <- sum(dnorm(r, 0, sqrt(sum(r^2) / (N - p - 1)), log = TRUE))
    total <- total + ll - switch(score, bic = log(N) / 2 * (p + 2), aic = p + 2, loglik = 0)
  }
  total
}

# The BGe score (normal-Wishart prior; Kuipers, Moffa and Heckerman's
# form) from determinants: each node's log f(family) - log f(parents).
bge_r <- function(data, a, iss_mu = 1, iss_w = ncol(data) + 2, nu = colMeans(data)) {
  N <- nrow(data)
  p <- ncol(data)
  X <- as.matrix(data)
  m <- colMeans(X)
  t <- iss_mu * (iss_w - p - 1) / (iss_mu + 1)
  R <- t * diag(p) + crossprod(sweep(X, 2, m)) + N * iss_mu / (N + iss_mu) * tcrossprod(nu - m)
  log_det <- function(Y) if (length(Y)) as.numeric(determinant(R[Y, Y, drop = FALSE])$modulus) else 0
  sum(vapply(seq_len(p), function(j) {
    P <- which(a[, j] != 0)
    l <- length(P)
    w <- iss_w - p + l
    0.5 * log(iss_mu / (N + iss_mu)) - N / 2 * log(pi) + lgamma((N + w + 1) / 2) -
      lgamma((w + 1) / 2) + (iss_w - p + 2 * l + 1) / 2 * log(t) -
      (N + w + 1) / 2 * log_det(c(P, j)) + (N + w) / 2 * log_det(P)
  }, 0))
}

# Records of a small linear Gaussian network: a -> b, a -> c <- b, c -> d.
gaussian_sample <- function(N, seed) {
  with_seed_r(seed, {
    a <- rnorm(N, 1)
    b <- 0.8 * a + rnorm(N)
    c <- a - 0.5 * b + rnorm(N, sd = 0.5)
    d <- 2 * c + rnorm(N)
    data.frame(a = a, b = b, c = c, d = d, e = rnorm(N))
  })
}
with_seed_r <- function(seed, code) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (!is.null(old)) assign(".Random.seed", old, globalenv()))
  set.seed(seed)
  code
}

# asia with its deterministic node made noisy and its rare root common, so
# that every dependence of the network shows in the tests.
faithful_asia <- function() {
  net <- asia_network()
  e <- net$cpt$either
  e["yes", , ] <- ifelse(e["yes", , ] > 0.5, 0.9, 0.05)
  e["no", , ] <- 1 - e["yes", , ]
  net$cpt$either <- e
  net$cpt$asia[] <- c(0.7, 0.3)
  net
}

