/*
 * table_host: runs one fixed table of calls of dederirdll and prints every
 * output as the exact 64-bit pattern of the double, so that two builds can be
 * compared bit for bit with a plain diff.
 *
 *   Windows (cross-compiled, run under Wine):  dll_table_host OUT
 *     loads dederir.dll from its own folder with LoadLibrary, finds the
 *     export with GetProcAddress and calls it through a stdcall pointer, as a
 *     spreadsheet or statistics package would.
 *   Linux:  table_host_native OUT
 *     calls the same table through libdederir.so.
 *
 * Before the table, the Windows host checks that the callee removes its 64
 * bytes of arguments, by calling the export once from a small assembly thunk
 * that compares the stack pointer before and after.
 *
 * The one allowed difference between the builds is the sign and payload of a
 * NaN (they come from each C runtime's logarithm), so every NaN prints as
 * "nan".  The error file "dederir.err" is removed before each call and its
 * contents printed after it.
 *
 * A NULL data pointer with valid dimensions makes the computation fault.  On
 * Windows the library's guard turns the access violation into the error
 * path.  The Linux library has no such guard (it must not install signal
 * handlers in its host), so the Linux host catches the SIGSEGV itself and
 * stands in for the guard: it writes the error file and reports a return
 * value of 0, while every output array shows what the computation really
 * wrote before the fault.  Its workspaces are lost on that path; the Windows
 * library must release them, which the repeated large faulting calls below
 * would expose (a leak exhausts the 2 GiB address space of a 32-bit process
 * and turns a later call into an allocation failure, which leaves cov
 * unmirrored).
 *
 * The allocation-failure cases ask for workspaces the 32-bit address space
 * cannot hold.  The Linux host lowers its address-space limit to 2 GiB for
 * them, so that both builds see the same failure whatever the machine's
 * memory and overcommit policy.
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#  include <windows.h>
#else
#  include <setjmp.h>
#  include <signal.h>
#  include <sys/resource.h>
#  include "dederir.h"
#endif

#ifdef _WIN32
typedef int(__stdcall* dederirdll_fn)(double*, double*, double*, double*, double*, double*,
                                      double*, double*, double*, double*, double*, double*,
                                      double*, double*, double*, double*);
static dederirdll_fn dederirdll_ptr;

/* int stdcall_popped(void* fn, double** args16, int* result): pushes the 16
 * pointers, calls fn and returns how many bytes of them the callee removed
 * (64 for stdcall, 0 for cdecl); the stack is restored either way. */
__asm__(
    ".text\n"
    ".globl _stdcall_popped\n"
    "_stdcall_popped:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  pushl %ebx\n"
    "  movl 12(%ebp), %esi\n"
    "  movl $15, %ecx\n"
    "1:\n"
    "  pushl (%esi,%ecx,4)\n"
    "  decl %ecx\n"
    "  jns 1b\n"
    "  movl %esp, %edi\n"
    "  call *8(%ebp)\n"
    "  movl %esp, %ecx\n"
    "  subl %edi, %ecx\n"
    "  leal 64(%edi), %esp\n"
    "  movl 16(%ebp), %edx\n"
    "  movl %eax, (%edx)\n"
    "  movl %ecx, %eax\n"
    "  popl %ebx\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebp\n"
    "  ret\n");
int stdcall_popped(void* fn, double** args16, int* result);
#endif

/* ---- printing ---------------------------------------------------------- */

static FILE* out;

static void put_double(double x) {
  uint64_t bits;
  memcpy(&bits, &x, sizeof bits);
  if ((bits & 0x7ff0000000000000ull) == 0x7ff0000000000000ull && (bits & 0x000fffffffffffffull)) {
    fputs(" nan", out);
    return;
  }
  char hex[17];
  for (int i = 15; i >= 0; --i) {
    hex[i] = "0123456789abcdef"[bits & 0xf];
    bits >>= 4;
  }
  hex[16] = '\0';
  fprintf(out, " %s", hex);
}

static void put_array(const char* name, const double* a, size_t count) {
  fprintf(out, "  %s", name);
  if (a == NULL) fputs(" -", out);
  for (size_t i = 0; a != NULL && i < count; ++i) put_double(a[i]);
  fputc('\n', out);
}

static void put_error_file(void) {
  FILE* f = fopen("dederir.err", "rb");
  if (f == NULL) {
    fputs("  errfile none\n", out);
    return;
  }
  char text[64];
  size_t len = fread(text, 1, sizeof text, f);
  fclose(f);
  fprintf(out, "  errfile %u \"%.*s\"\n", (unsigned)len, (int)len, text);
}

/* ---- the table --------------------------------------------------------- */

