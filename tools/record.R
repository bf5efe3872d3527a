# Usage: Rscript tools/record.R OUT.rds
# Records the results of a fixed set of searches, tests, fits, queries and
# predictions with the installed package, so that two builds can be
# compared after a refactoring: Rscript -e 'all.equal(readRDS(a), readRDS(b))'.
# Only values are kept (structures, scores, steps, statistics, tables),
# never classes or argument names, so that a renamed interface compares:
#   Rscript tools/record.R before.rds   (with the earlier build on R_LIBS)
#   Rscript tools/record.R after.rds
#   Rscript tools/record.R --compare before.rds after.rds
args <- commandArgs(TRUE)
if (args[1] == "--compare") {
  a <- readRDS(args[2])
  b <- readRDS(args[3])
  differ <- names(a)[!vapply(names(a), function(k) identical(a[[k]], b[[k]]), TRUE)]
  for (k in differ) {
    cat(k, ":\n")
    print(all.equal(a[[k]], b[[k]], tolerance = 0))
  }
  cat(if (length(differ)) "differ: " else "identical: ", length(differ), " of ", length(a),
      " cases differ\n", sep = "")
  quit(status = length(differ) > 0)
}
suppressPackageStartupMessages(library(Tarnwick))
out <- args[1]
net <- function(name) read_bif(system.file("extdata", paste0(name, ".bif.gz"), package = "Tarnwick"))
ns <- asNamespace("Tarnwick")
call_new <- function(f, ...) do.call(f, list(...))
score_of <- function(structure, data, ...) {
  f <- Tarnwick::network_score
  if (names(formals(f))[1] == "structure") f(structure, data, ...) else f(data, structure, ...)
}
predict_of <- function(model, newdata, target, prob = FALSE, ...) {
  if ("target" %in% names(formals(getS3method("predict", class(model)[1]))))
    predict(model, newdata, target = target, type = if (prob) "prob" else "class", ...)
  else predict(model, newdata, node = target, prob = prob, ...)
}
keep <- function(x) {
  if (inherits(x, c("tarnwick_fit", "tarnwick_cpdag")))
    return(list(a = adjacency(x), score = x$score, steps = x$steps, computed = x$computed))
  if (inherits(x, "tarnwick_skeleton")) return(adjacency(x))
  if (inherits(x, "tarnwick_test")) return(unclass(x)[c("statistic", "p_value", "df")])
  if (is.data.frame(x)) return(data.frame(lapply(x, identity), stringsAsFactors = FALSE))
  x
}
set.seed(1)
alarm <- net("alarm")
child <- net("child")
d <- sample_network(alarm, 5000, seed = 1)
dc <- sample_network(child, 3000, seed = 2)
g <- local({
  set.seed(3)
  a <- rnorm(800); b <- a + rnorm(800); c <- b - a + rnorm(800); e <- rnorm(800) + c
  data.frame(a, b, c, e, f = rnorm(800))
})
m <- local({
  set.seed(4)
  s <- factor(sample(c("x", "y"), 600, TRUE)); t <- factor(ifelse(runif(600) < 0.3, "u", "v"))
  data.frame(s, t, y = rnorm(600) + (s == "x"), z = rnorm(600))
})
holes <- d[1:2000, 1:12]
for (v in names(holes)) holes[[v]][runif(2000) < 0.1] <- NA
res <- list()
res$hc_bic <- keep(hill_climb(d))
res$hc_bde <- keep(hill_climb(d, score = "bde", iss = 10))
res$tabu <- keep(tabu_search(dc, threads = 2))
res$restarts <- keep(hill_climb(dc, restarts = 3, max_parents = 2))
res$hc_gauss <- keep(hill_climb(g))
res$hc_mixed <- keep(hill_climb(m))
res$pc <- keep(pc_stable(d, alpha = 0.05))
res$mmpc <- keep(mmpc(d))
res$mmhc <- keep(mmhc(d))
res$pc_g <- keep(pc_stable(g))
res$ci <- keep(ci_test("HR", "CO", c("HRBP", "ERRLOWOUTPUT"), data = d))
res$ci_g <- keep(ci_test("a", "c", "b", data = g, test = "zf"))
res$hc_avail <- keep(hill_climb(holes, missing = "available"))
res$hc_em <- keep(hill_climb(holes, missing = "em"))
em_of <- function(x) list(keep(x), x$em$scores, x$em$iterations, x$em$imputed)
res$pc_em <- em_of(pc_stable(holes, missing = "em"))
res$mmhc_em <- em_of(mmhc(holes, missing = "em"))
res$hc_em_white <- em_of(hill_climb(holes, missing = "em", whitelist = data.frame("LVFAILURE", "HISTORY")))
gh <- g
gh$a[1:60] <- NA
gh$c[100:150] <- NA
res$hc_em_g <- em_of(hill_climb(gh, missing = "em"))
s_em <- structural_em(holes, impute = "parents", max_iter = 3)
res$sem <- list(keep(s_em$fit), s_em$scores, s_em$network$cpt, s_em$imputed)
res$fit_em <- fit_network(hill_climb(d[1:12]), holes, method = "bayes", missing = "em")$cpt
res$fit_avail <- fit_network(hill_climb(d[1:12]), holes, missing = "available")$cpt
res$fit_avail_g <- unclass(fit_network(hill_climb(g), gh, missing = "available"))[c("coefficients", "sd")]
res$score_em <- try(score_of(adjacency(hill_climb(d[1:12])), holes, missing = "em"), silent = TRUE)
res$score_avail <- score_of(adjacency(hill_climb(d[1:12])), holes, missing = "available")
res$score <- score_of(adjacency(alarm), d)
res$score_bde <- score_of(adjacency(alarm), d, score = "bde", iss = 5)
res$score_g <- score_of(adjacency(hill_climb(g)), g)
fit <- fit_network(hill_climb(d), d, method = "bayes")
res$tables <- fit$cpt
res$gfit <- unclass(fit_network(hill_climb(g), g))[c("coefficients", "sd")]
res$mfit <- unclass(fit_network(hill_climb(m), m))[c("cpt", "coefficients", "sd")]
res$loglik <- as.numeric(logLik(fit, d[1:500, ]))
res$query <- query(fit, "HYPOVOLEMIA", list(CVP = "LOW", BP = "LOW"))
res$query_lw <- query(fit, "HYPOVOLEMIA", list(CVP = "LOW"), method = "lw", n = 2e4, seed = 1)
res$predict <- predict_of(fit, d[1:50, ], "HYPOVOLEMIA")
res$predict_prob <- local({
  p <- predict_of(fit, d[1:20, ], "HYPOVOLEMIA", prob = TRUE)
  if (is.matrix(p)) p else attr(p, "prob")
})
res$predict_parents <- predict_of(fit, d[1:50, ], "HYPOVOLEMIA", method = "parents")
res$sample <- sample_network(alarm, 300, seed = 9)
full <- d[1:200, ]
for (v in names(full)[1:12]) full[[v]][runif(200) < 0.1] <- NA
res$impute <- impute(fit, full)
res$cv <- cross_validate(dc, k = 3)$mean
res$boot <- keep(boot_strength(dc[1:1000, ], R = 4))
res$cpdag <- cpdag(adjacency(alarm))
res$shd <- shd(hill_climb(d), alarm)
saveRDS(res, out)
