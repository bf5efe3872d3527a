#' Read and write networks in the DSC, NET and XMLBIF formats
#'
#' Discrete networks in the other text formats that bnlearn, pgmpy and
#' their users share, beside \code{\link{read_bif}}: DSC (Netica's and
#' bnlearn's \code{write.dsc}), NET (Hugin's, bnlearn's \code{write.net})
#' and XMLBIF (JavaBayes, Weka and pgmpy). A file that does not parse is
#' refused with the line and the reason. Writers write what the readers
#' read back: the same nodes, levels, parents and tables.
#'
#' Table orders: in DSC each configuration of the parents is listed by its
#' 0-based level indices; in NET the nested \code{data} lists put the first
#' parent outermost and the node innermost; in XMLBIF the \code{TABLE}
#' lists the node's distribution for each configuration of the
#' \code{GIVEN} nodes, the last of them varying fastest.
#'
#' @param file A file name (\code{.gz} read and written compressed).
#' @param network A discrete network.
#' @return The readers: a \code{tarnwick_network}. The writers: \code{file},
#'   invisibly.
#' @examples
#' f <- tempfile(fileext = ".net")
#' write_net(asia_network(), f)
#' query(read_net(f), "lung", list(xray = "yes"))
#' @name formats
NULL

# Tokens of a text with their lines: words (names, numbers), quoted
# strings (quotes dropped) and single punctuation marks.
tokenize <- function(lines) {
  text <- paste(lines, collapse = "\n")
  pattern <- "\"[^\"]*\"|[A-Za-z0-9_.+\\-]+|[{}()\\[\\];:,=|<>/?!]"
  m <- gregexpr(pattern, text, perl = TRUE)[[1]]
  if (m[1] == -1) return(list(tokens = character(), lines = integer()))
  tokens <- regmatches(text, list(m))[[1]]
  newline <- gregexpr("\n", text, fixed = TRUE)[[1]]
  newline <- if (newline[1] == -1) integer() else as.integer(newline)
  line <- findInterval(as.integer(m), newline) + 1L
  quoted <- startsWith(tokens, "\"")
  list(tokens = ifelse(quoted, substr(tokens, 2, nchar(tokens) - 1), tokens), lines = line,
       quoted = quoted)
}

# A cursor over tokens, for the readers' small grammars.
token_reader <- function(lines, format) {
  t <- tokenize(lines)
  i <- 1L
  # `at`: the line the fault is on, if not the current token's.
  bad <- function(reason, at = NULL) {
    at <- at %||% if (i <= length(t$tokens)) t$lines[i] else length(lines)
    abort(sprintf("malformed %s at line %d: %s: %s", format, at, reason, trimws(lines[at])),
          kind = "data")
  }
  list(
    peek = function(k = 0) if (i + k <= length(t$tokens)) t$tokens[i + k] else NA_character_,
    take = function() {
      if (i > length(t$tokens)) bad("the file ends too soon")
      i <<- i + 1L
      t$tokens[i - 1L]
    },
    expect = function(what) {
      got <- if (i <= length(t$tokens)) t$tokens[i] else NA_character_
      if (!identical(got, what)) bad(sprintf("expected \"%s\"", what))
      i <<- i + 1L
    },
    done = function() i > length(t$tokens),
    line = function() if (i <= length(t$tokens)) t$lines[i] else length(lines),
    bad = bad)
}

read_text <- function(file) {
  check_string(file, "file", "one file name")
  if (!file.exists(file)) abort("no file ", file, kind = "data")
  con <- if (grepl("\\.gz$", file)) gzfile(file, "r") else file(file, "r")
  on.exit(close(con))
  readLines(con, warn = FALSE)
}

write_text <- function(lines, file) {
  check_string(file, "file", "one file name")
  con <- if (grepl("\\.gz$", file)) gzfile(file, "w") else file(file, "w")
  on.exit(close(con))
  writeLines(lines, con)
  invisible(file)
}