/* A call: dimensions as the host passes them (doubles) and the model.
 * Arrays are built by make_model from the dimensions; `fill` picks
 * coefficients that provoke one fault. */
enum Fill {
  kStable,      /* small coefficients: a stationary, invertible model */
  kSigmaNotPd,  /* Sigma(2, 2) = -4: clearly not positive definite, fault 9 */
  kUnitRoot,    /* Phi_1 = 1 (k = 1): singular autocovariance equations, fault 10 */
  kZeroMa,      /* Theta_1 = 0 with p = 0: zero pre-sample covariance, fault 11 */
  kExplosiveMa  /* Theta_1 = 3 (k = 1): psi weights diverge, fault 12 */
};

struct Case {
  const char* name;
  double k, p, q, n, want_resid;
  enum Fill fill;
  double scale, psi_tol;
  int null_data;  /* 1: data = NULL (access violation) */
  int null_resid; /* 1: resid = NULL (the call must fault before it writes resid) */
  int low_memory; /* Linux side: 2 GiB address-space limit for this call */
  int repeat;     /* number of calls in a row; 0 (omitted) is one */
};

static const struct Case cases[] = {
    /* valid models, both kinds of residuals */
    {"k2 p1 q1 n10 conditional", 2, 1, 1, 10, 0, kStable, 1.0, 1e-10, 0, 0, 0},
    {"k2 p1 q1 n10 exact", 2, 1, 1, 10, 1, kStable, 1.0, 1e-10, 0, 0, 0},
    {"k3 p2 q2 n25 exact scale 0.7", 3, 2, 2, 25, 1, kStable, 0.7, 1e-12, 0, 0, 0},
    {"k1 p0 q3 n4 exact (n < q)", 1, 0, 3, 4, 1, kStable, 2.5, 1e-10, 0, 0, 0},
    {"k2 p3 q0 n12 conditional", 2, 3, 0, 12, 0, kStable, 1.0, 1e-10, 0, 0, 0},
    {"k2.9 p1.5 q1 n10 want 0.4 (truncated counts)", 2.9, 1.5, 1, 10, 0.4, kStable, 1.0,
     1e-10, 0, 0, 0},
    {"negative scale: NaN log-likelihood", 2, 1, 1, 10, 1, kStable, -1.0, 1e-10, 0, 0, 0},
    /* faults of the dimensions */
    {"fault 1: k = 0", 0, 1, 1, 10, 0, kStable, 1.0, 1e-10, 0, 0, 0},
    {"fault 1: k = NaN", NAN, 1, 1, 10, 0, kStable, 1.0, 1e-10, 0, 0, 0},
    {"fault 2: n = 0", 2, 1, 1, 0, 0, kStable, 1.0, 1e-10, 0, 0, 0},
    {"fault 2: k = 100000, n = 0 (huge plan, nothing allocated)", 100000, 1, 1, 0, 0, kStable,
     1.0, 1e-10, 0, 0, 0},
    {"fault 3: p = -1", 2, -1, 1, 10, 0, kStable, 1.0, 1e-10, 0, 0, 0},
    {"fault 4: q = -1", 2, 1, -1, 10, 0, kStable, 1.0, 1e-10, 0, 0, 0},
    {"fault 5: p = q = 0", 2, 0, 0, 10, 0, kStable, 1.0, 1e-10, 0, 0, 0},
    /* faults of the computation */
    {"fault 9: Sigma not positive definite", 2, 1, 1, 10, 1, kSigmaNotPd, 1.0, 1e-10, 0, 0, 0},
    {"fault 10: unit root", 1, 1, 0, 10, 1, kUnitRoot, 1.0, 1e-10, 0, 0, 0},
    {"fault 11: zero pre-sample covariance", 1, 0, 1, 10, 1, kZeroMa, 1.0, 1e-10, 0, 0, 0},
    {"fault 12: non-invertible MA", 1, 0, 1, 10, 1, kExplosiveMa, 1.0, 1e-10, 0, 0, 0},
    /* allocation failures: the error file, ifault unchanged, nothing computed */
    {"workspace beyond 32-bit sizes: k2000 p1 q0 n1", 2000, 1, 0, 1, 0, kStable, 1.0, 1e-10,
     0, 0, 1},
    {"workspace of 4.2 GB: k214 p1 q0 n1", 214, 1, 0, 1, 0, kStable, 1.0, 1e-10, 0, 0, 1},
    {"normal call after allocation failures", 2, 1, 1, 10, 1, kStable, 1.0, 1e-10, 0, 0, 0},
    /* processor faults: an access violation from an invalid host pointer */
    {"access violation: data = NULL", 2, 1, 1, 10, 1, kStable, 1.0, 1e-10, 1, 0, 0},
    {"normal call after the access violation", 2, 1, 1, 10, 1, kStable, 1.0, 1e-10, 0, 0, 0},
    {"access violation, 400 MB workspace", 2, 1, 0, 12500000, 0, kStable, 1.0, 1e-10, 1, 1, 0,
     6},
    {"normal call after the faulting series", 3, 2, 2, 25, 1, kStable, 0.7, 1e-12, 0, 0, 0},
};

