\name{varma_fit}
\alias{varma_fit}
\alias{print.varma_fit}
\alias{summary.varma_fit}
\alias{print.summary.varma_fit}
\alias{coef.varma_fit}
\alias{vcov.varma_fit}
\alias{logLik.varma_fit}
\alias{nobs.varma_fit}
\alias{residuals.varma_fit}
\alias{predict.varma_fit}
\alias{plot.varma_fit}
\title{Maximum-likelihood fit of a VARMA model}
\description{
Fits a VARMA(p, q), with a mean term unless \code{mean = FALSE}, by maximizing the exact Gaussian
log-likelihood (\code{\link{varma_loglik}}) from Hannan-Rissanen and
conditional least-squares estimates and points spread over the stationary
and invertible region, and, as long as the local maxima found disagree, the
maxima of the nested orders and more points of the region: the fitter of the \code{dederir fit} command and of
the Python package, with the same numbers bit for bit.
}
\usage{
varma_fit(x, p, q, d = 0, seasonal = NULL, xreg = NULL, include.mean = TRUE, drift = FALSE,
          ar_free = NULL, ma_free = NULL, fixed = NULL, cov = "unstructured", start = NULL,
          control = list(), mean = include.mean)
\method{print}{varma_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{varma_fit}(object, ...)
\method{print}{summary.varma_fit}(x, ...)
\method{coef}{varma_fit}(object, ...)
\method{vcov}{varma_fit}(object, ...)
\method{logLik}{varma_fit}(object, ...)
\method{nobs}{varma_fit}(object, ...)
\method{residuals}{varma_fit}(object, ...)
\method{predict}{varma_fit}(object, n.ahead = 1, newxreg = NULL, se.fit = TRUE, level = 0.95, ...)
\method{plot}{varma_fit}(x, n.ahead = 0, last = 40, ...)
}
\arguments{
  \item{x}{for \code{varma_fit}: the data, as for \code{\link{varma_loglik}};
    for the methods: a fit.}
  \item{object}{a fit.}
  \item{p, q}{the autoregressive and moving-average orders.}
  \item{ar_free, ma_free}{optional lists of p (q) logical k x k matrices;
    \code{FALSE} fixes a coefficient at zero.}
  \item{fixed}{coefficients held at given values: a named vector by parameter
    name (\code{c(ar.L1 = 0.5, mean = 2)}; \code{NA} leaves an entry free), or,
    as \code{arima}'s \code{fixed}, an unnamed vector with one value per
    coefficient in the order of the parameter table (ar, ma, the seasonal
    factors, mean, regressors), \code{NA} for the free ones.  Fixed entries
    keep their value, have standard error 0 and are not counted in the AIC.}
  \item{cov}{\code{"unstructured"} or \code{"diagonal"} (innovations
    independent across the series).}
  \item{start}{start values by parameter name (a named vector), or a previous
    fit: one more start of the search.}
  \item{d}{differences of every series: the model is of \eqn{(1 - B)^d w_t}{(1 - B)^d w_t}
    and the likelihood that of the differenced series (as \code{arima}'s).}
  \item{seasonal}{as \code{arima}'s: \code{list(order = c(P, D, Q), period = s)}
    (or the order alone; the period is then the frequency of a \code{ts}):
    seasonal factors \eqn{\Phi_s(B^s)}{Phi_s(B^s)}, \eqn{\Theta_s(B^s)}{Theta_s(B^s)}
    (parameters \code{ar.S.L12}, \code{ma.S.L12}) and D seasonal differences.}
  \item{xreg}{regressors, as \code{arima}'s: a vector, matrix or data frame with
    one row per observation, whose column names name them (\code{beta.petrol});
    the model is \eqn{y_t = B x_t + w_t}{y_t = B x_t + w_t} with w the VARMA,
    the regressors differenced with the series.}
  \item{include.mean, mean}{estimate the means mu (the model is for \eqn{w_t - \mu}{w_t - mu});
    \code{FALSE} fixes them at zero.  Not read with differencing (as \code{arima}).}
  \item{drift}{with differencing, estimate the constant of the differenced series.}
  \item{newxreg}{the regressors at the \code{n.ahead} steps ahead (a fit with \code{xreg}).}
  \item{control}{a named list of the fitter's options, by the names of its
    one schema (\code{dederir:::.fit_options()} lists them with their words),
    each left at the fitter's default when absent: \code{max_evals}
    (likelihood evaluations per start), \code{grad_tol}, \code{tol},
    \code{psi_tol} (truncation tolerance of the inverse moving-average
    weights), \code{starts} (at most this many starts spread over the region),
    \code{seed} (of those starts; the fit is deterministic), \code{quick} (the model's own starts only: no nested orders, no spread starts), \code{threads} (0: one per core), \code{max_seconds}
    (0: no limit), \code{standard_errors}, \code{names}.  A value is refused
    in the same words as by the command-line tool and Python.}
  \item{digits}{digits printed.}
  \item{n.ahead}{forecast horizon (for \code{plot}: 0 plots the residuals).}
  \item{level}{coverage of the forecast intervals.}
  \item{se.fit}{\code{predict} returns the list of \code{pred}, \code{se}, \code{lower},
    \code{upper}; with \code{FALSE} only \code{pred}.}
  \item{last}{observations shown before the forecasts.}
  \item{\dots}{unused; \code{predict} refuses any other argument.}
}
\value{
\code{varma_fit} returns an object of class \code{"varma_fit"}: \code{ar},
\code{ma} (lists of k x k matrices in the library's sign convention),
\code{mean} (empty without a mean term),
\code{cov} (\eqn{\Sigma}{Sigma} in the data's units), their standard errors
\code{ar_se}, \code{ma_se}, \code{mean_se}, \code{cov_se}, \code{loglik}, \code{aic},
\code{bic}, \code{n_params}, \code{status} and \code{status_text},
\code{residuals} (the exact residuals at the estimate), and
\code{cov_scaled} and \code{scale}: \code{varma_loglik(x, ar, ma,
cov = cov_scaled, scale = scale, mean = mean)} gives \code{loglik} bit for bit.

\code{coef} gives the coefficients (fixed ones included, as \code{arima}'s),
named as in every interface: \code{ar.L1.a.b} for the effect of series b at
lag 1 on series a, \code{ma.L1.a.b}, \code{mean.a} (\code{ar.L1},
\code{mean} for one series); \code{vcov} the covariance of the free ones,
the inverse observed information of the fit (\code{NA} where a parameter has
no standard error); \code{params} is the whole parameter table (name, block,
lag, row, col, estimate, se, fixed); \code{logLik} has the free parameters as \code{df}, so
\code{AIC} and \code{BIC} work.  \code{print} and \code{summary} name the
model class in the words of every printed report of a fit (\code{dederir
fit}'s table among them), e.g. \code{VARMA(1, 0) x seasonal (0, 1, 1)
period 12, 2 regressors without drift}, and the observations differencing
leaves to the likelihood.  \code{predict} returns \code{pred} and
\code{se} as \code{predict.Arima} does (matrices with a column per series
when k > 1), and \code{lower} and \code{upper}: the exact conditional means
given all observations and the standard errors of the moving-average form;
for a fit with \code{d}, \code{seasonal} or \code{xreg} in the units of the
data (the psi weights of the integrated model; the future regressors are
taken as known).  The \code{residuals} of such a fit are the exact
residuals of its differenced regression errors under the long-lag model,
aligned with the data: the first d + D s are \code{NA}, the observations
differencing uses up (\code{fitted} is the data less the residuals).
A fit that finds no feasible point stops with its status in words.
}
\examples{
x <- arima.sim(list(ar = 0.6), n = 200)
f <- varma_fit(x, 1, 0)
summary(f)
AIC(f)
predict(f, n.ahead = 4)
# The airline model of log(AirPassengers), as arima writes it:
g <- varma_fit(log(AirPassengers), 0, 1, d = 1, seasonal = list(order = c(0, 1, 1)))
coef(g)
predict(g, n.ahead = 12)$pred
}