# Table p (node, then k parents) with its parents in the reverse order:
# NET and XMLBIF put the first parent outermost, the package innermost.
parents_reversed <- function(p, k) if (k > 1) aperm(p, c(1, rev(seq_len(k)) + 1)) else p

# Numbers written so that they read back exactly.
exact_numbers <- function(p) {
  # %.15g is what format() writes for most numbers, at a fraction of its
  # cost; numbers it would write in exponent form go through format().
  s <- sprintf("%.15g", p)
  e <- grepl("e", s, fixed = TRUE)
  if (any(e)) s[e] <- format(p[e], digits = 15, trim = TRUE, scientific = FALSE, drop0trailing = TRUE)
  exact <- as.numeric(s) == p
  s[!exact] <- sprintf("%.17g", p[!exact])
  s
}

# The network of the nodes, levels, parents and flat tables read (each
# table with the node fastest, then its parents in order), checked.
network_read <- function(levels, parents, flat, bad) {
  nodes <- names(levels)
  for (v in nodes) {
    if (is.null(flat[[v]])) bad(sprintf("no table for %s", v))
    unknown <- setdiff(parents[[v]], nodes)
    if (length(unknown)) bad(sprintf("%s has unknown parents: %s", v, paste(unknown, collapse = ", ")))
  }
  cpt <- lapply(stats::setNames(nodes, nodes), function(v) {
    dims <- lengths(levels[c(v, parents[[v]])])
    if (length(flat[[v]]) != prod(dims))
      bad(sprintf("the table of %s has %d entries, not %d", v, length(flat[[v]]), prod(dims)))
    dn <- c(list(levels[[v]]), levels[parents[[v]]])
    names(dn) <- c(v, parents[[v]])
    # Shaped as read_bif() and fit_network() shape tables.
    names(dims) <- c("", parents[[v]])
    array(flat[[v]], dims, dn)
  })
  new_network(nodes, levels, parents[nodes], cpt)
}

#' @rdname formats
#' @export
read_dsc <- function(file) {
  lines <- read_text(file)
  r <- token_reader(lines, "DSC")
  levels <- list()
  parents <- list()
  flat <- list()
  while (!r$done()) {
    word <- r$take()
    if (word == "belief") {
      r$expect("network")
      r$take()
    } else if (word == "node") {
      v <- r$take()
      r$expect("{")
      r$expect("type")
      r$expect(":")
      r$expect("discrete")
      r$expect("[")
      k <- suppressWarnings(as.integer(r$take()))
      if (is.na(k) || k < 1) r$bad("the number of levels must be a whole number")
      r$expect("]")
      r$expect("=")
      r$expect("{")
      lv <- character()
      repeat {
        lv <- c(lv, r$take())
        sep <- r$take()
        if (sep == "}") break
        if (sep != ",") r$bad("levels are separated by commas")
      }
      if (length(lv) != k) r$bad(sprintf("%s has %d levels, not %d", v, length(lv), k))
      r$expect(";")
      r$expect("}")
      levels[[v]] <- lv
    } else if (word == "probability") {
      r$expect("(")
      v <- r$take()
      if (is.null(levels[[v]])) r$bad(sprintf("%s is not a node declared before", v))
      pa <- character()
      if (r$peek() == "|") {
        r$take()
        repeat {
          pa <- c(pa, r$take())
          sep <- r$take()
          if (sep == ")") break
          if (sep != ",") r$bad("parents are separated by commas")
        }
      } else {
        r$expect(")")
      }
      for (u in pa) if (is.null(levels[[u]])) r$bad(sprintf("%s is not a node declared before", u))
      r$expect("{")
      dims <- lengths(levels[c(v, pa)])
      p <- array(NA_real_, dims)
      if (!length(pa)) {
        p[] <- numbers_until(r, ";")
        r$expect("}")
      } else {
        while (r$peek() != "}") {
          here <- r$line()
          r$expect("(")
          idx <- numbers_until(r, ")")
          r$expect(":")
          if (length(idx) != length(pa) || any(idx < 0 | idx >= dims[-1] | idx != round(idx)))
            r$bad("a configuration lists one 0-based level index per parent", here)
          values <- numbers_until(r, ";")
          if (length(values) != dims[1]) r$bad(sprintf("%s has %d levels", v, dims[1]), here)
          cell <- 1 + sum(idx * cumprod(c(1, dims[-1]))[seq_along(idx)])
          p[seq_len(dims[1]) + dims[1] * (cell - 1)] <- values
        }
        r$expect("}")
      }
      if (anyNA(p)) r$bad(sprintf("the table of %s lacks configurations", v))
      parents[[v]] <- pa
      flat[[v]] <- as.vector(p)
    } else {
      r$bad(sprintf("unexpected \"%s\"", word))
    }
  }
  network_read(levels, parents, flat, r$bad)
}

