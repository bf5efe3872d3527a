# Networks: BIF reading and writing, forward sampling, CPDAGs and SHD.

test_that("every shipped network reads with its node and arc counts, and round-trips", {
  expected <- list(asia = c(8, 8), child = c(20, 25), insurance = c(27, 52), alarm = c(37, 46),
                   hailfinder = c(56, 66), hepar2 = c(70, 123), andes = c(223, 338),
                   pigs = c(441, 592), link = c(724, 1125))
  if (small_run()) expected <- expected[c("asia", "child", "alarm")]
  for (name in names(expected)) {
    net <- shipped(name)
    expect_s3_class(net, "tarnwick_network")
    expect_identical(c(length(net$nodes), sum(Tarnwick::adjacency(net))), expected[[name]],
                     info = name)
  }
  alarm <- shipped("alarm")
  for (ext in c(".bif", ".bif.gz")) {
    f <- tempfile(fileext = ext)
    write_bif(alarm, f)
    expect_identical(read_bif(f), alarm, info = ext)
  }
  expect_output(print(alarm), "37 nodes, 46 arcs, 509 free parameters")
})

# A small BIF text; `edit` changes it before writing.
bif_text <- function(edit = identity) {
  edit(c("// a comment", "network test {", "  property note = x;", "}",
         "variable a {", "  type discrete [ 2 ] { lo, hi };", "  property p = 1;", "}",
         "variable b {", "  type discrete [ 3 ] { x, y, z };", "}",
         "probability ( a ) {", "  table 0.3, 0.7;", "}",
         "probability ( b | a ) {", "  (lo) 0.2, 0.3, 0.5;", "  (hi) 0.6, 0.3, 0.1;", "}"))
}
read_text <- function(lines) {
  f <- tempfile(fileext = ".bif")
  writeLines(lines, f)
  read_bif(f)
}

test_that("the dialect's variants read, and malformed files give clear errors", {
  net <- read_text(bif_text())
  expect_identical(net$parents$b, "a")
  expect_equal(net$cpt$b["z", "hi"], 0.1)
  expect_equal(net$cpt$a[["hi"]], 0.7)
  as_table <- read_text(bif_text(function(x) {
    x[16:17] <- c("  table 0.2, 0.3, 0.5, 0.6, 0.3, 0.1;", "")
    x
  }))
  expect_identical(as_table$cpt, net$cpt)
  # Probabilities rounded in the file are scaled to 1, with a warning.
  expect_warning(rounded <- read_text(bif_text(function(x) { x[17] <- "  (hi) 0.6, 0.3, 0.0999;"; x })),
                 "probabilities of `b` did not sum to 1 within 1e-6 and were scaled to 1")
  expect_equal(rounded$cpt$b[, "hi"], c(0.6, 0.3, 0.0999) / 0.9999, ignore_attr = TRUE)
  cases <- list(
    short_table = list(function(x) { x[13] <- "  table 0.3;"; x }, "the probability table of `a` has 1 values, not 2"),
    bad_sum = list(function(x) { x[17] <- "  (hi) 0.6, 0.3, 0.3;"; x }, "probabilities of `b` do not sum to 1"),
    short_row = list(function(x) { x[17] <- "  (hi) 0.6, 0.4;"; x }, "row at line 17 of `b` has 2 values, not 3"),
    missing_row = list(function(x) x[-17], "`b` lacks 1 of its 2 configurations"),
    unknown_parent = list(function(x) { x[15] <- "probability ( b | c ) {"; x }, "names unknown parents: c"),
    unknown_level = list(function(x) { x[17] <- "  (mid) 0.6, 0.3, 0.1;"; x }, "line 17 of `b` names an unknown level"),
    unknown_variable = list(function(x) { x[12] <- "probability ( c ) {"; x }, "unknown variable `c`"),
    garbage = list(function(x) { x[6] <- "  type continuous;"; x }, "malformed BIF at line 6"),
    truncated = list(function(x) x[1:16], "ends inside the probability block opened at line 15"),
    no_table = list(function(x) x[1:11], "no probability table for: a, b"),
    cycle = list(function(x) c(x[1:11], "probability ( a | b ) {", "  (x) 0.3, 0.7;", "  (y) 0.3, 0.7;",
                                "  (z) 0.3, 0.7;", "}", x[15:18]), "cycle"),
    levels = list(function(x) { x[6] <- "  type discrete [ 3 ] { lo, hi };"; x }, "declares 3 levels but lists 2")
  )
  for (name in names(cases)) {
    expect_error(read_text(bif_text(cases[[name]][[1]])), cases[[name]][[2]], info = name)
  }
  expect_error(read_bif(tempfile()), "cannot open BIF file")
})

