/*
 * dederir: exact Gaussian log-likelihood of stationary vector ARMA models.
 *
 * The library has one entry point.  Every argument, the integer counts
 * included, is a pointer to double-precision storage, so that hosts which
 * pass everything by reference as a double (spreadsheet macros, statistical
 * packages) can call it directly.
 *
 *   w_t - Phi_1 w_{t-1} - ... - Phi_p w_{t-p} = a_t - Theta_1 a_{t-1} - ... - Theta_q a_{t-q}
 *
 *   k, p, q, n  [in]  series, AR order, MA order, observations (integer values)
 *   data        [in]  k x n, column t is w_t (column-major, leading dimension k)
 *   ar          [in]  k x kp, Phi_1..Phi_p side by side (not read when p = 0)
 *   ma          [in]  k x kq, Theta_1..Theta_q side by side (not read when q = 0)
 *   cov         [in,out] k x k innovation covariance Sigma; the lower triangle is
 *                     read, and once the computation starts the strict upper
 *                     triangle is overwritten with the mirror of the lower one
 *   want_resid  [in]  nonzero: exact residuals E[a_t | w_1..w_n] in resid;
 *                     zero: standardized conditional residuals L^-1 e_t
 *   resid       [out] k x n residuals
 *   scale       [in]  the innovations have covariance scale * Sigma
 *   psi_tol     [in]  truncation tolerance of the inverse MA weights
 *   loglik, sumsq, logdet [out] log-likelihood, quadratic form, log-determinant
 *   ifault      [out] 0 on success, 1..13 a fault code (see the README);
 *                     left as the host had it when an exception ended the call,
 *                     in which case "dederir.err" in the current directory
 *                     holds "error in dederir"
 *
 * The return value is always 0.
 */
#ifndef DEDERIR_H
#define DEDERIR_H

#if defined(_WIN32) && !defined(_WIN64)
#  define DEDERIR_CALL __stdcall
#  if defined(DEDERIR_BUILDING)
#    define DEDERIR_API __declspec(dllexport)
#  else
#    define DEDERIR_API __declspec(dllimport)
#  endif
#elif defined(_WIN32)
#  define DEDERIR_CALL
#  if defined(DEDERIR_BUILDING)
#    define DEDERIR_API __declspec(dllexport)
#  else
#    define DEDERIR_API __declspec(dllimport)
#  endif
#else
#  define DEDERIR_CALL
#  if defined(DEDERIR_BUILDING)
#    define DEDERIR_API __attribute__((visibility("default")))
#  else
#    define DEDERIR_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

DEDERIR_API int DEDERIR_CALL dederirdll(
    double* k, double* p, double* q, double* n,
    double* data, double* ar, double* ma, double* cov,
    double* want_resid, double* resid, double* scale, double* psi_tol,
    double* loglik, double* sumsq, double* logdet, double* ifault);

#ifdef __cplusplus
}
#endif

#endif /* DEDERIR_H */