# Numbers up to the token `end` (taken), separated by commas or not.
numbers_until <- function(r, end) {
  out <- numeric()
  repeat {
    tok <- r$take()
    if (tok == end) return(out)
    if (tok == ",") next
    x <- suppressWarnings(as.numeric(tok))
    if (is.na(x)) r$bad(sprintf("expected a number, not \"%s\"", tok))
    out <- c(out, x)
  }
}

#' @rdname formats
#' @export
write_dsc <- function(network, file) {
  network <- check_model(network, "discrete", what = "write_dsc() writes discrete networks only")
  out <- "belief network \"unknown\""
  for (v in network$nodes) {
    lv <- network$levels[[v]]
    out <- c(out, sprintf("node %s {", v),
             sprintf("  type : discrete [ %d ] = { %s };", length(lv),
                     paste0("\"", lv, "\"", collapse = ", ")), "}")
  }
  for (v in network$nodes) {
    pa <- network$parents[[v]]
    p <- as.vector(network$cpt[[v]])
    r <- length(network$levels[[v]])
    if (!length(pa)) {
      out <- c(out, sprintf("probability ( %s ) {", v),
               sprintf("  %s;", paste(exact_numbers(p), collapse = ", ")), "}")
      next
    }
    grid <- expand.grid(lapply(network$levels[pa], function(l) seq_along(l) - 1L))
    m <- matrix(exact_numbers(p), r)
    # One line per parent configuration, all at once.
    configs <- do.call(paste, c(unname(as.list(grid)), sep = ", "))
    cells <- do.call(paste, c(lapply(seq_len(r), function(k) m[k, ]), sep = ", "))
    rows <- sprintf("  (%s) : %s;", configs, cells)
    out <- c(out, sprintf("probability ( %s | %s ) {", v, paste(pa, collapse = ", ")), rows, "}")
  }
  write_text(out, file)
}

