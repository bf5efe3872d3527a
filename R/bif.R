#' Read and write networks in BIF
#'
#' \code{read_bif()} reads a discrete Bayesian network from a file in the
#' Bayesian network repository's BIF dialect, plain or gzipped:
#' \code{network}, \code{variable} blocks with \code{type discrete [ k ] \{
#' levels \};} and optional \code{property} lines, and \code{probability (
#' child | parents )} blocks holding either one \code{table} line or one
#' row per parent configuration, \code{(level, level) p1, p2, ...;}. A
#' \code{table} line of a node with parents lists the probabilities with
#' the node's level varying fastest, then the first parent's, and so on.
#' Comments (\code{//} and \code{/* */} within a line) are skipped.
#' \code{write_bif()} writes a network back (gzipped when the file name
#' ends in \code{.gz}); reading it again gives the same network.
#'
#' @param file A file name.
#' @param network A network, as \code{read_bif()} returns.
#' @return \code{read_bif()}: a \code{tarnwick_network}, a list with
#'   \code{nodes} (names in file order), \code{levels} (a named list of
#'   level names), \code{parents} (a named list of parent names) and
#'   \code{cpt} (a named list of arrays: \code{cpt[[x]][k, a, b]} is the
#'   probability of level k of x given levels a and b of its parents, with
#'   dimnames). \code{write_bif()} returns \code{file}, invisibly.
#' @examples
#' alarm <- read_bif(system.file("extdata", "alarm.bif.gz", package = "Tarnwick"))
#' alarm
#' alarm$cpt$HISTORY
#' f <- tempfile(fileext = ".bif")
#' write_bif(alarm, f)
#' identical(read_bif(f), alarm)
#' @export
read_bif <- function(file) {
  if (!is.character(file) || length(file) != 1 || is.na(file)) abort("`file` must be one file name")
  if (!file.exists(file)) abort("cannot open BIF file ", file, kind = "data")
  con <- gzfile(file, "r")
  on.exit(close(con))
  parse_bif(readLines(con, warn = FALSE))
}

