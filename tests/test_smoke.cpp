// Smoke test of the export: a valid VARMA(1,1) call succeeds.
#include <gtest/gtest.h>

#include "dederir.h"

TEST(Export, ValidCallSucceeds) {
  double data[6] = {1, 2, 3, 4, 5, 6}, resid[6] = {};
  double ar[4] = {0.5, 0, 0, 0.5}, ma[4] = {0.1, 0, 0, 0.1}, cov[4] = {1, 0.5, 0, 2};
  double k = 2, p = 1, q = 1, n = 3, want = 1, scale = 1, tol = 0;
  double loglik = 0, sumsq = 0, logdet = 0, ifault = -1;
  EXPECT_EQ(dederirdll(&k, &p, &q, &n, data, ar, ma, cov, &want, resid, &scale, &tol, &loglik,
                       &sumsq, &logdet, &ifault),
            0);
  EXPECT_EQ(ifault, 0.0);
  EXPECT_EQ(cov[2], 0.5);  // upper triangle mirrored
}
