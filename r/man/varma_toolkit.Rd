\name{varma_toolkit}
\alias{varma_toolkit}
\alias{forecast.varma_fit}
\alias{simulate.varma_fit}
\alias{fitted.varma_fit}
\alias{tsdiag.varma_fit}
\alias{varma_check}
\alias{print.varma_check}
\alias{varma_select}
\alias{print.varma_select}
\title{Forecasts, simulation, residual checks and order selection of a VARMA fit}
\description{
The toolkit of the \code{dederir} command and the Python package on a
\code{\link{varma_fit}}: every number comes from the same C++ code.
\code{forecast} (a method of the forecast package's generic) returns that
package's \code{"forecast"} object for one series and \code{"mforecast"} for
several, so that \code{autoplot}, \code{accuracy} and its printing work on
them; \code{fitted} is the data less the exact residuals;
\code{simulate} draws one path of the fitted model; \code{varma_check}
gives the residual checks (Hosking's and Li and McLeod's portmanteau tests,
Ljung-Box per series) as \code{forecast::checkresiduals} prints them, and
\code{tsdiag} draws the residual diagnostics figure: per series the
standardized residuals over time, their histogram with the N(0, 1) density,
the normal Q-Q plot and the Ljung-Box p-values by lag; \code{varma_select}
fits every order up to \code{max_p}, \code{max_q} over threads and ranks
them by AIC, BIC and HQ (impulse responses: \code{\link{varma_irf}}).
}
\usage{
\method{forecast}{varma_fit}(object, h = 10, level = c(80, 95), xreg = NULL, ...)
\method{simulate}{varma_fit}(object, nsim = object$n, seed = NULL, ...)
\method{fitted}{varma_fit}(object, ...)
\method{tsdiag}{varma_fit}(object, gof.lag = 10, ...)
varma_check(object, lags = NULL, level = 0.95, plot = FALSE, ...)
\method{print}{varma_check}(x, ...)
varma_select(x, max_p, max_q, mean = TRUE, threads = 0, max_seconds = 0)
\method{print}{varma_select}(x, ...)
}
\arguments{
  \item{object}{a \code{\link{varma_fit}}; for \code{varma_check} also data,
    with the model in \code{\dots} (\code{ar}, \code{ma}, \code{cov}, \code{mean},
    \code{scale}, \code{psi_tol} as for \code{\link{varma_loglik}}).}
  \item{x}{data (as for \code{\link{varma_fit}}), or the object printed.}
  \item{h}{forecast horizon.}
  \item{xreg}{for a fit with regressors, their values at the steps ahead (as
    \code{forecast::forecast.Arima}: \code{h} is then their number of rows).}
  \item{level}{interval levels in percent (fractions are taken as such); for
    \code{varma_check} the level of the correlations' band.}
  \item{nsim}{observations simulated.}
  \item{seed}{seed of the simulator (\code{NULL}: drawn from R's generator).}
  \item{gof.lag, lags}{the checks' lags 1..lags (\code{NULL}: the default count).}
  \item{plot}{also draw the diagnostics figure.}
  \item{max_p, max_q}{the largest orders fitted.}
  \item{mean}{fit a mean term.}
  \item{threads}{fits at once (0: one per core); the result does not depend on it.}
  \item{max_seconds}{wall-time limit of the whole search (0: none); at the limit the
    candidates fitted so far are returned with \code{status} \code{"time_limit"}
    (else \code{"complete"}).}
  \item{\dots}{model arguments of \code{varma_check}; refused elsewhere.}
}
\value{
\code{forecast}: a \code{"forecast"} (\code{mean}, \code{lower}, \code{upper},
\code{level}, \code{x}, \code{fitted}, \code{residuals}, \code{method}) or an
\code{"mforecast"} (\code{forecast}, a list of those). \code{simulate}: an
\code{nsim} x k matrix (a vector for one series). \code{varma_check}: a
\code{"varma_check"} with \code{hosking}, \code{hosking_p}, \code{li_mcleod},
\code{li_mcleod_p}, \code{dof}, \code{ljung_box}, \code{ljung_box_p},
\code{ljung_box_dof}, \code{cross_correlations}, \code{band},
\code{residuals} and \code{warnings}. The degrees of freedom of a fit's
check are those of its free coefficients: \code{dof} is k^2 \code{lags}
less the free AR, MA and seasonal coefficients (a fit with fixed entries,
as \code{fixed} or \code{ar_free} give, keeps those it did not estimate),
\code{ljung_box_dof} \code{lags} less the whole lags they fill, as
\code{Box.test(fitdf = )} counts them.  A fit with differencing, seasonal
terms or regressors is checked on the residuals of its differenced
regression errors after the d + D s observations differencing uses up. \code{varma_select}: \code{table} (a
row per order), \code{best_aic}, \code{best_bic}, \code{best_hq}, \code{status}
and \code{grid_size} (the candidates of the whole grid).
}
\examples{
w <- ts(matrix(c(0.5, -0.2, 0.3, 0.1, -0.4, 0.2, 0.6, -0.1, 0.0, 0.3,
                 0.2, 0.1, -0.3, 0.4, 0.1, -0.2, 0.3, 0.0, 0.2, -0.1), ncol = 2),
        start = c(2000, 1), frequency = 4)
f <- varma_fit(w, 1, 0)
varma_check(f, lags = 4)
varma_select(w, 1, 0)
simulate(f, nsim = 5, seed = 1)
}