parse_bif <- function(raw) {
  x <- trimws(gsub("/\\*.*?\\*/", "", sub("//.*$", "", raw), perl = TRUE))
  patterns <- c(
    network = "^network\\s+[^{]*\\{\\s*\\}?$",
    variable = "^variable\\s+([^{[:space:]]+)\\s*\\{$",
    type = "^type\\s+discrete\\s*\\[\\s*([0-9]+)\\s*\\]\\s*\\{(.*)\\}\\s*;$",
    property = "^property\\b.*;$",
    probability = "^probability\\s*\\(([^)]*)\\)\\s*\\{$",
    table = "^table\\s+(.*);$",
    row = "^\\(([^)]*)\\)\\s*(.*);$",
    close = "^\\}\\s*;?$"
  )
  kind <- rep("", length(x))
  for (k in names(patterns)) kind[kind == "" & grepl(patterns[[k]], x, perl = TRUE)] <- k
  kind[x == ""] <- "blank"
  bad <- function(i, what) abort(sprintf("malformed BIF at line %d: %s: %s", i, what, raw[i]), kind = "data")
  numbers_of <- function(s, i) {
    v <- suppressWarnings(as.numeric(trimws(strsplit(s, ",", fixed = TRUE)[[1]])))
    if (!length(v) || anyNA(v) || any(v < 0)) bad(i, "expected non-negative probabilities")
    v
  }
  split_names <- function(s) {
    s <- trimws(strsplit(s, ",", fixed = TRUE)[[1]])
    s[nzchar(s)]
  }

  levels <- list()
  blocks <- list()      # probability blocks: child, parents, line, table, rows
  state <- "top"
  opened <- 0
  current <- NULL
  # Rows are many: they are split here, all at once, and claimed by the
  # probability block around them after the walk over the other lines.
  is_row <- kind == "row"
  row_labels <- row_values <- rep(NA_character_, length(x))
  tidy <- function(v) gsub("\\s*,\\s*", ",", trimws(v), perl = TRUE)
  row_labels[is_row] <- tidy(sub(patterns[["row"]], "\\1", x[is_row], perl = TRUE))
  row_values[is_row] <- tidy(sub(patterns[["row"]], "\\2", x[is_row], perl = TRUE))
  claimed <- logical(length(x))
  for (i in which(kind != "blank" & !is_row)) {
    k <- kind[i]
    if (state == "top") {
      if (k == "network") {
        if (!grepl("\\}$", x[i])) { state <- "network"; opened <- i }
      } else if (k == "variable") {
        current <- sub(patterns[["variable"]], "\\1", x[i], perl = TRUE)
        if (!is.null(levels[[current]])) bad(i, paste0("variable `", current, "` declared twice"))
        levels[current] <- list(NULL)
        state <- "variable"
        opened <- i
      } else if (k == "probability") {
        inside <- sub(patterns[["probability"]], "\\1", x[i], perl = TRUE)
        parts <- strsplit(inside, "|", fixed = TRUE)[[1]]
        if (length(parts) < 1 || length(parts) > 2) bad(i, "expected ( child | parents )")
        child <- trimws(parts[1])
        if (!nzchar(child) || grepl("[ ,]", child)) bad(i, "expected one child variable")
        current <- list(child = child, parents = if (length(parts) == 2) split_names(parts[2])
                        else character(), line = i, table = NULL, row_lines = integer())
        state <- "probability"
        opened <- i
      } else {
        bad(i, "expected a network, variable or probability block")
      }
    } else if (state == "network") {
      if (k == "close") state <- "top"
      else if (k != "property") bad(i, "expected a property or }")
    } else if (state == "variable") {
      if (k == "type") {
        count <- as.integer(sub(patterns[["type"]], "\\1", x[i], perl = TRUE))
        lv <- split_names(sub(patterns[["type"]], "\\2", x[i], perl = TRUE))
        if (length(lv) != count || count < 1)
          bad(i, sprintf("variable `%s` declares %d levels but lists %d", current, count, length(lv)))
        if (anyDuplicated(lv)) bad(i, sprintf("variable `%s` lists a level twice", current))
        levels[[current]] <- lv
      } else if (k == "close") {
        if (is.null(levels[[current]])) bad(i, sprintf("variable `%s` has no type", current))
        state <- "top"
      } else if (k != "property") {
        bad(i, "expected a type, a property or }")
      }
    } else {
      if (k == "table") {
        current$table <- numbers_of(sub(patterns[["table"]], "\\1", x[i], perl = TRUE), i)
      } else if (k == "close") {
        inside <- seq.int(current$line, i)
        current$row_lines <- inside[is_row[inside]]
        claimed[current$row_lines] <- TRUE
        blocks[[length(blocks) + 1]] <- current
        state <- "top"
      } else if (k != "property") {
        bad(i, "expected a table, a row of probabilities or }")
      }
    }
  }
  if (state != "top")
    abort(sprintf("BIF file ends inside the %s block opened at line %d", state, opened), kind = "data")
  stray <- which(is_row & !claimed)
  if (length(stray)) bad(stray[1], "a row of probabilities outside a probability block")
  nodes <- names(levels)
  if (!length(nodes)) abort("the BIF file declares no variables", kind = "data")

  parents <- stats::setNames(vector("list", length(nodes)), nodes)
  cpt <- parents
  for (b in blocks) {
    v <- b$child
    if (!v %in% nodes) abort(sprintf("probability table at line %d for unknown variable `%s`",
                                    b$line, v), kind = "data")
    if (!is.null(cpt[[v]])) abort(sprintf("a second probability table for `%s` at line %d",
                                         v, b$line), kind = "data")
    unknown <- setdiff(b$parents, nodes)
    if (length(unknown)) abort(sprintf("probability table of `%s` at line %d names unknown parents: %s",
                                      v, b$line, paste(unknown, collapse = ", ")), kind = "data")
    if (v %in% b$parents || anyDuplicated(b$parents))
      abort(sprintf("probability table of `%s` at line %d repeats a variable", v, b$line), kind = "data")
    dims <- c(length(levels[[v]]), vapply(levels[b$parents], length, 1L))
    dn <- c(list(levels[[v]]), levels[b$parents])
    names(dn) <- c(v, b$parents)
    size <- prod(dims)
    if (!is.null(b$table)) {
      if (length(b$row_lines)) abort(sprintf("probability table of `%s` mixes a table and rows", v), kind = "data")
      if (length(b$table) != size)
        abort(sprintf("the probability table of `%s` has %d values, not %d", v, length(b$table), size), kind = "data")
      p <- b$table
    } else {
      p <- rep(NA_real_, size)
      stride <- cumprod(c(1, dims[-1]))[seq_along(b$parents)]
      lines <- b$row_lines
      labels <- strsplit(row_labels[lines], ",", fixed = TRUE)
      values <- strsplit(row_values[lines], ",", fixed = TRUE)
      wrong <- lengths(labels) != length(b$parents)
      if (any(wrong)) {
        at <- lines[which(wrong)[1]]
        abort(sprintf("the row at line %d of `%s` names %d parent levels, not %d", at, v,
                     lengths(labels)[which(wrong)[1]], length(b$parents)), kind = "data")
      }
      wrong <- lengths(values) != dims[1]
      if (any(wrong)) {
        at <- lines[which(wrong)[1]]
        abort(sprintf("the row at line %d of `%s` has %d values, not %d", at, v,
                     lengths(values)[which(wrong)[1]], dims[1]), kind = "data")
      }
      numbers <- suppressWarnings(as.numeric(unlist(values)))
      if (anyNA(numbers) || any(numbers < 0)) {
        at <- lines[ceiling(which(is.na(numbers) | numbers < 0)[1] / dims[1])]
        bad(at, "expected non-negative probabilities")
      }
      labels <- matrix(unlist(labels), ncol = length(b$parents), byrow = TRUE)
      idx <- vapply(seq_along(b$parents), function(k) match(labels[, k], levels[[b$parents[k]]]),
                    integer(length(lines)))
      idx <- matrix(idx, nrow = length(lines))
      if (anyNA(idx)) abort(sprintf("the row at line %d of `%s` names an unknown level",
                                   lines[which(rowSums(is.na(idx)) > 0)[1]], v), kind = "data")
      column <- as.vector((idx - 1) %*% stride)
      if (anyDuplicated(column))
        abort(sprintf("the row at line %d of `%s` repeats a configuration",
                     lines[anyDuplicated(column)], v), kind = "data")
      p[rep(column * dims[1], each = dims[1]) + seq_len(dims[1])] <- numbers
      if (anyNA(p)) abort(sprintf("the probability table of `%s` lacks %d of its %d configurations",
                                 v, sum(is.na(p)) / dims[1], size / dims[1]), kind = "data")
    }
    sums <- colSums(matrix(p, dims[1]))
    if (any(abs(sums - 1) > 1e-6))
      abort(sprintf("the probabilities of `%s` do not sum to 1 (a configuration sums to %s)", v,
                   format(sums[which.max(abs(sums - 1))], digits = 8)), kind = "data")
    cpt[[v]] <- array(p, dims, dn)
    parents[[v]] <- b$parents
  }
  missing <- nodes[vapply(cpt, is.null, TRUE)]
  if (length(missing)) abort("no probability table for: ", paste(missing, collapse = ", "), kind = "data")
  net <- new_network(nodes, levels, parents, cpt)
  if (!is_dag(adjacency(net))) abort("the network has a cycle", kind = "data")
  net
}

