# Markdown tables of the last benchmark runs (bench/results/*.csv): in full for
# bench/README.md, or with --short one condensed table per capability for
# the README.
#   Rscript bench/scripts/report.R [dir] [--short]
args <- commandArgs(TRUE)
short <- "--short" %in% args
args <- setdiff(args, "--short")
dir <- if (length(args)) args[1] else "bench/results"
md <- function(d, header) {
  cat("| ", paste(header, collapse = " | "), " |\n", sep = "")
  cat("|", paste(rep("---", length(header)), collapse = "|"), "|\n", sep = "")
  for (i in seq_len(nrow(d))) cat("| ", paste(unlist(d[i, ]), collapse = " | "), " |\n", sep = "")
  cat("\n")
}
f <- function(x, digits) ifelse(is.na(x), "-", formatC(x, format = "f", digits = digits))
# The constraint-based and hybrid learners against the peer's, the scale
# runs and the many-level networks (scripts/constraint.R, scale.R, levels.R).
# How a learner of constraint.csv is called.
call_of <- function(learner) {
  ifelse(learner == "hybrid_pc", "`hybrid(restrict = \"pc_stable\")`", paste0("`", learner, "`"))
}
# Every learner on the benchmark networks and random linear-Gaussian
# networks (scripts/quality.R): means over the seeds of each group. In
# short, each group's best learner of the package and of the peers.
who_of <- function(package, learner) {
  paste(c(tarnwick = "Tarnwick", bnlearn = "bnlearn", pcalg = "pcalg")[package],
        paste0("`", learner, "`"))
}
quality_summary <- function(q) {
  rows <- lapply(split(q, list(q$group, q$package, q$learner), drop = TRUE), function(x) {
    done <- !is.na(x$seconds)
    data.frame(group = x$group[1], package = x$package[1], learner = x$learner[1],
               runs = nrow(x), done = sum(done),
               seconds = if (any(done)) mean(x$seconds[done]) else NA,
               shd = if (all(done)) mean(x$shd) else NA,
               bic = if (all(done) && !anyNA(x$bic)) mean(x$bic) else NA,
               classes = sum(x$class %in% TRUE), stringsAsFactors = FALSE)
  })
  d <- do.call(rbind, rows)
  order <- c("alarm", "insurance", "hailfinder", "child", "hepar2", "andes",
             "gaussian 100", "gaussian 200", "gaussian 1000")
  d[order(match(d$group, order), match(d$package, c("tarnwick", "bnlearn", "pcalg")), d$shd), ]
}
quality_table <- function(dir, short = FALSE) {
  if (!file.exists(file.path(dir, "quality.csv"))) return(invisible())
  q <- utils::read.csv(file.path(dir, "quality.csv"), stringsAsFactors = FALSE)
  d <- quality_summary(q)
  if (!short) {
    md(data.frame(d$group, who_of(d$package, d$learner),
                  ifelse(d$done < d$runs, paste0("not finished (", d$done, " of ", d$runs, ")"),
                         f(d$seconds, 3)),
                  f(d$shd, 1), f(d$bic, 0), paste0(d$classes, " of ", d$runs)),
       c("case", "learner", "mean time (s)", "mean SHD", "mean BIC", "classes"))
    # ges against pcalg's, case by case.
    o <- q[q$package == "tarnwick" & q$learner == "ges", ]
    p <- q[q$package == "pcalg" & q$learner == "ges", ]
    m <- merge(o, p, by = "case", suffixes = c("", "_peer"))
    if (nrow(m)) {
      m <- m[order(m$nodes, m$case), ]
      md(data.frame(m$case, f(m$seconds, 3),
                    ifelse(is.na(m$seconds_peer), "not finished", f(m$seconds_peer, 2)),
                    ifelse(is.na(m$seconds_peer), "-", paste0(f(m$seconds_peer / m$seconds, 1), "x")),
                    f(m$bic, 1), f(m$bic_peer, 1),
                    ifelse(is.na(m$bic_peer), "-", sprintf("%+.4f", 100 * (m$bic - m$bic_peer) / abs(m$bic_peer))),
                    m$shd, ifelse(is.na(m$shd_peer), "-", m$shd_peer)),
         c("case", "ges (s)", "pcalg ges (s)", "faster", "BIC", "pcalg BIC", "diff %", "SHD",
           "pcalg SHD"))
    }
    return(invisible())
  }
  best <- do.call(rbind, lapply(unique(d$group), function(g) {
    x <- d[d$group == g & !is.na(d$shd), ]
    o <- x[x$package == "tarnwick", ]
    p <- x[x$package != "tarnwick", ]
    o <- o[which.min(o$shd), ]
    p <- p[which.min(p$shd), ]
    data.frame(g, who_of(o$package, o$learner), f(o$shd, 1), f(o$seconds, 3),
               who_of(p$package, p$learner), f(p$shd, 1), f(p$seconds, 2))
  }))
  md(best, c("case", "best of Tarnwick", "SHD", "time (s)", "best of the peers", "SHD", "time (s)"))
}
# Real data sets through the package and bnlearn (scripts/realdata.R).
realdata_table <- function(dir) {
  if (!file.exists(file.path(dir, "realdata.csv"))) return(invisible())
  r <- utils::read.csv(file.path(dir, "realdata.csv"), stringsAsFactors = FALSE)
  md(data.frame(r$data, r$task, f(r$tarnwick_s * 1000, 2), f(r$peer_s * 1000, 2),
                paste0(f(r$ratio, 1), "x"), r$agreement),
     c("data", "task", "Tarnwick (ms)", "bnlearn (ms)", "faster", "agreement"))
}
# The everyday tools beside bnlearn's (scripts/breadth.R).
breadth_table <- function(dir) {
  if (!file.exists(file.path(dir, "breadth.csv"))) return(invisible())
  r <- utils::read.csv(file.path(dir, "breadth.csv"), stringsAsFactors = FALSE)
  md(data.frame(r$task, f(r$tarnwick_s * 1000, 2), f(r$peer_s * 1000, 2),
                paste0(f(r$ratio, 2), "x"), r$agreement),
     c("task (alarm)", "Tarnwick (ms)", "bnlearn (ms)", "faster", "agreement"))
}
learner_tables <- function(dir) {
  if (file.exists(file.path(dir, "constraint.csv"))) {
    k <- utils::read.csv(file.path(dir, "constraint.csv"), stringsAsFactors = FALSE)
    pairs <- data.frame(ours = c("hill_climb", "tabu_search", "pc_stable", "mmhc", "hybrid_pc"),
                        peer = c("hc", "tabu", "pc.stable", "mmhc", "h2pc"), stringsAsFactors = FALSE)
    rows <- list()
    for (net in unique(k$network)) for (i in seq_len(nrow(pairs))) {
      o <- k[k$network == net & k$package == "tarnwick" & k$learner == pairs$ours[i], ]
      p <- k[k$network == net & k$package == "bnlearn" & k$learner == pairs$peer[i], ]
      if (!nrow(o)) next
      if (!nrow(p)) p <- data.frame(seconds = NA, shd = NA, bic = NA)
      rows[[length(rows) + 1]] <- data.frame(
        net, format(o$N[1], big.mark = ","), call_of(pairs$ours[i]), f(o$seconds[1], 3),
        paste0("`", pairs$peer[i], "`"), ifelse(is.na(p$seconds[1]), "not finished", f(p$seconds[1], 2)),
        ifelse(is.na(p$seconds[1]), "-", paste0(f(p$seconds[1] / o$seconds[1],
                                                  if (p$seconds[1] < o$seconds[1]) 2 else 0), "x")),
        o$shd[1], ifelse(is.na(p$shd[1]), "-", p$shd[1]), f(o$bic[1], 0), f(p$bic[1], 0))
    }
    d <- do.call(rbind, rows)
    md(d, c("network", "records", "Tarnwick", "time (s)", "bnlearn", "time (s)", "faster",
            "SHD", "peer SHD", "BIC", "peer BIC"))
    best <- do.call(rbind, lapply(unique(k$network), function(net) {
      o <- k[k$network == net & k$package == "tarnwick", ]
      p <- k[k$network == net & k$package == "bnlearn" & !is.na(k$shd), ]
      best <- which(o$shd == min(o$shd, na.rm = TRUE))
      data.frame(net, min(o$shd, na.rm = TRUE), paste(call_of(o$learner[best]), collapse = ", "),
                 if (nrow(p)) min(p$shd) else NA,
                 if (nrow(p)) paste0("`", p$learner[p$shd == min(p$shd)], "`", collapse = ", ") else "-")
    }))
    md(best, c("network", "best SHD, Tarnwick", "by", "best SHD, bnlearn", "by"))
  }
  quality_table(dir, short)
  if (!short) realdata_table(dir)
  if (!short) breadth_table(dir)
  if (file.exists(file.path(dir, "scale.csv"))) {
    sc <- utils::read.csv(file.path(dir, "scale.csv"), stringsAsFactors = FALSE)
    md(data.frame(format(sc$nodes, big.mark = ","), ifelse(sc$learner == "mmhc", "mmhc", "hill climbing, every pair"),
                  f(sc$seconds, 1), format(sc$peak_mb, big.mark = ","), format(sc$learning_mb, big.mark = ","),
                  format(sc$arcs, big.mark = ","),
                  paste0(format(sc$true_arcs_found, big.mark = ","), " of ", format(sc$true_arcs, big.mark = ","))),
       c("nodes", "learner", "seconds (1 thread)", "peak MB", "learning MB", "arcs", "true arcs found"))
  }
  if (file.exists(file.path(dir, "levels.csv"))) {
    lv <- utils::read.csv(file.path(dir, "levels.csv"), stringsAsFactors = FALSE)
    md(data.frame(lv$nodes, format(lv$N, big.mark = ","), f(lv$tarnwick_s, 3), f(lv$peer_s, 2),
                  paste0(f(lv$ratio, 1), "x"),
                  ifelse(abs(lv$tarnwick_bic - lv$peer_bic) <= 1e-7 * abs(lv$peer_bic), "same",
                         sprintf("%+.5f %%", 100 * (lv$tarnwick_bic - lv$peer_bic) / abs(lv$peer_bic))),
                  lv$tarnwick_arcs),
       c("nodes (10-60 levels)", "records", "Tarnwick (s)", "bnlearn (s)", "faster", "BIC against bnlearn's", "arcs"))
  }
  # Structural EM and conditional Gaussian networks (scripts/em.R, mixed.R).
  side <- function(o, p) {
    ifelse(is.na(p$seconds), "-", paste0(f(p$seconds / o$seconds, 0), "x"))
  }
  if (file.exists(file.path(dir, "em.csv"))) {
    e <- utils::read.csv(file.path(dir, "em.csv"), stringsAsFactors = FALSE)
    o <- e[e$package == "tarnwick", ]
    p <- e[e$package == "bnlearn", ][match(paste(o$records, o$missing, o$impute),
                                           with(e[e$package == "bnlearn", ], paste(records, missing, impute))), ]
    md(data.frame(format(o$records, big.mark = ","), paste0(100 * o$missing, " %"), o$impute,
                  f(o$seconds, 2), ifelse(is.na(p$seconds), "not finished", f(p$seconds, 2)), side(o, p),
                  f(o$bic, 0), f(p$bic, 0), o$shd, ifelse(is.na(p$shd), "-", p$shd)),
       c("alarm records", "missing", "imputation", "structural_em (s)", "structural.em (s)",
         "faster", "BIC", "peer BIC", "SHD", "peer SHD"))
  }
  if (file.exists(file.path(dir, "mixed.csv"))) {
    x <- utils::read.csv(file.path(dir, "mixed.csv"), stringsAsFactors = FALSE)
    o <- x[x$package == "tarnwick", ]
    p <- x[x$package == "bnlearn", ][match(o$nodes, x$nodes[x$package == "bnlearn"]), ]
    md(data.frame(o$nodes, format(o$records, big.mark = ","), f(o$seconds, 3), f(p$seconds, 2),
                  side(o, p),
                  ifelse(abs(o$bic - p$bic) <= 1e-7 * abs(p$bic), "same",
                         sprintf("%+.5f %%", 100 * (o$bic - p$bic) / abs(p$bic))),
                  o$shd, p$shd),
       c("mixed nodes (a third continuous)", "records", "hill_climb (s)", "hc, bic-cg (s)",
         "faster", "BIC against bnlearn's", "SHD", "peer SHD"))
  }
}
if (short) {
  s <- utils::read.csv(file.path(dir, "search.csv"), stringsAsFactors = FALSE)
  s <- s[!grepl("entry points", s$search), ]
  s <- s[order(s$network == "gaussian", s$n, seq_len(nrow(s))), ]
  same <- ifelse(is.na(s$bic_diff_pct), "-",
                 ifelse(abs(s$bic_diff_pct) < 1e-5, "same", sprintf("%+.5f %%", s$bic_diff_pct)))
  md(data.frame(s$network, s$n, format(s$N, big.mark = ","), s$search, f(s$tarnwick_s, 3),
                f(s$peer_s, 2), ifelse(is.na(s$ratio), "-", paste0(f(s$ratio, 0), "x")), same),
     c("network", "nodes", "records", "search", "Tarnwick (s)", "bnlearn (s)", "faster",
       "BIC against bnlearn's"))
  h <- utils::read.csv(file.path(dir, "threads.csv"), stringsAsFactors = FALSE)
  key <- unique(h[, c("network", "n", "N")])
  sp <- function(k) vapply(seq_len(nrow(key)), function(i)
    f(h$speedup[h$network == key$network[i] & h$N == key$N[i] & h$threads == k], 2), "")
  md(data.frame(key$network, key$n, format(key$N, big.mark = ","),
                f(h$seconds[h$threads == 1], 3), sp(2), sp(4),
                vapply(seq_len(nrow(key)), function(i)
                  all(h$same_network[h$network == key$network[i] & h$N == key$N[i]]), TRUE)),
     c("network", "nodes", "records", "1 thread (s)", "speed-up, 2 threads", "speed-up, 4 threads",
       "same network"))
  b <- utils::read.csv(file.path(dir, "bootstrap.csv"), stringsAsFactors = FALSE)
  w <- utils::read.csv(file.path(dir, "networks.csv"), stringsAsFactors = FALSE)
  md(data.frame(c(paste("bootstrap strengths, alarm, R = 100,", b$run), trimws(paste(w$task, w$network,
                  ifelse(is.na(w$records), "", format(w$records, big.mark = ",", scientific = FALSE, trim = TRUE))))),
                f(c(b$tarnwick_s, w$tarnwick_s), 3), f(c(b$peer_s, w$peer_s), 3),
                paste0(f(c(b$ratio, w$ratio), 1), "x")),
     c("task", "Tarnwick (s)", "bnlearn (s)", "faster"))
  if (file.exists(file.path(dir, "model.csv"))) {
    m <- utils::read.csv(file.path(dir, "model.csv"), stringsAsFactors = FALSE)
    md(data.frame(m$task, m$network, m$detail, f(m$tarnwick_s, 3), f(m$peer_s, 3),
                  ifelse(is.na(m$ratio), "-", paste0(f(m$ratio, 1), "x")), m$agreement),
       c("task", "network", "what", "Tarnwick (s)", "peer (s)", "faster", "agreement"))
  }
  r <- utils::read.csv(file.path(dir, "entry-points.csv"), stringsAsFactors = FALSE)
  r <- r[r$n %in% c(1000, 100) & (r$input %in% c("sparse") | grepl("^k=", r$input)), ]
  md(data.frame(paste0("`", r$entry, "`"), r$input, r$n, f(r$median_s * 1000, 3),
                f(r$floor_impl, 2), paste0(f(r$base_impl, 1), "x")),
     c("entry point", "input", "n", "median (ms)", "floor / time", "faster than base R"))
  learner_tables(dir)
  quit(save = "no")
}
s <- utils::read.csv(file.path(dir, "search.csv"), stringsAsFactors = FALSE)
s <- s[order(s$network == "gaussian", s$n, seq_len(nrow(s))), ]
md(data.frame(s$network, s$n, s$N, s$search, f(s$tarnwick_s, 3), f(s$peer_s, 2), f(s$ratio, 1),
              f(s$tarnwick_bic, 1), f(s$peer_bic, 1),
              ifelse(is.na(s$bic_diff_pct), "-", sprintf("%+.3f", s$bic_diff_pct)),
              s$tarnwick_arcs, ifelse(is.na(s$peer_arcs), "-", s$peer_arcs), f(s$peak_mb, 0)),
   c("network", "n", "N", "search", "Tarnwick (s)", "bnlearn (s)", "ratio", "Tarnwick BIC",
     "bnlearn BIC", "diff %", "arcs", "peer arcs", "peak MB"))
