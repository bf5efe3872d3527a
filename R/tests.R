#' Conditional independence tests
#'
#' Tests whether \code{x} and \code{y} are independent given the variables
#' \code{z}. On factors: \code{"mi"}, the likelihood-ratio statistic
#' \eqn{G^2 = 2 \sum n_{xyz} \log(n_{xyz} n_z / (n_{xz} n_{yz}))}{G^2 = 2 sum n_xyz log(n_xyz n_z / (n_xz n_yz))}
#' (twice the records times the conditional mutual information, with
#' \eqn{0 \log 0 = 0}{0 log 0 = 0}), or \code{"x2"}, Pearson's statistic
#' over the cells whose expected count is positive; both are referred to
#' the chi-square distribution with \eqn{(r_x - 1)(r_y - 1) \prod r_z}{(r_x - 1)(r_y - 1) prod r_z}
#' degrees of freedom, counting levels that never occur. On numeric
#' columns, from the partial correlation \eqn{\rho}{r} of \code{x} and
#' \code{y} given \code{z}: \code{"cor"} (whose statistic is reported as
#' \eqn{\rho}{r} itself), Student's t
#' \eqn{\rho \sqrt{(N - 2 - |z|) / (1 - \rho^2)}}{r sqrt((N - 2 - |z|) / (1 - r^2))}
#' on \eqn{N - 2 - |z|} degrees of freedom (two-sided); \code{"zf"},
#' Fisher's z, \eqn{\mathrm{atanh}(\rho) \sqrt{N - |z| - 3}}{atanh(r) sqrt(N - |z| - 3)}
#' against the standard normal (two-sided); \code{"mi-g"}, the Gaussian
#' likelihood ratio \eqn{-N \log(1 - \rho^2)}{-N log(1 - r^2)} against the
#' chi-square on one degree of freedom. A conditioning variable that is a
#' linear function of those before it is left out of the partial
#' correlation.
#'
#' On factors and numeric columns together, \code{"mi-cg"}: the
#' likelihood ratio of conditional Gaussian models, where each numeric
#' variable is, in each configuration of the factors it is compared on, a
#' linear regression on the numeric conditioning columns (in the order of
#' \code{z}) with the unbiased residual variance. With \eqn{q}{q} the
#' configurations of the factors of \code{z} and \eqn{k}{k} its numeric
#' columns: for numeric \code{x} and \code{y}, the gain of \code{y}'s
#' regression from adding \code{x}, on \eqn{q}{q} degrees of freedom; for
#' a factor \code{x} of \eqn{r}{r} levels and a numeric \code{y}, the gain
#' from fitting \code{y} in each level of \code{x}, on
#' \eqn{(r - 1) q (k + 2)}{(r - 1) q (k + 2)}; for two factors,
#' \eqn{G^2}{G^2} given the factors of \code{z} plus the part of the
#' numeric columns' likelihood that \code{x} and \code{y} share (the
#' statistic is the same with \code{x} and \code{y} swapped), on
#' \eqn{(r_x - 1)(r_y - 1) q (1 + k (k + 3) / 2)}{(r_x - 1)(r_y - 1) q (1 + k (k + 3) / 2)}.
#' The first two equal the bnlearn package's \code{"mi-cg"}. Records in a
#' configuration too small to estimate a variance leave the test; a
#' configuration where only the larger model fits exactly makes the
#' statistic infinite. On data of one kind it is \eqn{G^2}{G^2} or the
#' Gaussian case above.
#'
#' On ordered factors, \code{"jt"}: the Jonckheere-Terpstra test. In each
#' configuration of \code{z}, the records of each pair of levels of
#' \code{x} are compared by the order of \code{y} (ties a half); the sum
#' over the configurations, less its mean under independence and divided
#' by the square root of its tie-corrected variance, is referred to the
#' standard normal (two-sided; \code{df} is \code{NA}). It equals the
#' bnlearn package's \code{"jt"}.
#'
#' Permutation tests: \code{"mc-mi"}, \code{"mc-x2"} and \code{"mc-cor"}
#' refer the statistic of \code{"mi"}, \code{"x2"} or \code{"cor"} to its
#' values over \code{B} permutations of \code{x} within each configuration
#' of \code{z} (factors), or of the residuals of \code{x} on \code{z}
#' (numbers); the p-value is the share of permuted statistics at least the
#' observed one (in size, for the correlation), and \code{df} reports the
#' permutations made. The sequential forms \code{"smc-mi"},
#' \code{"smc-x2"} and \code{"smc-cor"} stop once more than
#' \code{0.05 B} permuted statistics reached it (in a learner, its
#' \code{alpha} times \code{B}): the test can then no longer reject.
#'
#' @param x,y Names of two columns of \code{data}.
#' @param z Names of the conditioning columns (none by default).
#' @param data A data frame of factors, of numeric columns, or of both.
#' @param test \code{"mi"} (default on factors), \code{"x2"},
#'   \code{"mc-mi"}, \code{"smc-mi"}, \code{"mc-x2"}, \code{"smc-x2"},
#'   \code{"jt"} (ordered factors);
#'   \code{"cor"} (default on numeric data), \code{"zf"}, \code{"mi-g"},
#'   \code{"mc-cor"}, \code{"smc-cor"}; or \code{"mi-cg"} (default, and
#'   the only test, on both kinds together).
#' @param B The permutations of a permutation test (default 5000).
#' @param seed The seed of a permutation test's permutations: a whole
#'   number, or \code{NULL} (default) for one drawn from R's stream, so
#'   that \code{set.seed()} governs it. Each test's permutations come from
#'   this seed and the variables tested, so a learner's results are the
#'   same for any number of threads.
#' @param missing \code{"error"} (default) refuses missing values;
#'   \code{"available"} tests on the records complete on \code{x},
#'   \code{y} and \code{z}.
#' @return A \code{tarnwick_test}: a list with \code{statistic}, \code{df}
#'   (\eqn{N - |z| - 3} for \code{"zf"}, whose reference is the normal),
#'   \code{p_value}, \code{test}, \code{x}, \code{y}
#'   and \code{z}. It prints one line.
#' @examples
#' d <- asia_sample(5000, seed = 1)
#' ci_test("smoke", "dysp", data = d)
#' ci_test("smoke", "dysp", c("lung", "bronc"), data = d)
#' ci_test("smoke", "dysp", c("lung", "bronc"), data = d, test = "x2")$p_value
#' @export
ci_test <- function(x, y, z = character(), data, test = NULL,
                    missing = c("error", "available"), B = NULL, seed = NULL) {
  available <- check_choice(missing) == "available"
  if (!is.character(x) || length(x) != 1 || is.na(x) || !is.character(y) || length(y) != 1 ||
      is.na(y))
    abort("`x` and `y` must each name one column of `data`")
  if (!is.character(z) || anyNA(z)) abort("`z` must be a character vector of column names")
  if (!is.data.frame(data)) abort("`data` must be a data frame of factors or of numeric columns")
  # A permutation test draws the same permutations for x, y as for y, x.
  asked <- c(x, y)
  if (!is.null(test) && is.character(test) && length(test) == 1 && grepl("^s?mc-", test) &&
      isTRUE(y < x)) {
    swap <- x
    x <- y
    y <- swap
  }
  vars <- c(x, y, z)
  unknown <- setdiff(vars, names(data))
  if (length(unknown)) abort("not columns of `data`: ", paste(unknown, collapse = ", "))
  if (anyDuplicated(vars)) abort("`x`, `y` and `z` must name different columns")
  prepared <- order_used(test, learning_data(data[vars], missing = !available, choices = TRUE,
                                             mixed = TRUE, na_ok = available))
  test <- check_test(test, prepared$kind)
  if (test == "jt") check_ordered(prepared$data, c(x, y))
  r <- native("tarnwick_ci_test", test_columns(prepared), level_counts(prepared$data), test,
             0L, 1L, seq_along(z) + 1L, available, permutation_args(test, B, seed))
  new_test(r[1], if (is.nan(r[2])) NA_real_ else r[2], r[3], test, asked[1], asked[2], z)
}


