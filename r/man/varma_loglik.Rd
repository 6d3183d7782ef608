\name{varma_loglik}
\alias{varma_loglik}
\title{Exact Gaussian log-likelihood of a stationary VARMA model}
\description{
The exact log-likelihood of k series under the model
\deqn{w_t - \Phi_1 w_{t-1} - \dots - \Phi_p w_{t-p} = a_t - \Theta_1 a_{t-1} - \dots - \Theta_q a_{t-q},
  \quad Cov(a_t) = scale \cdot \Sigma,}{w_t - Phi_1 w_{t-1} - ... - Phi_p w_{t-p} = a_t - Theta_1 a_{t-1} - ... - Theta_q a_{t-q},  Cov(a_t) = scale * Sigma,}
with the pre-sample values integrated out.  The same computation, and the
same numbers bit for bit, as the \code{dederir} command-line tool and the
Python package.
}
\usage{
varma_loglik(x, ar = list(), ma = list(), cov, scale = 1, psi_tol = 1e-8,
             residuals = c("conditional", "exact"), mean = NULL)
}
\arguments{
  \item{x}{the data: a numeric vector or \code{ts} (one series), or a matrix,
    multivariate \code{ts} or data frame with one column per series and one
    row per time point.}
  \item{ar, ma}{\eqn{\Phi_1, \dots, \Phi_p}{Phi_1..Phi_p} and
    \eqn{\Theta_1, \dots, \Theta_q}{Theta_1..Theta_q}: lists of k x k
    matrices, or for one series plain numbers, one per lag.  Note the sign
    of the moving-average part: \code{stats::arima}'s \code{ma1} is
    \eqn{-\Theta_1}{-Theta_1}.}
  \item{cov}{\eqn{\Sigma}{Sigma}, a symmetric positive definite k x k matrix
    (a number for one series).}
  \item{scale}{a positive number: the innovations have covariance
    \code{scale * cov}.}
  \item{psi_tol}{truncation tolerance of the inverse moving-average weights.}
  \item{residuals}{\code{"conditional"}: standardized conditional residuals;
    \code{"exact"}: the exact residuals \eqn{E[a_t | w_1, \dots, w_n]}{E[a_t | w_1..w_n]}.}
  \item{mean}{optional k means; the model is then for \eqn{w_t - \mu}{w_t - mu}.}
}
\details{
\code{loglik = -0.5 * ((log(scale) + 1.8378771) * n * k + sumsq / scale + logdet)},
where 1.8378771 is the library's stored value of \eqn{\log 2\pi}{log(2 pi)}:
a value of \code{stats::arima} corresponds to this one plus
\code{0.5 * n * k * (1.8378771 - log(2 * pi))}.

Input that every interface refuses (non-finite values, a \code{cov} that is
not symmetric or not positive definite, a scale that is not positive,
matrices of the wrong order, ...) stops with the same words as the
command-line tool and the Python package.  A fault of the computation (for
example a non-stationary model) stops with \code{"dederir fault"} and its
meaning.  The moving-average part counts as invertible when every eigenvalue
of its companion matrix lies inside the unit circle, as for the command-line
tool, the Python package and the fitter, so that every fitted model can be
evaluated (also where the export's test of the inverse weights, fault 12,
rejects an invertible one; the numbers are the export's wherever it succeeds).
}
\value{
A list with \code{loglik}, \code{sumsq}, \code{logdet} and \code{residuals}
(an n x k matrix with the series' names; a vector for one series, a
\code{ts} when \code{x} was one).
}
\examples{
x <- arima.sim(list(ar = 0.5, ma = 0.3), n = 200)
varma_loglik(x, ar = 0.5, ma = -0.3, cov = 1)$loglik
}