if (file.exists(file.path(dir, "threads.csv"))) {
  h <- utils::read.csv(file.path(dir, "threads.csv"), stringsAsFactors = FALSE)
  md(data.frame(h$network, h$n, format(h$N, big.mark = ",", scientific = FALSE), h$threads,
                f(h$seconds, 4), f(h$speedup, 2), f(h$target, 1), f(h$ceiling, 2),
                f(h$idle_seconds, 4), f(h$idle_speedup, 2), h$same_network),
     c("network", "n", "N", "threads", "seconds (median of 11)", "speed-up", "target",
       "machine ceiling", "after idle (s)", "speed-up after idle", "same network"))
}
if (file.exists(file.path(dir, "networks.csv"))) {
  w <- utils::read.csv(file.path(dir, "networks.csv"), stringsAsFactors = FALSE)
  md(data.frame(w$task, w$network, ifelse(is.na(w$records), "-", format(w$records, big.mark = ",", scientific = FALSE)),
                f(w$tarnwick_s, 3), f(w$peer_s, 3), f(w$ratio, 1)),
     c("task", "network", "records", "Tarnwick (s)", "bnlearn (s)", "ratio"))
}
if (file.exists(file.path(dir, "bootstrap.csv"))) {
  b <- utils::read.csv(file.path(dir, "bootstrap.csv"), stringsAsFactors = FALSE)
  md(data.frame(b$run, f(b$tarnwick_s, 2), f(b$peer_s, 2), f(b$ratio, 1), b$same_as_serial),
     c("boot_strength, alarm, R = 100, N = 5000", "Tarnwick (s)", "bnlearn boot.strength (s)", "ratio", "same strengths as serial"))
}
if (file.exists(file.path(dir, "memory.csv"))) {
  m <- utils::read.csv(file.path(dir, "memory.csv"), stringsAsFactors = FALSE)
  md(data.frame(m$network, m$N, m$data_loaded_mb, m$search_peak_mb, m$search_extra_mb,
                f(m$seconds, 2), m$arcs),
     c("network", "N", "R with the data (MB)", "peak during the search (MB)", "search's own (MB)",
       "seconds", "arcs"))
}
if (file.exists(file.path(dir, "model.csv"))) {
  m <- utils::read.csv(file.path(dir, "model.csv"), stringsAsFactors = FALSE)
  md(data.frame(m$task, m$network, m$detail, f(m$tarnwick_s, 3), f(m$peer_s, 3), f(m$ratio, 1),
                m$agreement),
     c("task", "network", "what", "Tarnwick (s)", "peer (s)", "ratio", "agreement"))
}
learner_tables(dir)
