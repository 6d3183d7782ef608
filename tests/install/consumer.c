/* The installed shared library from C, compiled with pkg-config's flags:
   README's C example.  Prints the log-likelihood; exits 0 when ifault is 0. */
#include <stdio.h>

#include "dederir.h"

int main(void) {
  double k = 2, p = 1, q = 1, n = 3, want_exact = 1, scale = 1, psi_tol = 1e-8;
  double data[6] = {1, 2, 3, 4, 5, 6}, resid[6], ar[4] = {0.5, 0, 0, 0.5};
  double ma[4] = {0.1, 0, 0, 0.1}, cov[4] = {1, 0.5, 0, 2}, loglik, sumsq, logdet, ifault;
  dederirdll(&k, &p, &q, &n, data, ar, ma, cov, &want_exact, resid, &scale, &psi_tol,
             &loglik, &sumsq, &logdet, &ifault);
  printf("ifault %g loglik %.10f\n", ifault, loglik);
  return ifault == 0 ? 0 : 1;
}
