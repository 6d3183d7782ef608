// Compile-time series count for the loops that run once per observation or
// per weight block.  When k is a constant the loops over the k rows of a
// block unroll completely and their k independent running sums stay in
// registers; the sums themselves, and their order, are the same for every k.
#ifndef DEDERIR_INTERNAL_STATIC_K_HPP
#define DEDERIR_INTERNAL_STATIC_K_HPP

#include <type_traits>

#include "internal/matrix_view.hpp"

// Full unrolling of a loop over the rows (or columns) of a k x k block.
#define DEDERIR_UNROLL _Pragma("GCC unroll 16")

namespace dederir {

// Largest k with an instantiation of its own.
constexpr int kMaxStaticK = 12;
// Largest k whose per-row sums are held in local arrays; larger k take the
// plain loops over the matrix views.
constexpr int kMaxLocalK = 32;

template <int KC>
using StaticK = std::integral_constant<int, KC>;

// f(StaticK<k>{}) for 1 <= k <= kMaxStaticK, f(StaticK<0>{}) (k known only at
// run time) otherwise.
template <class F>
decltype(auto) with_static_k(index_t k, F&& f) {
  static_assert(kMaxStaticK == 12, "one case per instantiated k");
  switch (k) {
    case 1: return f(StaticK<1>{});
    case 2: return f(StaticK<2>{});
    case 3: return f(StaticK<3>{});
    case 4: return f(StaticK<4>{});
    case 5: return f(StaticK<5>{});
    case 6: return f(StaticK<6>{});
    case 7: return f(StaticK<7>{});
    case 8: return f(StaticK<8>{});
    case 9: return f(StaticK<9>{});
    case 10: return f(StaticK<10>{});
    case 11: return f(StaticK<11>{});
    case 12: return f(StaticK<12>{});
    default: return f(StaticK<0>{});
  }
}

}  // namespace dederir

#endif