/* Host arrays of one call, sized from the truncated dimensions (the sizes a
 * correct host provides); at least one element each. */
struct Model {
  size_t k, n, p, q;
  double *data, *ar, *ma, *cov, *resid;
  double loglik, sumsq, logdet, ifault;
};

/* The truncated count, as the library converts it, for sizing the arrays. */
static size_t count_of(double x) {
  return x >= 1.0 && x < 1e9 ? (size_t)x : 0;
}

static double* alloc_doubles(size_t count) {
  double* a = (double*)calloc(count > 0 ? count : 1, sizeof(double));
  if (a == NULL) {
    fprintf(stderr, "table_host: out of memory for %u doubles\n", (unsigned)count);
    exit(2);
  }
  return a;
}

/* `count` k x k blocks side by side: `diag` on the diagonal and entries of
 * -step, 0 or step off it, block j divided by j; the diagonal dominates. */
static void fill_blocks(double* a, size_t k, size_t count, double diag, double step) {
  for (size_t j = 0; j < count; ++j)
    for (size_t col = 0; col < k; ++col)
      for (size_t r = 0; r < k; ++r)
        a[r + (j * k + col) * k] =
            (r == col ? diag : step * (double)((r + 2 * col) % 3) - step) / (double)(j + 1);
}

static void make_model(const struct Case* c, struct Model* m) {
  m->k = count_of(c->k);
  m->n = count_of(c->n);
  m->p = count_of(c->p);
  m->q = count_of(c->q);
  /* Invalid dimensions are rejected before anything is read; the host's
   * arrays are then sized for at most 4 series and 10 observations (the
   * k = 100000 case would otherwise ask for 80 GB), enough to show that
   * nothing was written. */
  const int valid = c->k >= 1 && c->n >= 1 && c->p > -1 && c->q > -1 && (c->p >= 1 || c->q >= 1);
  if (!valid) {
    if (m->k > 4) m->k = 4;
    if (m->n > 10) m->n = 10;
  }
  const size_t k = m->k, kk = k * k;
  m->data = c->null_data ? NULL : alloc_doubles(k * m->n);
  m->ar = alloc_doubles(kk * m->p);
  m->ma = alloc_doubles(kk * m->q);
  m->cov = alloc_doubles(kk);
  m->resid = c->null_resid ? NULL : alloc_doubles(k * m->n);

  /* Observations: a fixed, irregular but smooth sequence; only the first
   * 1000 values of a long series are set. */
  for (size_t i = 0; m->data != NULL && i < k * m->n && i < 1000; ++i)
    m->data[i] = 0.8 * ((double)((i * 37) % 17) / 17.0 - 0.5) + 0.05 * (double)(i % 5);
  /* Phi_i and Theta_j: small, so the model is stationary and invertible. */
  fill_blocks(m->ar, k, m->p, 0.5, 0.1);
  fill_blocks(m->ma, k, m->q, -0.4, 0.05);
  /* Sigma: lower triangle 1 + r on the diagonal, 0.2 off it; the strict upper
   * triangle holds 9 so that the library's mirroring shows in the output. */
  for (size_t col = 0; col < k; ++col)
    for (size_t r = 0; r < k; ++r) m->cov[r + col * k] = r == col ? 1.0 + (double)r : r > col ? 0.2 : 9.0;
  for (size_t i = 0; m->resid != NULL && i < k * m->n; ++i) m->resid[i] = -5.0; /* unchanged marker */

  switch (c->fill) {
    case kStable: break;
    case kSigmaNotPd: m->cov[3] = -4.0; break;
    case kUnitRoot: m->ar[0] = 1.0; break;
    case kZeroMa: m->ma[0] = 0.0; break;
    case kExplosiveMa: m->ma[0] = 3.0; break; /* Psi_j = 3^j */
  }
  /* Outputs start as markers, so that "not written" is visible. */
  m->loglik = -1.0;
  m->sumsq = -2.0;
  m->logdet = -3.0;
  m->ifault = 99.0;
}

static void free_model(struct Model* m) {
  free(m->data);
  free(m->ar);
  free(m->ma);
  free(m->cov);
  free(m->resid);
}

