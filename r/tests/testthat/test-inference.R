# Inference after a fit: the numbers of the C++ toolkit (the Python
# package's and dederir infer's), checked here against what R computes
# itself: Wald of one coefficient as its squared t ratio, lr_test as twice
# the loglik gap, the decomposition's rows summing to one, and the bands.

var_data <- function() {
  simulate_varma(ar = list(matrix(c(0.5, 0.2, 0.1, 0.3), 2)), cov = matrix(c(1, 0.3, 0.3, 0.5), 2), n = 400, seed = 3)
}

test_that("delta and bootstrap responses have the shapes and names of the series", {
  x <- var_data()
  colnames(x) <- c("a", "b")
  f <- varma_fit(x, 1, 0)
  r <- varma_irf(f, 6)
  expect_equal(dim(r$orthogonalized$se), c(7, 2, 2))
  expect_identical(dimnames(r$plain$value)$shock, c("a", "b"))
  expect_true(all(r$plain$se[1, , ] == 0))
  expect_true(all(r$plain$se[2, , ] > 0))
  b <- varma_irf(f, 6, stderr = "bootstrap", runs = 30, seed = 2)
  expect_equal(b$replications + b$failed, 30)
  expect_true(all(b$orthogonalized$lower <= b$orthogonalized$upper))
  fe <- varma_fevd(f, 4)
  expect_equal(unname(apply(fe$fevd, c(1, 2), sum)), matrix(1, 4, 2),
               tolerance = 1e-14)
})

test_that("the tests are chi-square with the right statistic and degrees of freedom", {
  x <- var_data()
  u <- varma_fit(x, 1, 1)
  r <- varma_fit(x, 1, 0)
  t <- varma_lr_test(r, u)
  expect_equal(unname(t$statistic), 2 * (u$loglik - r$loglik))
  expect_equal(unname(t$parameter), 4)
  expect_equal(t$p.value, pchisq(2 * (u$loglik - r$loglik), 4, lower.tail = FALSE))
  w <- varma_wald_test(r, "ar.L1.y1.y2")
  expect_equal(unname(w$statistic), (r$ar[[1]][1, 2] / r$ar_se[[1]][1, 2])^2, tolerance = 1e-10)
  g <- varma_granger(r, caused = 1, causing = 2)
  expect_identical(g$restrictions, "ar.L1.y1.y2")
  expect_equal(unname(g$statistic), unname(w$statistic))
  lr <- varma_granger(r, caused = 1, causing = 2, kind = "lr")
  expect_equal(unname(lr$parameter), 1)
  expect_error(varma_granger(r, caused = 1, causing = 1), "named twice")
  expect_error(varma_granger(r, caused = "z", causing = 1), "caused must name series")
  expect_error(varma_lr_test(u, r), "fewer parameters")
})

test_that("the echelon form, the Kronecker search and the identification diagnostics", {
  # A VARMA with Kronecker indices (0, 1): series 1 white noise, series 2
  # an ARMA(1, 1) row driven by both innovations.
  set.seed(3)
  a <- matrix(rnorm(2 * 401), 401, 2)
  w <- matrix(0, 401, 2)
  w[, 1] <- a[, 1]
  for (t in 2:401) w[t, 2] <- 0.6 * w[t - 1, 2] + a[t, 2] - 0.3 * a[t - 1, 2] + 0.5 * a[t - 1, 1]
  w <- w[-1, ]
  e <- varma_echelon(w, c(0, 1))
  expect_s3_class(e, "varma_fit")
  expect_equal(e$kronecker, c(0L, 1L))
  # The form's zeros: Phi_1 row 1 and column 1 of row 2, Theta_1 row 1.
  expect_equal(e$n_params, 3 + 2 + 3)
  expect_equal(unname(e$ar[[1]]), matrix(c(0, 0, 0, e$ar[[1]][2, 2]), 2, 2))
  expect_equal(unname(e$ma[[1]][1, ]), c(0, 0))
  s <- varma_kronecker_search(w, 1)
  expect_equal(s$candidates$kronecker, c("0,1", "1,1"))
  expect_equal(s$best_bic, c(0L, 1L))
  expect_equal(s$candidates$loglik[1], e$loglik)
  expect_error(varma_echelon(w, c(1, 0)), "decrease")
  expect_error(varma_echelon(w, c(1, 1, 1)), "3 Kronecker indices for 2 series")
  expect_error(varma_kronecker_search(w, 0), "max_index must be an integer from 1 to 20")
  d <- varma_identification(e)
  expect_equal(d$information_condition, e$information_condition)
  expect_true(is.finite(d$information_condition))
  expect_output(print(d), "condition number of the information")
})
