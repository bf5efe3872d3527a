# The data a learner reads: a data frame of factors (character and logical
# columns taken as factors) or of numeric columns, without missing values.

numeric_columns <- function(data) lapply(data, as.double)

# Per column of a data frame: its level count if a factor, -1 if a plain
# numeric vector, -2 for anything else (left to R's own tests). Read in C:
# R's calls per column cost more than a small search on wide data.
column_levels <- function(data) native("tarnwick_column_levels", data)

# Missing values in each column (NA or NaN), counted in C without the
# column-sized vectors is.na() would allocate.
missing_counts <- function(data) native("tarnwick_missing_counts", data)

# The level counts of factor columns, as integers (0 for other columns).
level_counts <- function(data) pmax(column_levels(data), 0L)

# list(data, kind): the data frame with its character and logical columns
# made factors (levels as factor() makes them, said in a message), and
# "factor" or "numeric", after checking it. `missing = FALSE` leaves the
# check for missing values to a compiled pass that reads the data anyway;
# `choices = TRUE` names, in its error, the other ways of treating them
# (for functions that take `missing`). `mixed = TRUE` accepts factors and
# numeric columns together, as kind "mixed" (conditional Gaussian networks).
# `na_ok = TRUE` accepts missing values in any column (learning from
# incomplete data), refusing only columns with no observed value.
# `evaluating = TRUE` is for records a fitted network is evaluated on:
# their numeric columns may be constant and few. `judge = FALSE` leaves
# out suspect_columns() (for fitting a structure the user chose).
learning_data <- function(data, missing = TRUE, choices = FALSE, mixed = FALSE, na_ok = FALSE,
                          evaluating = FALSE, judge = !evaluating) {
  if (!is.data.frame(data)) abort("`data` must be a data frame of factors or of numeric columns", kind = "data")
  if (ncol(data) < 2) abort("`data` must have at least two columns, not ", ncol(data), kind = "data")
  if (nrow(data) < 1) abort("`data` has no rows", kind = "data")
  if (anyDuplicated(names(data)) || any(!nzchar(names(data))) || anyNA(names(data)))
    abort("the columns of `data` need distinct, non-empty names", kind = "data")
  lev <- column_levels(data)
  other <- which(lev == -2)
  if (length(other)) {
    text <- other[vapply(data[other], function(x) is.character(x) || is.logical(x), TRUE)]
    if (length(text)) {
      message("taking ", if (length(text) > 1) "columns " else "column ",
              paste(names(data)[text], collapse = ", "), " as factors")
      data[text] <- lapply(data[text], factor)
      lev <- column_levels(data)
    }
  }
  if (all(lev != -2)) {
    factors <- lev >= 0
    numbers <- lev == -1
  } else {
    factors <- vapply(data, is.factor, TRUE)
    numbers <- vapply(data, is.numeric, TRUE)  # FALSE for factors
    lev <- lengths(lapply(data, attr, "levels"))
  }
  if (any(factors) && any(numbers) && !mixed)
    abort("`data` mixes factors (", paste(names(data)[factors], collapse = ", "),
         ") and numeric columns (", paste(names(data)[numbers], collapse = ", "),
         "); conditional Gaussian networks over both kinds are learned by hill_climb(), ",
         "tabu_search(), ges(), pc_stable(), mmpc() and the hybrids, and fitted, scored and ",
         "sampled by fit_network(), network_score() and sample_network()", kind = "data")
  kind <- if (all(numbers)) "numeric" else if (any(factors) && any(numbers)) "mixed" else "factor"
  bad <- names(data)[!(factors | numbers)]
  if (length(bad))
    abort("every column of `data` must be a factor; not: ", paste(bad, collapse = ", "),
         " (convert them with factor() or as.numeric())", kind = "data")
  # A factor without levels has no value a network could take.
  bare <- names(data)[factors & lev == 0]
  if (length(bare))
    abort("`data` has factors with no levels (every value missing): ", paste(bare, collapse = ", "),
          kind = "data")
  counts <- if (missing || kind != "factor" || na_ok) missing_counts(data) else 0
  empty <- names(data)[counts == nrow(data)]
  if (na_ok && length(empty))
    abort("`data` has columns with no observed value: ", paste(empty, collapse = ", "), kind = "data")
  holes <- which(counts > 0)
  if (length(holes) && !na_ok)
    abort("`data` has missing values: ",
         paste0(names(data)[holes], " (", counts[holes], ")", collapse = ", "),
         if (choices) paste0("; use missing = \"em\" (expectation-maximisation) or ",
                             "missing = \"available\" (the records complete on each family ",
                             "or test)"), kind = "data")
  if (kind != "factor") {
    facts <- native("tarnwick_numeric_facts", .subset(data, numbers))
    if (any(bitwAnd(facts, 1L) != 0)) abort("`data` has infinite values", kind = "data")
    if (!evaluating) {
      flat <- names(data)[numbers][bitwAnd(facts, 2L) != 0]
      if (length(flat))
        abort("`data` has constant columns: ", paste(flat, collapse = ", "),
             " (a Gaussian network needs each numeric column to vary)", kind = "data")
      if (nrow(data) < 3) abort("a Gaussian network needs at least 3 rows", kind = "data")
    }
  }
  if (judge && !isTRUE(getOption("tarnwick.data_checked"))) suspect_columns(data, lev)
  if (kind != "numeric") {
    big <- names(data)[lev > 65536]
    if (length(big)) abort("factors of more than 65536 levels are not supported: ",
                          paste(big, collapse = ", "), kind = "data")
  }
  list(data = data, kind = kind)
}

