# Conditions and argument checks. Every error the package raises is a
# condition of class c("tarnwick_error_<kind>", "tarnwick_error", "error",
# "condition") whose call is the call the user made of an exported
# function (not the helper that noticed the fault), so that a traceback
# and `conditionCall()` point at the user's own line. The kinds:
#   argument     an argument of the wrong type, length or value;
#   data         data or a network that cannot be used as it is;
#   unsupported  a combination of options or inputs the package lacks;
#   cluster      a worker of a cluster failed (the message names it);
#   internal     a fault of the package itself.
# Errors of the compiled core reach R through native() and are raised
# again as kind "data" with the same text. The eight entry points keep
# their own conditions: their callers rely on the binding layer's classes.

error_kinds <- c("argument", "data", "unsupported", "cluster", "internal")

# Raises a package error from the pieces of its message.
abort <- function(..., kind = "argument", call = user_call()) {
  stopifnot(kind %in% error_kinds)
  message <- paste0(..., collapse = "")
  stop(structure(list(message = message, call = call),
                 class = c(paste0("tarnwick_error_", kind), "tarnwick_error", "error",
                           "condition")))
}

# Warnings in the same style, with the user's call.
warn <- function(..., call = user_call()) {
  warning(structure(list(message = paste0(..., collapse = ""), call = call),
                    class = c("tarnwick_warning", "warning", "condition")))
}

# The name a call gives its function (`f`, `pkg::f`), or none.
function_name <- function(x) {
  if (is.name(x)) return(as.character(x))
  if (is.call(x) && length(x) == 3 && is.name(x[[3]])) return(as.character(x[[3]]))
  character(0)
}

# The call of the outermost frame running a function of this package: the
# exported function (or S3 method) the user called. NULL from outside.
user_call <- function() {
  ns <- topenv(environment(user_call))
  frames <- sys.nframe() - 1L
  for (i in seq_len(frames)) {
    f <- sys.function(i)
    if (is.function(f) && !is.primitive(f) && identical(environment(f), ns)) {
      call <- sys.call(i)
      # Called through do.call() with the function itself: named again,
      # so that the message names what the user called.
      if (is.function(call[[1]])) {
        named <- Filter(function(n) identical(get(n, ns), f), ls(ns))
        if (length(named)) call[[1]] <- as.name(named[1])
      }
      # A method of another package's generic (predict, logLik, plot):
      # the user called the generic.
      if (i > 1) {
        outer <- sys.call(i - 1L)
        generic <- function_name(outer[[1]])
        method <- function_name(call[[1]])
        if (length(generic) && length(method) && startsWith(method, paste0(generic, ".")))
          return(outer)
      }
      return(call)
    }
  }
  NULL
}

# A compiled routine of the package, its errors raised again as package
# errors with the user's call. Only the compiled code's own failures
# (class "C++Error") are: interrupts, time limits and R's own errors pass
# untouched, so that no caller mistakes them for a refusal of the data.
native <- function(entry, ...) {
  tryCatch(.Call(entry, ..., PACKAGE = "Tarnwick"),
           "C++Error" = function(e) abort(conditionMessage(e), kind = "data"))
}

# --- typed checkers: each returns its (possibly normalised) value --------

# One number; `whole` for integers, `lowest`/`highest` inclusive bounds,
# `above` an exclusive lower bound, `infinite` to accept Inf.
check_number <- function(x, name, what, lowest = -Inf, highest = Inf, above = NULL,
                         whole = FALSE, infinite = FALSE) {
  ok <- is.numeric(x) && length(x) == 1 && !is.na(x) && (infinite || is.finite(x)) &&
    x >= lowest && x <= highest && (is.null(above) || x > above) &&
    (!whole || !is.finite(x) || x == round(x))
  if (!ok) abort("`", name, "` must be ", what)
  x
}

check_string <- function(x, name, what = "one string") {
  if (!is.character(x) || length(x) != 1 || is.na(x)) abort("`", name, "` must be ", what)
  x
}

check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1 || is.na(x)) abort("`", name, "` must be TRUE or FALSE")
  x
}

# match.arg() with the package's condition: `arg` as the caller's formal of
# that name defines its choices when `choices` is not given; the default
# (the whole vector) gives the first; unique partial matches are taken.
check_choice <- function(arg, choices, name = NULL) {
  if (is.null(name)) {
    expr <- substitute(arg)
    name <- if (is.symbol(expr)) as.character(expr) else deparse(expr)
  }
  if (missing(choices))
    choices <- eval(formals(sys.function(sys.parent()))[[name]], envir = parent.frame())
  if (is.null(arg) || identical(arg, choices)) return(choices[1L])
  i <- if (is.character(arg) && length(arg) == 1 && !is.na(arg)) pmatch(arg, choices) else NA
  if (is.na(i))
    abort("`", name, "` must be one of ", paste0("\"", choices, "\"", collapse = ", "))
  choices[i]
}

# Counts drive loops and vector sizes, so they stay within R's integers.
check_count <- function(x, name, lowest) {
  check_number(x, name, paste0("a whole number, ", lowest, " or more"), lowest = lowest,
               whole = TRUE)
  if (x > .Machine$integer.max)
    abort("`", name, "` must be at most ", .Machine$integer.max, ", not ", format(x))
  x
}

check_steps <- function(max_steps) {
  check_number(max_steps, "max_steps", "a number, 0 or more", lowest = 0, infinite = TRUE)
}

check_iss <- function(iss) check_number(iss, "iss", "a positive number", above = 0)
check_gamma <- function(gamma) check_number(gamma, "gamma", "a number, 0 or more", lowest = 0)

# The records of likelihood weighting: what the compiled sampler can count.
check_draws <- function(n) {
  check_number(n, "n", "a whole number of records from 1 to 2^52", lowest = 1, highest = 2^52,
               whole = TRUE)
}

check_seed <- function(seed) {
  if (!is.null(seed))
    check_number(seed, "seed", "one whole number or NULL", lowest = -.Machine$integer.max,
                 highest = .Machine$integer.max, whole = TRUE)
  seed
}

check_data <- function(x, name = "data") {
  if (!is.data.frame(x)) abort("`", name, "` must be a data frame", kind = "data")
  x
}

# Columns of `data` named by the network's nodes, or an error naming those
# it lacks.
check_columns <- function(data, nodes, name = "data") {
  check_data(data, name)
  absent <- setdiff(nodes, names(data))
  if (length(absent))
    abort("`", name, "` has no column for: ", paste(absent, collapse = ", "), kind = "data")
  data
}

# A square numeric or logical matrix without NA, as structures are given.
check_square <- function(x, name, n = NULL, over = "the columns of `data`") {
  ok <- is.matrix(x) && nrow(x) == ncol(x) && (is.numeric(x) || is.logical(x)) && !anyNA(x) &&
    (is.null(n) || nrow(x) == n)
  if (!ok) {
    if (is.null(n)) abort("`", name, "` must be a square adjacency matrix")
    abort("`", name, "` must be a ", n, " x ", n, " matrix over ", over)
  }
  x
}

# A warning that an argument or form of call is deprecated, naming what
# replaces it; the old form still works for one version.
deprecated <- function(old, new, call = user_call()) {
  warning(structure(list(message = paste0(old, " is deprecated; use ", new, " instead"),
                         call = call),
                    class = c("tarnwick_deprecated", "deprecatedWarning", "warning",
                              "condition")))
}