test_that("sampling matches the tables and leaves the session's stream alone", {
  net <- read_text(bif_text())
  set.seed(5)
  before <- .Random.seed
  d <- sample_network(net, 20000, seed = 9)
  expect_identical(.Random.seed, before)
  expect_identical(sample_network(net, 20000, seed = 9), d)
  expect_identical(lapply(d, levels), net$levels)
  # Chi-square of every parent configuration against its table.
  for (lv in c("lo", "hi")) {
    rows <- d$a == lv
    observed <- table(d$b[rows])
    expected <- sum(rows) * net$cpt$b[, lv]
    expect_lt(sum((observed - expected)^2 / expected), qchisq(0.999, 2))
  }
  expect_lt(abs(mean(d$a == "hi") - 0.7), 4 * sqrt(0.21 / 20000))
  expect_identical(dim(sample_network(shipped("alarm"), 0)), c(0L, 37L))
  expect_error(sample_network(net, -1), "whole number of records")
  expect_error(sample_network(list(), 5), "network read by read_bif")
})

test_that("CPDAGs and SHD on chains, forks, colliders and Meek's rules", {
  dag <- function(n, ...) {
    a <- matrix(0, n, n, dimnames = list(letters[1:n], letters[1:n]))
    for (p in list(...)) a[p[1], p[2]] <- 1
    a
  }
  both <- function(a) ((a + t(a)) > 0) * 1
  chain <- dag(3, c(1, 2), c(2, 3))
  fork <- dag(3, c(2, 1), c(2, 3))
  collider <- dag(3, c(1, 2), c(3, 2))
  expect_identical(cpdag(chain), both(chain))
  expect_identical(cpdag(fork), both(fork))
  expect_identical(cpdag(collider), collider)
  # a -> c <- b is a v-structure; c -> d is then compelled by rule 1.
  meek1 <- dag(4, c(1, 3), c(2, 3), c(3, 4))
  expect_identical(cpdag(meek1), meek1)
  # Rule 2: a - b undirected, a -> c -> b compels a -> b... built from
  # v-structures d -> c <- a and the arc c -> b.
  meek2 <- dag(4, c(1, 3), c(4, 3), c(3, 2), c(1, 2))
  expect_identical(cpdag(meek2), meek2)
  expect_identical(shd(chain, fork), 0L)
  expect_identical(shd(chain, collider), 2L)
  expect_identical(shd(chain, dag(3, c(1, 2))), 1L)
  truth <- Tarnwick::adjacency(asia_network())
  cmp <- compare_networks(truth, truth)
  expect_identical(unlist(cmp[c("found", "reversed", "missing", "extra", "fp", "fn", "shd")]),
                   c(found = 8L, reversed = 0L, missing = 0L, extra = 0L, fp = 0L, fn = 0L, shd = 0L))
  flipped <- truth
  flipped["asia", "tub"] <- 0
  flipped["tub", "asia"] <- 1
  expect_identical(shd(flipped, truth), 0L)
  expect_identical(compare_networks(flipped, truth)$reversed, 1L)
  expect_error(cpdag(truth + t(truth)), "has a cycle")
})

test_that("asia_network() is the shipped asia network, with levels no and yes", {
  net <- asia_network()
  file <- shipped("asia")
  expect_s3_class(net, "tarnwick_network")
  expect_identical(Tarnwick::adjacency(net)[file$nodes, file$nodes], Tarnwick::adjacency(file))
  for (v in net$nodes) {
    expect_identical(net$levels[[v]], c("no", "yes"), info = v)
    expect_identical(sort(net$parents[[v]]), sort(file$parents[[v]]), info = v)
    # The file lists yes before no and may order the parents otherwise.
    dims <- c(v, file$parents[[v]])
    theirs <- file$cpt[[v]]
    ours <- aperm(net$cpt[[v]], match(dims, c(v, net$parents[[v]])))
    ours <- do.call(`[`, c(list(ours), rep(list(2:1), length(dims)), drop = FALSE))
    expect_equal(as.vector(ours), as.vector(theirs), tolerance = 1e-15, info = v)
  }
  expect_output(print(net), "8 nodes, 8 arcs, 18 free parameters")
  d <- sample_network(net, 1000, seed = 1)
  expect_identical(names(d), net$nodes)
  expect_identical(levels(d$dysp), c("no", "yes"))
})