#' @rdname formats
#' @export
read_net <- function(file) {
  # % starts a comment in Hugin's files.
  lines <- sub("%.*$", "", read_text(file))
  r <- token_reader(lines, "NET")
  levels <- list()
  parents <- list()
  flat <- list()
  # An attribute's value, skipped: up to its ";", parentheses nested.
  skip_value <- function() {
    depth <- 0
    repeat {
      tok <- r$take()
      if (tok == "(") depth <- depth + 1
      if (tok == ")") depth <- depth - 1
      if (tok == ";" && depth <= 0) return(invisible())
    }
  }
  while (!r$done()) {
    word <- r$take()
    if (word == "net") {
      r$expect("{")
      while (r$peek() != "}") {
        r$take()
        r$expect("=")
        skip_value()
      }
      r$expect("}")
    } else if (word %in% c("node", "discrete")) {
      if (word == "discrete") r$expect("node")
      v <- r$take()
      r$expect("{")
      while (r$peek() != "}") {
        key <- r$take()
        r$expect("=")
        if (key == "states") {
          r$expect("(")
          lv <- character()
          while (r$peek() != ")") lv <- c(lv, r$take())
          r$expect(")")
          r$expect(";")
          if (!length(lv)) r$bad(sprintf("%s has no states", v))
          levels[[v]] <- lv
        } else {
          skip_value()
        }
      }
      r$expect("}")
      if (is.null(levels[[v]])) r$bad(sprintf("%s has no states", v))
    } else if (word == "potential") {
      here <- r$line()
      r$expect("(")
      v <- r$take()
      pa <- character()
      if (r$peek() == "|") {
        r$take()
        while (r$peek() != ")") pa <- c(pa, r$take())
      }
      r$expect(")")
      for (u in c(v, pa)) if (is.null(levels[[u]])) r$bad(sprintf("%s is not a node declared before", u), here)
      r$expect("{")
      values <- NULL
      while (r$peek() != "}") {
        key <- r$take()
        r$expect("=")
        if (key == "data") {
          values <- numeric()
          depth <- 0
          repeat {
            tok <- r$take()
            if (tok == "(") {
              depth <- depth + 1
            } else if (tok == ")") {
              depth <- depth - 1
            } else if (tok == ";" && depth == 0) {
              break
            } else {
              x <- suppressWarnings(as.numeric(tok))
              if (is.na(x)) r$bad(sprintf("expected a number, not \"%s\"", tok))
              values <- c(values, x)
            }
          }
        } else {
          skip_value()
        }
      }
      r$expect("}")
      if (is.null(values)) r$bad(sprintf("the potential of %s has no data", v))
      dims <- lengths(levels[c(v, rev(pa))])
      if (length(values) != prod(dims))
        r$bad(sprintf("the table of %s has %d entries, not %d", v, length(values), prod(dims)), here)
      # The node innermost, the first parent outermost.
      p <- array(values, unname(dims))
      p <- parents_reversed(p, length(pa))
      parents[[v]] <- pa
      flat[[v]] <- as.vector(p)
    } else {
      r$bad(sprintf("unexpected \"%s\"", word))
    }
  }
  network_read(levels, parents, flat, r$bad)
}

#' @rdname formats
#' @export
write_net <- function(network, file) {
  network <- check_model(network, "discrete", what = "write_net() writes discrete networks only")
  out <- c("net", "{", "}")
  for (v in network$nodes) {
    out <- c(out, sprintf("node %s", v), "{",
             sprintf("  states = ( %s );", paste0("\"", network$levels[[v]], "\"", collapse = " ")), "}")
  }
  for (v in network$nodes) {
    pa <- network$parents[[v]]
    p <- network$cpt[[v]]
    # The first parent outermost: the array with the parents reversed.
    p <- parents_reversed(p, length(pa))
    r <- length(network$levels[[v]])
    cells <- matrix(exact_numbers(as.vector(p)), r)
    inner <- apply(cells, 2, function(x) paste0("( ", paste(x, collapse = " "), " )"))
    dims <- lengths(network$levels[rev(pa)])
    for (d in dims) {
      groups <- split(inner, rep(seq_len(length(inner) / d), each = d))
      inner <- vapply(groups, function(g) paste0("(", paste(g, collapse = " "), ")"), "")
    }
    data <- if (length(pa)) inner else inner
    head <- if (length(pa)) sprintf("potential ( %s | %s )", v, paste(pa, collapse = " ")) else
      sprintf("potential ( %s )", v)
    out <- c(out, head, "{", sprintf("  data = %s;", data), "}")
  }
  write_text(out, file)
}

