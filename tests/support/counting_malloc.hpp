// counting_malloc.hpp: counts every allocation of the process.  Every
// allocation, operator new's and Eigen's alike, goes through malloc and its
// relatives; the definitions below take the place of the C library's (which
// they call) and count each one in test_support::g_allocations.  Include it
// in exactly one source file of an executable, after its other headers
// (glibc).
#ifndef DEDERIR_TESTS_SUPPORT_COUNTING_MALLOC_HPP
#define DEDERIR_TESTS_SUPPORT_COUNTING_MALLOC_HPP

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace test_support {
inline std::atomic<long> g_allocations{0};
}  // namespace test_support

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size) {
  ++test_support::g_allocations;
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  ++test_support::g_allocations;
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
  ++test_support::g_allocations;
  return __libc_realloc(p, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  ++test_support::g_allocations;
  return __libc_memalign(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  ++test_support::g_allocations;
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  ++test_support::g_allocations;
  *out = __libc_memalign(alignment, size);
  return *out == nullptr ? ENOMEM : 0;
}
void free(void* p) { __libc_free(p); }
}

#endif
