/* A small host program: reads a two-column CSV (header row, one row per time
 * point), evaluates a fixed VARMA(1,1) model with the exported function and
 * prints the outputs.  It uses only the public header. */
#include <stdio.h>
#include <stdlib.h>

#include "dederir.h"

#define MAXN 100000

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "examples/demo_data.csv";
  FILE* f = fopen(path, "r");
  if (!f) {
    fprintf(stderr, "demo_host: cannot open %s\n", path);
    return 2;
  }
  static double data[2 * MAXN], resid[2 * MAXN];
  char header[256];
  if (!fgets(header, sizeof header, f)) {
    fprintf(stderr, "demo_host: %s is empty\n", path);
    return 2;
  }
  int nobs = 0;
  while (nobs < MAXN && fscanf(f, "%lf,%lf", &data[2 * nobs], &data[2 * nobs + 1]) == 2) ++nobs;
  fclose(f);

  /* Phi_1 and Theta_1 column-major, Sigma lower triangle (upper is mirrored). */
  double ar[4] = {0.5, -0.2, 0.1, 0.3};
  double ma[4] = {0.3, 0.1, 0.0, -0.2};
  double cov[4] = {1.0, 0.4, 0.0, 0.8};
  double k = 2, p = 1, q = 1, n = nobs, want = 1, scale = 1, psi_tol = 1e-8;
  double loglik = 0, sumsq = 0, logdet = 0, ifault = -1;

  dederirdll(&k, &p, &q, &n, data, ar, ma, cov, &want, resid, &scale, &psi_tol, &loglik, &sumsq,
             &logdet, &ifault);

  printf("VARMA(1,1), k = 2, n = %d observations from %s\n", nobs, path);
  printf("  ifault = %g\n  loglik = %.10f\n  sumsq  = %.10f\n  logdet = %.10f\n", ifault, loglik,
         sumsq, logdet);
  printf("  first exact residual = (%.6f, %.6f)\n", resid[0], resid[1]);
  return ifault == 0 ? 0 : 1;
}
