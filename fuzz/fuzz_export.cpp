// libFuzzer target: every input is one call of the export through a guarded
// host (fuzz_case.hpp decodes the bytes, tests/support/guarded_host.hpp checks the call).
// Any violation aborts, so libFuzzer keeps the input as a crash; a call that
// does not return within the -timeout is kept as a hang.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_case.hpp"

namespace {

std::string g_dir;

void remove_private_dir() {
  std::remove((g_dir + "/" + guarded::kErrorFile).c_str());
  rmdir(g_dir.c_str());
}

}  // namespace

// The export writes its error file into the current directory: give the run
// a private one, so that parallel runs and the source tree stay clean.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/dederir-fuzz-XXXXXX";
  if (!mkdtemp(templ.data()) || chdir(templ.c_str()) != 0) {
    std::perror("dederir_fuzz: private directory");
    std::abort();
  }
  g_dir = templ;
  std::atexit(remove_private_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzzcase::Result r = fuzzcase::run(data, size);
  if (!r.violation.empty()) {
    std::fprintf(stderr, "dederir_fuzz: k=%d p=%d q=%d n=%d: %s\n", r.dims.k, r.dims.p,
                 r.dims.q, r.dims.n, r.violation.c_str());
    std::abort();
  }
  return 0;
}
