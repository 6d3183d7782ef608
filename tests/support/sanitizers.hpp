// sanitizers.hpp: which sanitizer runtime this test binary was built with,
// for both compilers (GCC defines __SANITIZE_*__, clang answers
// __has_feature).
//
//   DEDERIR_TEST_ASAN       AddressSanitizer
//   DEDERIR_TEST_TSAN       ThreadSanitizer
//   DEDERIR_TEST_SANITIZED  either of them.  These runtimes end the process
//                           on an allocation they cannot serve instead of
//                           throwing std::bad_alloc, so a test whose
//                           allocation must genuinely fail is left out.
#ifndef DEDERIR_TESTS_SUPPORT_SANITIZERS_HPP
#define DEDERIR_TESTS_SUPPORT_SANITIZERS_HPP

#if defined(__SANITIZE_ADDRESS__)
#  define DEDERIR_TEST_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#  define DEDERIR_TEST_TSAN 1
#endif
#if defined(__has_feature)
#  if __has_feature(address_sanitizer) && !defined(DEDERIR_TEST_ASAN)
#    define DEDERIR_TEST_ASAN 1
#  endif
#  if __has_feature(thread_sanitizer) && !defined(DEDERIR_TEST_TSAN)
#    define DEDERIR_TEST_TSAN 1
#  endif
#endif
#if defined(DEDERIR_TEST_ASAN) || defined(DEDERIR_TEST_TSAN)
#  define DEDERIR_TEST_SANITIZED 1
#endif

#endif