# The test a constraint learner or ci_test() runs on data of `kind`,
# checked: NULL gives the kind's default.
check_test <- function(test, kind) {
  discrete <- c("mi", "x2", "mc-mi", "smc-mi", "mc-x2", "smc-x2", "jt")
  gaussian <- c("cor", "zf", "mi-g", "mc-cor", "smc-cor")
  if (is.null(test)) return(switch(kind, numeric = "cor", mixed = "mi-cg", "mi"))
  if (!is.character(test) || length(test) != 1 || !test %in% c(discrete, gaussian, "mi-cg"))
    abort("`test` must be one of ", paste0("\"", c(discrete, gaussian, "mi-cg"), "\"", collapse = ", "))
  if (kind == "mixed" && test != "mi-cg")
    abort("test \"", test, "\" is for ", if (test %in% discrete) "factors" else "numeric data",
          "; on factors and numeric columns together use \"mi-cg\"", kind = "unsupported")
  if (kind == "numeric" && test %in% discrete)
    abort("test \"", test, "\" is for factors; on numeric data use \"cor\", \"zf\" or \"mi-g\"", kind = "unsupported")
  if (kind == "factor" && test %in% gaussian)
    abort("test \"", test, "\" is for numeric data; on factors use \"mi\" or \"x2\"", kind = "unsupported")
  test
}

# `expr`, without the message that ordered factors lose their order when
# `test` is "jt", which uses it.
order_used <- function(test, expr) {
  if (!identical(test, "jt")) return(expr)
  withCallingHandlers(expr, message = function(m) {
    if (startsWith(conditionMessage(m), "ordered factors")) invokeRestart("muffleMessage")
  })
}

# The ordinal test "jt" compares the order of the levels of `vars`, which
# must be ordered factors.
check_ordered <- function(data, vars) {
  plain <- vars[!vapply(data[vars], is.ordered, TRUE)]
  if (length(plain))
    abort("test \"jt\" compares ordered levels; not ordered factors: ", paste(plain, collapse = ", "),
          " (make them with factor(..., ordered = TRUE))", kind = "data")
}

# The permutations of a permutation test, checked: list(B, seed), the seed
# drawn from R's stream when not given (so that set.seed() governs it);
# NULL for the other tests.
permutation_args <- function(test, B, seed) {
  if (!grepl("^s?mc-", test)) return(NULL)
  B <- if (is.null(B)) 5000 else check_number(B, "B", "a whole number, 1 or more", lowest = 1,
                                              highest = 1e9, whole = TRUE)
  seed <- if (is.null(seed)) floor(stats::runif(1) * 2^31) else
    check_number(seed, "seed", "a whole number, 0 or more", lowest = 0, highest = 2^52, whole = TRUE)
  list(B = as.double(B), seed = as.double(seed))
}

# The columns the compiled tests read: the factors as they are, numeric
# columns as doubles.
test_columns <- function(prepared) {
  switch(prepared$kind, numeric = numeric_columns(prepared$data),
         mixed = mixed_columns(prepared$data), prepared$data)
}
