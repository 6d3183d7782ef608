\name{varma_echelon}
\alias{varma_echelon}
\alias{varma_kronecker_search}
\alias{varma_identification}
\alias{print.varma_identification}
\title{Echelon forms, the search over Kronecker indices, identification diagnostics}
\description{
\code{varma_echelon} fits the echelon form of given Kronecker indices by exact
maximum likelihood: a VARMA(p, p), p the largest index, with the form's
entries fixed at zero (Luetkepohl 2005, sec. 12.1.2), through
\code{\link{varma_fit}}, so that every method of a fit applies.  Indices
must not decrease (a decreasing set has a Phi_0 with free entries, which
is not estimated).  \code{varma_kronecker_search} fits every non-decreasing
set of indices up to \code{max_index} in parallel and ranks them by AIC and
BIC.  \code{varma_identification} gathers the identification diagnostics
every fit carries (the smallest singular value of [Phi_p Theta_q], the
closest AR and MA eigenvalues, the condition number of the equilibrated
information and its flattest direction, the parameters without a standard
error) and prints them with the fit's warnings.  The numbers are those of
\code{dederir echelon} and of the Python package.
}
\usage{
varma_echelon(x, kronecker, mean = TRUE, control = list())
varma_kronecker_search(x, max_index, mean = TRUE, threads = 0)
varma_identification(fit)
\method{print}{varma_identification}(x, ...)
}
\arguments{
  \item{x}{the series: a matrix, data frame or ts, one column per series
    (for \code{print}: a result of \code{varma_identification}).}
  \item{kronecker}{one Kronecker index per series, non-decreasing.}
  \item{mean}{fit a mean.}
  \item{control}{options of \code{\link{varma_fit}}.}
  \item{max_index}{the largest index searched (1 to 20).}
  \item{threads}{candidates fitted at once (0: one per processor); the result does not depend on it.}
  \item{fit}{a fit of \code{\link{varma_fit}} or \code{varma_echelon}.}
  \item{...}{ignored.}
}
\value{
\code{varma_echelon}: a \code{varma_fit} with \code{kronecker} added.
\code{varma_kronecker_search}: a list with \code{candidates} (a data frame:
kronecker, p, n_params, loglik, aic, bic, status) and \code{best_aic},
\code{best_bic} (the indices of the best converged fits, or NULL).
\code{varma_identification}: a list of class \code{varma_identification}.
}
\examples{
set.seed(1)
x <- matrix(rnorm(400), 200, 2)
e <- varma_echelon(x, c(0, 1))
varma_identification(e)
}