#' @rdname read_bif
#' @export
write_bif <- function(network, file) {
  check_network(network)
  con <- if (grepl("\\.gz$", file)) gzfile(file, "w") else file(file, "w")
  on.exit(close(con))
  num <- function(p) {
    s <- format(p, digits = 15, trim = TRUE, scientific = FALSE, drop0trailing = TRUE)
    exact <- as.numeric(s) == p
    s[!exact] <- sprintf("%.17g", p[!exact])
    paste(s, collapse = ", ")
  }
  out <- c("network unknown {", "}")
  for (v in network$nodes) {
    lv <- network$levels[[v]]
    out <- c(out, sprintf("variable %s {", v),
             sprintf("  type discrete [ %d ] { %s };", length(lv), paste(lv, collapse = ", ")), "}")
  }
  for (v in network$nodes) {
    pa <- network$parents[[v]]
    p <- network$cpt[[v]]
    r <- length(network$levels[[v]])
    if (!length(pa)) {
      out <- c(out, sprintf("probability ( %s ) {", v), sprintf("  table %s;", num(as.vector(p))), "}")
      next
    }
    grid <- expand.grid(network$levels[pa], KEEP.OUT.ATTRS = FALSE, stringsAsFactors = FALSE)
    m <- matrix(as.vector(p), r)
    rows <- vapply(seq_len(nrow(grid)), function(g)
      sprintf("  (%s) %s;", paste(unlist(grid[g, ]), collapse = ", "), num(m[, g])), "")
    out <- c(out, sprintf("probability ( %s | %s ) {", v, paste(pa, collapse = ", ")), rows, "}")
  }
  writeLines(out, con)
  invisible(file)
}

