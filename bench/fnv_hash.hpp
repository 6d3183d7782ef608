// FNV-1a over raw bytes: the golden checkers' hash of every output bit.
#ifndef DEDERIR_BENCH_FNV_HASH_HPP
#define DEDERIR_BENCH_FNV_HASH_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

struct Hash {
  std::uint64_t h = 14695981039346656037ULL;
  void add(const void* data, std::size_t bytes) {
    const unsigned char* b = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < bytes; ++i) {
      h ^= b[i];
      h *= 1099511628211ULL;
    }
  }
  void add(const std::vector<double>& v) { add(v.data(), v.size() * sizeof(double)); }
  void add(double x) { add(&x, sizeof x); }
};

}  // namespace bench

#endif
