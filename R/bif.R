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
  rounded <- character(0)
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
    # Files round their probabilities: a sum that rounding explains is
    # scaled to 1, with a warning; a larger gap is a fault of the file.
    off <- abs(sums - 1)
    if (any(off > 1e-2))
      abort(sprintf("the probabilities of `%s` do not sum to 1 (a configuration sums to %s)", v,
                   format(sums[which.max(off)], digits = 8)), kind = "data")
    if (any(off > 1e-6)) {
      rounded <- c(rounded, v)
      p <- p / rep(sums, each = dims[1])
    }
    cpt[[v]] <- array(p, dims, dn)
    parents[[v]] <- b$parents
  }
  if (length(rounded))
    warn("the probabilities of ", paste0("`", rounded, "`", collapse = ", "),
         " did not sum to 1 within 1e-6 and were scaled to 1")
  missing <- nodes[vapply(cpt, is.null, TRUE)]
  if (length(missing)) abort("no probability table for: ", paste(missing, collapse = ", "), kind = "data")
  net <- new_network(nodes, levels, parents, cpt)
  if (!is_dag(adjacency(net))) abort("the network has a cycle", kind = "data")
  net
}

#' @rdname read_bif
#' @export
write_bif <- function(network, file) {
  network <- check_model(network, "discrete",
                         what = "write_bif() writes discrete networks only (BIF holds probability tables)")
  check_string(file, "file", "one file name")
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