test_that("networks go through DSC, NET and XMLBIF and come back the same", {
  names <- c("asia", "child", "insurance", "alarm", if (!small_run()) c("hailfinder", "hepar2", "andes", "pigs", "link"))
  for (nm in names) {
    net <- shipped(nm)
    for (fmt in c("dsc", "net", "xmlbif")) {
      f <- tempfile(fileext = paste0(".", fmt, if (fmt == "net") ".gz"))
      get(paste0("write_", fmt))(net, f)
      back <- get(paste0("read_", fmt))(f)
      for (field in c("nodes", "levels", "parents", "cpt"))
        expect_identical(back[[field]], net[[field]], info = paste(nm, fmt, field))
    }
  }
})

test_that("files in the other formats as others write them are read, and bad ones refused", {
  dsc <- c('belief network "x"', 'node a {', '  type : discrete [ 2 ] = { "u", "v" };', '}',
           'node b {', '  type : discrete [ 3 ] = { "p", "q", "r" };', '}',
           'probability ( a ) {', '   0.3, 0.7;', '}',
           'probability ( b | a ) {', '  (0) : 0.1, 0.2, 0.7;', '  (1) : 0.5, 0.25, 0.25;', '}')
  net_text <- c('% a comment', 'net', '{', '  node_size = (80 40);', '}',
                'node a', '{', '  label = "a";', '  states = ( "u" "v" );', '}',
                'node b', '{', '  states = ( "p" "q" "r" );', '}',
                'potential ( a )', '{', '  data = ( 0.3 0.7 );', '}',
                'potential ( b | a )', '{', '  data = (( 0.1 0.2 0.7 ) ( 0.5 0.25 0.25 ));', '}')
  xml <- c('<?xml version="1.0"?>', '<BIF VERSION="0.3">', '<NETWORK>', '<NAME>x</NAME>',
           '<VARIABLE TYPE="nature"><NAME>a</NAME><OUTCOME>u</OUTCOME><OUTCOME>v</OUTCOME></VARIABLE>',
           '<VARIABLE TYPE="nature">', '<NAME>b</NAME>', '<OUTCOME>p</OUTCOME>', '<OUTCOME>q</OUTCOME>',
           '<OUTCOME>r</OUTCOME>', '</VARIABLE>',
           '<DEFINITION><FOR>a</FOR><TABLE>0.3 0.7</TABLE></DEFINITION>',
           '<DEFINITION>', '<FOR>b</FOR>', '<GIVEN>a</GIVEN>', '<TABLE>0.1 0.2 0.7', '0.5 0.25 0.25</TABLE>',
           '</DEFINITION>', '</NETWORK>', '</BIF>')
  want <- matrix(c(0.1, 0.2, 0.7, 0.5, 0.25, 0.25), 3)
  files <- list(dsc = dsc, net = net_text, xmlbif = xml)
  for (fmt in names(files)) {
    f <- tempfile(fileext = paste0(".", fmt))
    writeLines(files[[fmt]], f)
    x <- get(paste0("read_", fmt))(f)
    expect_identical(x$parents$b, "a", info = fmt)
    expect_equal(unname(matrix(x$cpt$b, 3)), want, info = fmt)
    expect_equal(as.vector(x$cpt$a), c(0.3, 0.7), info = fmt)
  }
  bad <- list(
    list("dsc", replace(dsc, 12, "  (0) : 0.1, 0.2;"), "malformed DSC at line 12: b has 3 levels"),
    list("dsc", replace(dsc, 3, '  type : discrete [ 3 ] = { "u", "v" };'), "malformed DSC at line 3: a has 2 levels, not 3"),
    list("dsc", dsc[-13], "malformed DSC at line 13: the table of b lacks configurations"),
    list("net", replace(net_text, 21, "  data = (( 0.1 0.2 ) ( 0.5 0.25 0.25 ));"), "malformed NET at line 19: the table of b has 5 entries, not 6"),
    list("net", replace(net_text, 19, "potential ( b | z )"), "malformed NET at line 19: z is not a node declared before"),
    list("xmlbif", replace(xml, 16, "<TABLE>0.1 x 0.7"), "malformed XMLBIF at line 13: the TABLE of b must hold numbers"))
  for (case in bad) {
    f <- tempfile(fileext = paste0(".", case[[1]]))
    writeLines(case[[2]], f)
    expect_error(get(paste0("read_", case[[1]]))(f), case[[3]], fixed = TRUE, info = case[[3]])
  }
  expect_error(write_dsc(fit_network(matrix(0, 5, 5, dimnames = rep(list(letters[1:5]), 2)),
                                     gaussian_sample(50, 1)), tempfile()),
               "write_dsc() writes discrete networks only", fixed = TRUE)
})
