# Questions about a structure's graph, and edits of its arcs.

test_that("graph questions on asia have the answers its arcs give", {
  net <- asia_network()
  cases <- list(
    list(quote(nodes(net)), net$nodes),
    list(quote(parents(net, "either")), c("tub", "lung")),
    list(quote(children(net, "smoke")), c("lung", "bronc")),
    list(quote(neighbours(net, "either")), c("tub", "lung", "xray", "dysp")),
    list(quote(markov_blanket(net, "lung")), c("smoke", "tub", "either")),
    list(quote(markov_blanket(net, "bronc")), c("smoke", "either", "dysp")),
    list(quote(ancestors(net, "xray")), c("asia", "smoke", "tub", "lung", "either")),
    list(quote(descendants(net, "tub")), c("either", "xray", "dysp")),
    list(quote(root_nodes(net)), c("asia", "smoke")),
    list(quote(leaf_nodes(net)), c("xray", "dysp")),
    list(quote(vstructures(net)$z), c("either", "dysp")),
    list(quote(dsep(net, "tub", "smoke")), TRUE),
    list(quote(dsep(net, "tub", "smoke", "either")), FALSE),
    list(quote(dsep(net, "tub", "smoke", "xray")), FALSE),
    list(quote(dsep(net, "tub", "smoke", c("either", "lung"))), TRUE),
    list(quote(dsep(net, "asia", "dysp", "either")), FALSE),
    list(quote(dsep(net, "asia", "dysp", c("either", "bronc"))), TRUE),
    list(quote(dsep(net, c("xray", "dysp"), "asia", c("tub", "lung"))), TRUE),
    list(quote(path_exists(net, "smoke", "dysp")), TRUE),
    list(quote(path_exists(net, "dysp", "smoke")), FALSE))
  for (cs in cases) expect_identical(eval(cs[[1]]), cs[[2]], info = deparse(cs[[1]]))
  # A class: undirected pairs are neighbours, not parents.
  cls <- cpdag(adjacency(net))
  expect_identical(parents(cls, "bronc"), character())
  expect_identical(neighbours(cls, "bronc"), c("smoke", "dysp"))
  expect_error(dsep(cls, "tub", "smoke"), "must be a DAG")
})

test_that("d-separation agrees with a brute-force search of active paths", {
  # A path is active given z when each collider on it is in z or has a
  # descendant in z, and no other node on it is in z.
  active_r <- function(a, f, t, z) {
    n <- nrow(a)
    desc <- lapply(seq_len(n), function(v) {
      seen <- v
      repeat {
        nxt <- setdiff(which(colSums(a[seen, , drop = FALSE]) > 0), seen)
        if (!length(nxt)) return(seen)
        seen <- c(seen, nxt)
      }
    })
    walk <- function(path) {
      v <- path[length(path)]
      if (v == t) {
        if (length(path) == 2) return(TRUE)
        for (k in 2:(length(path) - 1)) {
          p <- path[k - 1]; m <- path[k]; q <- path[k + 1]
          collider <- a[p, m] && a[q, m]
          if (collider && !any(desc[[m]] %in% z)) return(FALSE)
          if (!collider && m %in% z) return(FALSE)
        }
        return(TRUE)
      }
      for (w in which(a[v, ] | a[, v])) if (!w %in% path && walk(c(path, w))) return(TRUE)
      FALSE
    }
    walk(f)
  }
  set.seed(3)
  for (i in 1:20) {
    a <- random_dag(7, 1.5)
    dimnames(a) <- list(letters[1:7], letters[1:7])
    v <- sample(7)
    z <- v[seq_len(sample(0:3, 1)) + 2]
    expect_identical(dsep(a, letters[v[1]], letters[v[2]], letters[z]),
                     !active_r(a != 0, v[1], v[2], z), info = i)
  }
})