# Columns that are rarely meant as variables of a network, said once per
# call of a learner (its inner calls set the option tarnwick.data_checked):
# identifiers (a factor with a distinct value in nearly every record, or
# whole numbers counting the records, as a row index read by read.csv())
# are refused unless options(tarnwick.keep_ids = TRUE); factors with very
# many levels for the records, levels no record has, ordered factors
# (whose order no score or test uses), and numeric columns of a few whole
# values (taken as Gaussian), get a message. `lev` as column_levels() gives it.
suspect_columns <- function(data, lev) {
  N <- nrow(data)
  if (N < 20) return(invisible())
  ids <- character()
  wide <- character()
  few <- character()
  # Only factors of many levels and numeric columns are looked at.
  for (j in which(lev == -1 | lev >= min(0.9 * N, max(50, N / 5)))) {
    x <- data[[j]]
    if (lev[j] >= 0) {
      used <- length(unique(x[!is.na(x)]))
      if (used >= 0.9 * sum(!is.na(x))) ids <- c(ids, names(data)[j]) else
        if (used > max(50, N / 5)) wide <- c(wide, sprintf("%s (%d levels)", names(data)[j], used))
      next
    }
    head <- x[seq_len(min(N, 20))]
    head <- head[!is.na(head)]
    if (!length(head) || any(head != round(head))) next
    seen <- x[!is.na(x)]
    if (any(seen != round(seen))) next
    distinct <- length(unique(seen))
    if (distinct == length(seen) && max(seen) - min(seen) + 1 == length(seen)) {
      ids <- c(ids, names(data)[j])
    } else if (distinct <= 5) {
      few <- c(few, sprintf("%s (%d values)", names(data)[j], distinct))
    }
  }
  if (length(ids) && !isTRUE(getOption("tarnwick.keep_ids")))
    abort("`data` has columns that look like identifiers (a distinct value in nearly every ",
          "record): ", paste(ids, collapse = ", "), "; drop them, or keep them with ",
          "options(tarnwick.keep_ids = TRUE)", kind = "data")
  if (length(wide))
    message("factors with many levels for ", N, " records (their tables will be sparse; ",
            "merge levels or drop them): ", paste(wide, collapse = ", "))
  factors <- which(native("tarnwick_unseen_levels", data, as.integer(pmax(lev, 0))))
  unseen <- vapply(factors, function(j) {
    counts <- tabulate(data[[j]], lev[j])
    if (all(counts > 0)) "" else
      sprintf("%s (%s)", names(data)[j], paste(levels(data[[j]])[counts == 0], collapse = ", "))
  }, "")
  unseen <- unseen[nzchar(unseen)]
  if (length(unseen))
    message("levels that no record has (they count in the scores' parameters; drop them with ",
            "droplevels()): ", paste(unseen, collapse = ", "))
  ordered <- names(data)[vapply(data, is.ordered, NA)]
  if (length(ordered))
    message("ordered factors are taken as unordered (only the test \"jt\" uses their order): ",
            paste(ordered, collapse = ", "))
  if (length(few))
    message("numeric columns of a few whole values are taken as Gaussian: ",
            paste(few, collapse = ", "), "; make them factors with factor() for discrete nodes")
  invisible()
}

# Runs `code` with the data checks of suspect_columns() already said.
data_checked <- function(code) {
  old <- options(tarnwick.data_checked = TRUE)
  on.exit(options(old))
  code
}

# 1-based codes of a column against a node's levels; NA where missing.
level_codes <- function(x, levels, v) {
  if (is.factor(x) && identical(levels(x), levels)) return(as.integer(x))
  x <- as.character(x)
  code <- match(x, levels)
  bad <- !is.na(x) & is.na(code)
  if (any(bad))
    abort("column `", v, "` of `newdata` has values the network lacks: ",
         paste(unique(x[bad]), collapse = ", "), kind = "data")
  code
}
