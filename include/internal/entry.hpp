// Entry and set-up: conversion of the double-coded counts, workspace
// allocation, validation and the division of the workspace into sections.
#ifndef DEDERIR_INTERNAL_ENTRY_HPP
#define DEDERIR_INTERNAL_ENTRY_HPP

#include <cstdint>
#include <memory>

#include "internal/plan.hpp"

namespace dederir {

// A double-coded count as the 32-bit int the computation uses: truncated
// toward zero to 64 bits, low 32 bits taken as signed; NaN, infinities and
// magnitudes of 2^63 or more give 0.
int count_from_double(double x) noexcept;

// machine_eps: the spacing of doubles at 1.0, found by halving.
void machine_eps(double& eps) noexcept;

// check_and_partition: validates the dimensions (faults 1..8), divides work
// into ws1..ws11 and runs the likelihood.  Neither workspace is touched when
// it reports faults 1..8.
void check_and_partition(int k, int lda, int p, int q, int n, const double* data,
                         const double* ar, const double* ma, double* cov, int want_resid,
                         double* resid, double scale, double psi_tol, double& loglik,
                         double& sumsq, double& logdet, double* work, std::int64_t lwork,
                         int* iwork, std::int64_t liwork, int& ifault) noexcept;

// The two workspaces of one call.  call_with_workspace allocates into a record
// owned by its caller and releases both before it returns normally; a guard
// that abandons the call without unwinding (a processor fault caught on
// Windows) releases them through the record instead.
struct Workspaces {
  std::unique_ptr<double[]> work;
  std::unique_ptr<int[]> iwork;
  void release() noexcept {
    work.reset();
    iwork.reset();
  }
};

// call_with_workspace: the export's body.  Throws std::bad_alloc when the
// workspace cannot be sized or allocated; the export catches it.  Apart from
// the record `ws` it holds no object with a destructor, so abandoning it by a
// long jump skips nothing but the release that the record's owner performs.
int call_with_workspace(Workspaces& ws, double* k, double* p, double* q, double* n,
                        double* data, double* ar, double* ma, double* cov,
                        double* want_resid, double* resid, double* scale, double* psi_tol,
                        double* loglik, double* sumsq, double* logdet, double* ifault);

// The same with a record of its own, for callers without a long-jump guard.
int call_with_workspace(double* k, double* p, double* q, double* n, double* data, double* ar,
                        double* ma, double* cov, double* want_resid, double* resid,
                        double* scale, double* psi_tol, double* loglik, double* sumsq,
                        double* logdet, double* ifault);

}  // namespace dederir

#endif