test_that("graph questions give the same answers from every form of a structure", {
  # The answers read off a dense logical matrix in R, for comparison.
  oracle <- function(a, v) {
    d <- a & !t(a)
    kids <- which(d[v, ])
    spouses <- unique(unlist(lapply(kids, function(k) which(d[, k]))))
    closure <- function(m) {
      seen <- logical(nrow(m))
      frontier <- v
      while (length(frontier)) {
        frontier <- which(colSums(m[frontier, , drop = FALSE]) > 0 & !seen)
        seen[frontier] <- TRUE
      }
      which(seen)
    }
    list(parents = which(d[, v]), children = kids, neighbours = which(a[v, ] | a[, v]),
         markov_blanket = setdiff(sort(unique(c(which(a[v, ] | a[, v]), spouses))), v),
         ancestors = closure(t(d)), descendants = closure(d))
  }
  net_of <- function(a) {
    d <- as.data.frame(lapply(rownames(a), function(v) factor(sample(c("u", "v"), 40, TRUE))))
    names(d) <- rownames(a)
    fit_network(a, d)
  }
  set.seed(11)
  for (i in 1:5) {
    n <- 30
    a <- random_dag(n, 2)
    nm <- paste0("X", seq_len(n))
    dimnames(a) <- list(nm, nm)
    forms <- list(dense = a, network = net_of(a), class = cpdag(a))
    if (requireNamespace("Matrix", quietly = TRUE)) forms$sparse <- Matrix::Matrix(a, sparse = TRUE)
    for (form in names(forms)) {
      x <- forms[[form]]
      cells <- Tarnwick::adjacency(x) != 0
      for (v in sample(nm, 5)) {
        want <- lapply(oracle(cells, match(v, nm)), function(k) nm[k])
        got <- list(parents = parents(x, v), children = children(x, v), neighbours = neighbours(x, v),
                    markov_blanket = markov_blanket(x, v), ancestors = ancestors(x, v),
                    descendants = descendants(x, v))
        expect_identical(got, want, info = paste(form, v))
      }
      if (form != "class") expect_identical(model_string(x), model_string(a), info = form)
      expect_identical(hamming(x, a), 0L, info = form)
    }
    # Against a network that lacks one pair and gains another.
    free <- which(a == 0 & t(a) == 0 & upper.tri(a), arr.ind = TRUE)[1, ]
    b <- drop_arc(a, arcs(a)$from[1], arcs(a)$to[1])
    b[free[1], free[2]] <- 1
    expect_identical(hamming(b, forms$class), 2L)
    if (!is.null(forms$sparse)) expect_identical(vstructures(forms$sparse), vstructures(a))
  }
})

test_that("classes and distances are computed on the arcs, the same for every form and width", {
  skip_if_not_installed("Matrix")
  # The distance as the dense definition gives it, on the R classes.
  shd_r <- function(l, t) {
    differs <- (l != t) | (t(l) != t(t))
    sum(differs[upper.tri(differs)])
  }
  set.seed(21)
  for (i in 1:40) {
    n <- sample(2:25, 1)
    nm <- paste0("X", seq_len(n))
    a <- random_dag(n, runif(1, 0.5, 3))
    b <- random_dag(n, runif(1, 0.5, 3))
    dimnames(a) <- dimnames(b) <- list(nm, nm)
    sparse <- Matrix::Matrix(a, sparse = TRUE)
    expect_identical(as.matrix(cpdag(sparse)), cpdag(a) * 1, info = i)
    want <- shd_r(cpdag(b), cpdag(a))
    for (x in list(b, Matrix::Matrix(b, sparse = TRUE), arcs(b)))
      expect_identical(shd(x, sparse), want, info = i)
  }
  # Copies of one DAG under other names, past the dense size: each copy
  # adds the distance of one.
  n <- 20
  a <- random_dag(n, 2)
  b <- random_dag(n, 2)
  copies <- 5010 %/% n + 1
  wide <- function(m) {
    w <- which(m != 0, arr.ind = TRUE)
    k <- rep(seq_len(copies) - 1, each = nrow(w)) * n
    nodes <- paste0("X", seq_len(n * copies))
    Matrix::sparseMatrix(i = w[, 1] + k, j = w[, 2] + k, x = 1, dims = rep(n * copies, 2),
                         dimnames = list(nodes, nodes))
  }
  expect_equal(shd(wide(b), wide(a)), copies * shd(b, a))
  expect_equal(Matrix::nnzero(cpdag(wide(a))), copies * sum(cpdag(a)))
  expect_error(shd(b + t(b), a), "`learned` has a cycle")
  expect_error(shd(Matrix::Matrix(b + t(b), sparse = TRUE), a), "`learned` has a cycle")
  expect_error(shd(b[-1, -1], a), "over the same nodes")
})

test_that("arc edits keep a DAG, and model strings go both ways", {
  a <- from_model_string("[A][B|A][C|B]")
  expect_identical(unname(a), matrix(c(0, 0, 0, 1, 0, 0, 0, 1, 0), 3))
  expect_identical(model_string(a), "[A][B|A][C|B]")
  expect_error(add_arc(a, "C", "A"), "adding C -> A would close the cycle C -> A -> B -> C")
  expect_error(reverse_arc(add_arc(a, "A", "C"), "A", "C"),
               "reversing A -> C would close the cycle C -> A -> B -> C")
  expect_identical(model_string(add_arc(a, "A", "C")), "[A][B|A][C|A:B]")
  expect_identical(model_string(drop_arc(a, "B", "C")), "[A][B|A][C]")
  expect_error(drop_arc(a, "A", "C"), "has no arc A -> C")
  net <- asia_network()
  expect_identical(from_model_string(model_string(net)), adjacency(net))
  expect_identical(hamming(a, reverse_arc(a, "A", "B")), 0L)
  expect_identical(hamming(a, drop_arc(a, "A", "B")), 1L)
  for (bad in c("[A][B|A", "[A][A]", "[A|B]", "[A|B][B|A]", "A B"))
    expect_error(from_model_string(bad), class = "tarnwick_error", info = bad)
  expect_error(parents(a, "Z"), "unknown nodes in `node`: Z")
})