#' @rdname formats
#' @export
read_xmlbif <- function(file) {
  lines <- read_text(file)
  text <- paste(lines, collapse = "\n")
  starts <- cumsum(nchar(lines) + 1) - nchar(lines)
  line_of <- function(pos) findInterval(pos, starts)
  bad <- function(pos, reason) {
    at <- max(1, line_of(pos))
    abort(sprintf("malformed XMLBIF at line %d: %s: %s", at, reason, trimws(lines[at])), kind = "data")
  }
  text <- gsub("(?s)<!--.*?-->", "", text, perl = TRUE)
  blocks <- function(tag, within = text) {
    m <- gregexpr(sprintf("(?s)<%s(\\s[^>]*)?>.*?</%s>", tag, tag), within, perl = TRUE, ignore.case = TRUE)[[1]]
    if (m[1] == -1) return(list(text = character(), at = integer()))
    list(text = regmatches(within, list(m))[[1]], at = as.integer(m))
  }
  inner <- function(tag, block) {
    m <- regmatches(block, gregexpr(sprintf("(?s)<%s>\\s*(.*?)\\s*</%s>", tag, tag), block, perl = TRUE,
                                    ignore.case = TRUE))[[1]]
    x <- trimws(gsub(sprintf("^<%s>|</%s>$", tag, tag), "", m, ignore.case = TRUE))
    x <- gsub("&lt;", "<", x, fixed = TRUE)
    x <- gsub("&gt;", ">", x, fixed = TRUE)
    gsub("&amp;", "&", x, fixed = TRUE)
  }
  vars <- blocks("VARIABLE")
  if (!length(vars$text)) bad(1, "no VARIABLE")
  levels <- list()
  for (k in seq_along(vars$text)) {
    name <- inner("NAME", vars$text[k])
    outcomes <- inner("OUTCOME", vars$text[k])
    if (length(name) != 1 || !nzchar(name)) bad(vars$at[k], "a VARIABLE needs one NAME")
    if (!length(outcomes)) bad(vars$at[k], sprintf("%s has no OUTCOME", name))
    levels[[name]] <- outcomes
  }
  defs <- blocks("DEFINITION")
  parents <- list()
  flat <- list()
  for (k in seq_along(defs$text)) {
    v <- inner("FOR", defs$text[k])
    if (length(v) != 1 || is.null(levels[[v]])) bad(defs$at[k], "a DEFINITION needs the FOR of a declared VARIABLE")
    pa <- inner("GIVEN", defs$text[k])
    for (u in pa) if (is.null(levels[[u]])) bad(defs$at[k], sprintf("%s is not a declared VARIABLE", u))
    table <- inner("TABLE", defs$text[k])
    values <- suppressWarnings(as.numeric(strsplit(trimws(paste(table, collapse = " ")), "\\s+")[[1]]))
    if (length(table) != 1 || anyNA(values)) bad(defs$at[k], sprintf("the TABLE of %s must hold numbers", v))
    dims <- lengths(levels[c(v, rev(pa))])
    if (length(values) != prod(dims))
      bad(defs$at[k], sprintf("the table of %s has %d entries, not %d", v, length(values), prod(dims)))
    p <- array(values, unname(dims))
    p <- parents_reversed(p, length(pa))
    parents[[v]] <- pa
    flat[[v]] <- as.vector(p)
  }
  network_read(levels, parents, flat, function(reason) bad(1, reason))
}

#' @rdname formats
#' @export
write_xmlbif <- function(network, file) {
  network <- check_model(network, "discrete", what = "write_xmlbif() writes discrete networks only")
  escape <- function(x) {
    x <- gsub("&", "&amp;", x, fixed = TRUE)
    x <- gsub("<", "&lt;", x, fixed = TRUE)
    gsub(">", "&gt;", x, fixed = TRUE)
  }
  out <- c("<?xml version=\"1.0\"?>", "<BIF VERSION=\"0.3\">", "<NETWORK>", "<NAME>unknown</NAME>")
  for (v in network$nodes) {
    out <- c(out, "<VARIABLE TYPE=\"nature\">", sprintf("  <NAME>%s</NAME>", escape(v)),
             sprintf("  <OUTCOME>%s</OUTCOME>", escape(network$levels[[v]])), "</VARIABLE>")
  }
  for (v in network$nodes) {
    pa <- network$parents[[v]]
    p <- network$cpt[[v]]
    p <- parents_reversed(p, length(pa))
    out <- c(out, "<DEFINITION>", sprintf("  <FOR>%s</FOR>", escape(v)),
             if (length(pa)) sprintf("  <GIVEN>%s</GIVEN>", escape(pa)),
             sprintf("  <TABLE>%s</TABLE>", paste(exact_numbers(as.vector(p)), collapse = " ")),
             "</DEFINITION>")
  }
  write_text(c(out, "</NETWORK>", "</BIF>"), file)
}
