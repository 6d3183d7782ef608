\name{varma_irf}
\alias{varma_irf}
\alias{varma_fevd}
\alias{varma_granger}
\alias{varma_lr_test}
\alias{varma_wald_test}
\alias{print.varma_irf}
\alias{print.varma_fevd}
\alias{plot.varma_irf}
\title{Uncertainty of impulse responses and variance decompositions; tests of restrictions}
\description{
Impulse responses (plain, orthogonalised, cumulative) and the forecast-error
variance decomposition of a \code{\link{varma_fit}} with standard errors and
bands, by the delta method from the fit's covariance of the estimates (exact
Jacobians) or by a parametric bootstrap (series simulated from the estimate,
refitted, quantiles); Granger non-causality, Wald and likelihood-ratio tests
of zero restrictions.  The numbers are those of \code{dederir infer} and of
the Python package.
}
\usage{
varma_irf(fit, n.ahead = 10, stderr = c("delta", "bootstrap"), level = 0.95, runs = 500, seed = 1,
          threads = 0)
varma_fevd(fit, n.ahead = 10, stderr = c("delta", "bootstrap"), level = 0.95, runs = 500, seed = 1,
           threads = 0)
varma_granger(fit, caused, causing, kind = c("wald", "lr"))
varma_lr_test(restricted, unrestricted)
varma_wald_test(fit, zero)
\method{print}{varma_irf}(x, ...)
\method{print}{varma_fevd}(x, ...)
\method{plot}{varma_irf}(x, orthogonalized = TRUE, ...)
}
\arguments{
  \item{fit, restricted, unrestricted}{fits of \code{\link{varma_fit}}.}
  \item{n.ahead}{the last step of the responses (the decomposition: steps 1..n.ahead).}
  \item{stderr}{\code{"delta"} or \code{"bootstrap"}.}
  \item{level}{coverage of the bands.}
  \item{runs, seed, threads}{bootstrap refits, their seed and the threads
    running them (0: one per processor); the result does not depend on threads.}
  \item{caused, causing}{series of the fit, by name or number.}
  \item{kind}{\code{"wald"} (from the fit's covariance of the estimates) or
    \code{"lr"} (the data refitted with the restrictions).}
  \item{zero}{names of free parameters as the fit names them in
    \code{vcov_names} (\code{"ar.L1.y1.y2"}, \code{"ma.L1.y2.y1"}, \code{"mean.y1"}; with the series' names when they have them).}
  \item{x}{a result of \code{varma_irf} or \code{varma_fevd}.}
  \item{orthogonalized}{draw the orthogonalised responses (else the unit-shock ones).}
  \item{...}{passed to \code{plot}.}
}
\value{
\code{varma_irf}: a list with \code{plain}, \code{orthogonalized},
\code{cumulative} and \code{cumulative_orthogonalized}, each a list of
\code{value}, \code{se}, \code{lower}, \code{upper}: arrays
[step, response, shock] over steps 0..n.ahead; orthogonal shocks are those
of the Cholesky factor of Sigma in the order of the series.
\code{varma_fevd}: \code{fevd} (array [step, series, shock], the share of
the step-ahead forecast-error variance of each series due to each
orthogonal shock), \code{se}, \code{lower}, \code{upper}.  The tests: an
\code{htest} with the chi-square statistic, its degrees of freedom, the
p-value and the \code{restrictions} tested.  Granger non-causality is
tested as zero entries of every Phi_i and Theta_j in the caused rows and
causing columns.
}
\examples{
x <- 100 * diff(log(EuStockMarkets[1:400, c("DAX", "FTSE")]))
f <- varma_fit(x, 1, 0)
r <- varma_irf(f, 5)
r$orthogonalized$se[2, "DAX", "FTSE"]
varma_fevd(f, 5)
varma_granger(f, caused = "DAX", causing = "FTSE")
}
