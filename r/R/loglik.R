# varma_loglik (documented in man/varma_loglik.Rd).

varma_loglik <- function(x, ar = list(), ma = list(), cov, scale = 1, psi_tol = 1e-8,
                         residuals = c("conditional", "exact"), mean = NULL) {
  residuals <- match.arg(residuals)
  s <- as_series(x)
  if (missing(cov)) stop("cov (the innovation covariance) is required", call. = FALSE)
  sigma <- to_matrix(cov, "cov")
  mu <- if (is.null(mean)) numeric(0) else as.numeric(mean)
  r <- .varma_loglik(s$x, as_matrices(ar, "ar"), as_matrices(ma, "ma"), sigma, mu,
                     as_number(scale, "scale"), as_number(psi_tol, "psi_tol"), residuals == "exact")
  r$residuals <- as_output(r$residuals, s$names, s$tsp)
  r
}