#' Draw records from a network
#'
#' Forward sampling, in compiled code: each record draws the nodes in a
#' topological order, each from its probability table given the levels
#' drawn for its parents. The draws come from a compiled generator
#' (xoshiro256**) seeded by two draws from R's random number stream, so
#' \code{set.seed()} reproduces a sample. Records are drawn in blocks of
#' 4096, each from its own stream, shared among \code{threads} threads;
#' the sample is the same for any number of threads.
#'
#' @param network A network, as \code{\link{read_bif}} or
#'   \code{\link{fit_network}} return; a Gaussian or conditional Gaussian
#'   network is sampled in R, node by node from its tables and regressions,
#'   on the session's stream.
#' @param n Number of records.
#' @param seed A seed for the random numbers, or \code{NULL} to use the
#'   session's stream. With a seed, the session's random number state is
#'   left as it was.
#' @param threads Threads to draw on, as for \code{\link{hill_climb}}:
#'   \code{NULL} (default) takes \code{getOption("tarnwick.threads", 1)}.
#' @return A data frame of \code{n} rows, one factor per node (in the
#'   network's order) with the node's levels.
#' @examples
#' alarm <- read_bif(system.file("extdata", "alarm.bif.gz", package = "Tarnwick"))
#' head(sample_network(alarm, 5, seed = 1)[, 1:6])
#' @export
sample_network <- function(network, n, seed = NULL, threads = NULL) {
  if (!inherits(network, "tarnwick_mixed")) check_network(network, gaussian = TRUE)
  threads <- thread_count(threads)
  if (!is.numeric(n) || length(n) != 1 || is.na(n) || n < 0 || n != round(n) || !is.finite(n))
    abort("`n` must be a whole number of records, 0 or more")
  if (inherits(network, "tarnwick_gaussian")) return(with_seed(seed, sample_gaussian(network, n)))
  if (inherits(network, "tarnwick_mixed")) return(with_seed(seed, sample_mixed(network, n)))
  with_seed(seed, {
    nodes <- network$nodes
    order <- topological_order(adjacency(network))
    parents <- lapply(nodes, function(v) match(network$parents[[v]], nodes) - 1L)
    levels <- vapply(network$levels, length, 1L)
    tables <- lapply(nodes, function(v) as.double(network$cpt[[v]]))
    # The compiled stream is seeded from R's, so set.seed() governs it.
    stream <- floor(stats::runif(1) * 2^31) * 2^21 + floor(stats::runif(1) * 2^21)
    codes <- native("tarnwick_sample", order - 1L, parents, unname(levels), tables, as.double(n),
                   stream, unname(network$levels), as.integer(threads))
    names(codes) <- nodes
    attr(codes, "row.names") <- .set_row_names(as.integer(n))
    class(codes) <- "data.frame"
    codes
  })
}

# Records of a Gaussian network, node by node in a topological order.
sample_gaussian <- function(network, n) {
  nodes <- network$nodes
  out <- vector("list", length(nodes))
  names(out) <- nodes
  for (j in topological_order(adjacency(network))) {
    v <- nodes[j]
    b <- network$coefficients[[v]]
    pa <- network$parents[[v]]
    mean <- rep(b[[1]], n)
    for (k in seq_along(pa)) mean <- mean + b[[k + 1]] * out[[pa[k]]]
    out[[v]] <- mean + network$sd[[v]] * stats::rnorm(n)
  }
  as.data.frame(out)
}
