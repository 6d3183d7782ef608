// Seed corpus of the fuzzer: one hand-built model for every outcome the
// export can report (faults 0..5 and 9..13, both residual kinds, the error
// file), written in the fuzzer's input format.
//
//   make_seeds write DIR   writes the seeds into DIR
//   make_seeds check DIR   decodes every seed in DIR, checks it passes the
//                          fuzzer's checks with the outcome its name states
//                          (faultNN-... or errorfile-...) and that together
//                          they cover every outcome
//
// Run from a scratch directory: failing calls write the error file there.
#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fuzz_case.hpp"

namespace {

using fuzzcase::CountRange;
using fuzzcase::Writer;

struct Model {
  const char* name;  // faultNN-... or errorfile-...
  int k, p, q, n, want;
  double scale, psi_tol;
  std::vector<double> cov, ar, ma;  // column-major, k x k blocks side by side
  int huge_k = -1, huge_n = -1;     // index into kHugeCounts instead of k, n
  std::vector<double> raw_counts;   // k, p, q, n as raw doubles instead of all four
};

// Deterministic small observations on the 1/64 grid.
double observation(int i) { return ((i * 37) % 61 - 30) / 64.0; }

std::vector<std::uint8_t> encode(const Model& m) {
  Writer w;
  if (!m.raw_counts.empty()) {
    for (double c : m.raw_counts) w.raw_count(c);
  } else {
    if (m.huge_k >= 0) w.huge_count(m.huge_k); else w.small_count(m.k, fuzzcase::kRangeK);
    w.small_count(m.p, fuzzcase::kRangeP);
    w.small_count(m.q, fuzzcase::kRangeQ);
    if (m.huge_n >= 0) w.huge_count(m.huge_n); else w.small_count(m.n, fuzzcase::kRangeN);
  }
  w.small_count(m.want, fuzzcase::kRangeWant);
  bool ok = w.value(m.scale) && w.value(m.psi_tol);
  for (int i = 0; i < 3; ++i) ok = ok && w.value(0.0);  // loglik, sumsq, logdet
  ok = ok && w.value(-1.0);                             // ifault
  for (double x : m.cov) ok = ok && w.value(x);
  for (double x : m.ar) ok = ok && w.value(x);
  for (double x : m.ma) ok = ok && w.value(x);
  if (m.raw_counts.empty() && m.huge_k < 0 && m.huge_n < 0 && m.k > 0 && m.n > 0) {
    for (int i = 0; i < m.k * m.n; ++i) ok = ok && w.value(observation(i));
    for (int i = 0; i < m.k * m.n; ++i) ok = ok && w.value(0.0);  // resid
  }
  if (!ok) {
    std::fprintf(stderr, "make_seeds: %s has a value off the 1/64 grid\n", m.name);
    std::exit(2);
  }
  return w.bytes;
}

const double kTiny = 1e-300, kHuge = 1e300;

const Model kModels[] = {
    {"fault00-varma11-conditional", 2, 1, 1, 10, 0, 1.0, 1.0 / 64,
     {1, 0.25, 0, 1}, {0.5, 0, 0, 0.5}, {0.25, 0, 0.125, 0.25}},
    {"fault00-varma11-exact", 2, 1, 1, 10, 1, 1.0, 1.0 / 64,
     {1, 0.25, 0, 1}, {0.5, 0, 0, 0.5}, {0.25, 0, 0.125, 0.25}},
    {"fault00-varma22-k3-exact", 3, 2, 2, 20, 1, 0.5, kTiny,
     {1, 0.25, 0.125, 0, 1, 0.25, 0, 0, 1},
     {0.25, 0, 0, 0, 0.25, 0, 0, 0, 0.25, 0.125, 0, 0, 0, 0.125, 0, 0, 0, 0.125},
     {0.125, 0, 0, 0.0625, 0.125, 0, 0, 0, 0.125, 0.0625, 0, 0, 0, 0.0625, 0, 0, 0, 0.0625}},
    {"fault00-ma3-n2-conditional", 1, 0, 3, 2, 0, 2.0, 1.0 / 64, {1}, {}, {0.5, 0.25, 0.125}},
    {"fault00-ar2-exact", 1, 2, 0, 30, 1, 1.0, 0.0, {0.5}, {0.5, 0.25}, {}},
    {"fault01-k0", 0, 1, 1, 10, 0, 1.0, 0.0, {}, {}, {}},
    {"fault02-n0", 2, 1, 0, 0, 0, 1.0, 0.0, {1, 0, 0, 1}, {0.5, 0, 0, 0.5}, {}},
    {"fault03-p-negative", 1, -1, 1, 4, 0, 1.0, 0.0, {1}, {}, {0.5}},
    {"fault04-q-negative", 1, 1, -1, 4, 0, 1.0, 0.0, {1}, {0.5}, {}},
    {"fault05-no-model", 2, 0, 0, 4, 0, 1.0, 0.0, {1, 0, 0, 1}, {}, {}},
    {"fault09-cov-negative", 1, 1, 0, 4, 0, 1.0, 0.0, {-1}, {0.5}, {}},
    {"fault10-unit-root", 1, 1, 0, 4, 0, 1.0, 0.0, {1}, {1}, {}},
    {"fault11-explosive-ar", 1, 1, 0, 4, 0, 1.0, 0.0, {1}, {2}, {}},
    {"fault12-noninvertible-ma", 1, 0, 1, 6, 0, 1.0, kTiny, {1}, {}, {2}},
    // Innovation variances 1e-300 and 1e300: standardising the second series
    // into the first through Theta_1 overflows the correction matrix.
    {"fault13-correction-overflow", 2, 0, 1, 4, 0, 1.0, 0.0, {kTiny, 0, 0, kHuge}, {},
     {0, 0, 0.5, 0}},
    // k = 65536, n = 2^30: 2^62 doubles of workspace.
    {"errorfile-unallocatable", 0, 0, 1, 0, 0, 1.0, 0.0, {}, {}, {}, 13, 17},
    // Raw counts whose negative section lengths drove the workspace plan's
    // running sum to INT64_MIN.
    {"fault04-raw-counts-plan-sum", 0, 0, 0, 0, 0, 1.0, 0.0, {}, {}, {}, -1, -1,
     {1073741824.0, 2, -6, 8}},
    {"fault01-raw-counts-plan-sum", 0, 0, 0, 0, 0, 1.0, 0.0, {}, {}, {}, -1, -1,
     {2147483648.0, -1, -2, -2}},
};

std::string outcome_of(const fuzzcase::Result& r) {
  if (r.error_file) return "errorfile";
  char buf[16];
  std::snprintf(buf, sizeof buf, "fault%02d", static_cast<int>(r.ifault));
  return buf;
}

int write_seeds(const std::string& dir) {
  for (const Model& m : kModels) {
    const auto bytes = encode(m);
    std::ofstream(dir + "/" + m.name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  }
  return 0;
}

int check_seeds(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) { std::perror(dir.c_str()); return 2; }
  std::set<std::string> seen;
  int bad = 0;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name[0] == '.') continue;
    std::ifstream f(dir + "/" + name, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
    const fuzzcase::Result r = fuzzcase::run(bytes.data(), bytes.size());
    const std::string got = outcome_of(r);
    if (!r.violation.empty() || name.compare(0, got.size(), got) != 0) {
      std::fprintf(stderr, "%s: outcome %s %s\n", name.c_str(), got.c_str(), r.violation.c_str());
      ++bad;
    }
    seen.insert(name.find("exact") != std::string::npos ? got + "-exact" : got);
  }
  closedir(d);
  for (const char* want : {"fault00", "fault00-exact", "fault01", "fault02", "fault03", "fault04",
                           "fault05", "fault09", "fault10", "fault11", "fault12", "fault13",
                           "errorfile"})
    if (!seen.count(want)) {
      std::fprintf(stderr, "no seed with outcome %s\n", want);
      ++bad;
    }
  std::printf("%zu outcomes covered, %d problems\n", seen.size(), bad);
  return bad ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[1] : "";
  if (mode == "write") return write_seeds(argv[2]);
  if (mode == "check") return check_seeds(argv[2]);
  std::fprintf(stderr, "usage: make_seeds write|check DIR\n");
  return 2;
}