#ifndef _WIN32
static sigjmp_buf fault_target;
static void on_segv(int sig) {
  (void)sig;
  siglongjmp(fault_target, 1);
}

/* Stands in for the Windows guard: the Linux library does not catch
 * processor faults, so the host does, and writes what the guard would. */
static int call_catching_segv(double** a) {
  struct sigaction sa, old;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_segv;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGSEGV, &sa, &old);
  int ret;
  if (sigsetjmp(fault_target, 1) == 0) {
    ret = dederirdll(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11],
                     a[12], a[13], a[14], a[15]);
  } else {
    FILE* f = fopen("dederir.err", "w");
    if (f != NULL) {
      fputs("error in dederir", f);
      fclose(f);
    }
    ret = 0;
  }
  sigaction(SIGSEGV, &old, NULL);
  return ret;
}
#endif

static void run_case(const struct Case* c, int call) {
  struct Model m;
  make_model(c, &m);
  double k = c->k, p = c->p, q = c->q, n = c->n, want = c->want_resid;
  double scale = c->scale, psi_tol = c->psi_tol;
  double* data = m.data;
  double* resid = m.resid;
  double* a[16] = {&k,   &p,    &q,       &n,        data,      m.ar,     m.ma,     m.cov,
                   &want, resid, &scale, &psi_tol, &m.loglik, &m.sumsq, &m.logdet, &m.ifault};
  remove("dederir.err");

  int ret;
#ifdef _WIN32
  ret = dederirdll_ptr(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10],
                       a[11], a[12], a[13], a[14], a[15]);
#else
  struct rlimit saved;
  if (c->low_memory) {
    getrlimit(RLIMIT_AS, &saved);
    struct rlimit low = saved;
    low.rlim_cur = (rlim_t)2 << 30;
    if (saved.rlim_cur != RLIM_INFINITY && saved.rlim_cur < low.rlim_cur) low.rlim_cur = saved.rlim_cur;
    setrlimit(RLIMIT_AS, &low);
  }
  ret = call_catching_segv(a);
  if (c->low_memory) setrlimit(RLIMIT_AS, &saved);
#endif

  if (c->repeat > 1)
    fprintf(out, "case %s, call %d of %d\n", c->name, call, c->repeat);
  else
    fprintf(out, "case %s\n", c->name);
  fprintf(out, "  return %d\n", ret);
  put_array("ifault", &m.ifault, 1);
  put_array("loglik", &m.loglik, 1);
  put_array("sumsq", &m.sumsq, 1);
  put_array("logdet", &m.logdet, 1);
  put_array("cov", m.cov, m.k * m.k < 64 ? m.k * m.k : 64);
  const size_t nres = m.k * m.n < 200 ? m.k * m.n : 200;
  put_array("resid", resid, nres);
  put_error_file();
  free_model(&m);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUT\n", argv[0]);
    return 2;
  }
#ifdef _WIN32
  HMODULE dll = LoadLibraryA("dederir.dll");
  if (dll == NULL) {
    fprintf(stderr, "table_host: LoadLibrary(dederir.dll) failed, error %lu\n",
            (unsigned long)GetLastError());
    return 2;
  }
  dederirdll_ptr = (dederirdll_fn)(void*)GetProcAddress(dll, "dederirdll");
  if (dederirdll_ptr == NULL) {
    fprintf(stderr, "table_host: no export named dederirdll\n");
    return 2;
  }
  {
    /* The callee must remove its 16 pointer arguments (stdcall). */
    double k = 2, p = 1, q = 1, n = 0, want = 0, scale = 1, tol = 1e-10;
    double x[4] = {0}, ll = 0, ss = 0, ld = 0, ifault = -1;
    double* a[16] = {&k, &p, &q, &n, x, x, x, x, &want, x, &scale, &tol, &ll, &ss, &ld, &ifault};
    int result = -1;
    int popped = stdcall_popped((void*)dederirdll_ptr, a, &result);
    if (popped != 64 || result != 0 || ifault != 2.0) {
      fprintf(stderr, "table_host: callee removed %d bytes (want 64), returned %d, ifault %g\n",
              popped, result, ifault);
      return 1;
    }
  }
#endif
  out = fopen(argv[1], "wb");
  if (out == NULL) {
    fprintf(stderr, "table_host: cannot write %s\n", argv[1]);
    return 2;
  }
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    for (int call = 1; call <= cases[i].repeat || call == 1; ++call) {
      run_case(&cases[i], call);
      fflush(out);
    }
  fclose(out);
#ifdef _WIN32
  FreeLibrary(dll);
#endif
  return 0;
}
