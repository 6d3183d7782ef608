\name{varma_auto}
\alias{varma_auto}
\alias{print.varma_auto}
\alias{predict.varma_auto}
\alias{logLik.varma_auto}
\alias{forecast.varma_auto}
\alias{tsdiag.varma_auto}
\alias{varma_auto_table}
\title{Automatic choice of an ARIMA model for one series, or a VARMA for several}
\description{
The automatic choice of the \code{dederir auto} command and of the Python
package's \code{auto_fit}, the same numbers: D by the seasonal strength of an
STL decomposition when the period exceeds 1, d by KPSS tests, then the
stepwise search of Hyndman and Khandakar (2008) over p, q, P, Q and the
constant, every candidate an exact maximum-likelihood fit of the differenced
series, ranked by AICc (or BIC, AIC).  A fit that did not converge (a root on
the unit circle) is chosen only when none did.  The log-likelihood is in the
library's convention (ln 2 pi taken as 1.8378771).

For several series (a matrix, data frame or multivariate \code{ts}): d by
KPSS on each series, the smallest for all; VAR(1..max_p) fitted exactly; the
VARMA(p, q) grid (q >= 1, p + q <= 5) screened by the Hannan-Rissanen residual
covariance and its \code{screen_keep} best fitted exactly; the same ranking
rule.  No seasonal terms.

\code{predict}, \code{forecast} and \code{varma_check} use the stored choice
(no second search); \code{varma_check(a)} and \code{tsdiag(a)} check the
chosen model's residuals on the differenced series.
}
\usage{
varma_auto(x, period = NULL, criterion = c("aicc", "bic", "aic"), d = NA, D = NA,
           max_p = 5, max_q = 5, max_P = 2, max_Q = 2, stepwise = TRUE, max_seconds = 0,
           screen_keep = 4)
varma_auto_table(object, which = c("candidates", "screening"))
\method{print}{varma_auto}(x, ...)
\method{predict}{varma_auto}(object, n.ahead = 1, ...)
\method{logLik}{varma_auto}(object, ...)
\method{forecast}{varma_auto}(object, h = 10, level = c(80, 95), ...)
\method{tsdiag}{varma_auto}(object, gof.lag = 10, ...)
}
\arguments{
\item{x}{a numeric vector or a \code{ts}, its frequency the period unless \code{period} is given; or a matrix, data frame or multivariate \code{ts} of several series.}
\item{period}{the seasonal period (1: none).}
\item{criterion}{the criterion of the choice.}
\item{d, D}{differencing orders; \code{NA}: chosen by the tests.}
\item{max_p, max_q, max_P, max_Q}{the largest orders searched.}
\item{stepwise}{\code{FALSE} fits every order of the grid.}
\item{max_seconds}{a time limit of the search (0: none).}
\item{screen_keep}{several series: the VARMA orders of the screened grid fitted exactly.}
\item{which}{the candidates fitted, or the screened VARMA grid.}
\item{gof.lag}{the largest lag of the checks.}
\item{object}{a \code{varma_auto} result.}
\item{n.ahead, h}{forecast steps.}
\item{level}{coverage of the intervals, in percent.}
\item{...}{not used.}
}
\value{
\code{varma_auto}: a list of class \code{"varma_auto"} with \code{model}
(as \code{"ARIMA(0,1,1)(0,1,1)[12]"}), \code{p}, \code{d}, \code{q},
\code{seasonal} (P, D, Q, period), \code{constant}, \code{criterion},
\code{loglik}, \code{aic}, \code{aicc}, \code{bic}, the estimates
(\code{ar}, \code{ma}, \code{sar}, \code{sma}, \code{mean}, \code{sigma2}),
the reasons of the tests (\code{d_test}, \code{D_test}), the number of
candidates and \code{choice}, every field of the C++ result (the candidates,
each series' test, the screened grid, the fit).  \code{varma_auto_table}: the
candidates (or the screened grid) as a data frame.  \code{predict} gives \code{pred} and \code{se} in the series'
units; \code{forecast} the forecast package's \code{"forecast"} object.
}
\examples{
a <- varma_auto(log(AirPassengers), max_P = 1, max_Q = 1)
a
predict(a, n.ahead = 3)$pred
}
