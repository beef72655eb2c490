// The machine's bound for the exact derivative tile's instruction mix,
// measured on this processor: the tile's inner loop without its loads
// (twelve independent accumulators, each term an FMA and the two
// conversions that round it to float), and a chain of dependent FMAs whose
// known latency gives the clock. Compiled for AVX2 and FMA alone, like the
// tile itself, and called only where the processor has them.
#include <immintrin.h>

namespace cheb2d::bench {

namespace {

inline __m256d rounded(__m256d x) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(x)); }

}  // namespace

double tile_mix(long steps) {
  const __m256d a0 = _mm256_set1_pd(0.75), a1 = _mm256_set1_pd(-0.5), b = _mm256_set1_pd(1e-3);
  __m256d l0 = _mm256_setzero_pd(), l1 = l0, l2 = l0, l3 = l0, l4 = l0, l5 = l0;
  __m256d h0 = l0, h1 = l0, h2 = l0, h3 = l0, h4 = l0, h5 = l0;
  for (long k = 0; k < steps; ++k) {
    l0 = rounded(_mm256_fmadd_pd(a0, b, l0));
    h0 = rounded(_mm256_fmadd_pd(a1, b, h0));
    l1 = rounded(_mm256_fmadd_pd(a0, b, l1));
    h1 = rounded(_mm256_fmadd_pd(a1, b, h1));
    l2 = rounded(_mm256_fmadd_pd(a0, b, l2));
    h2 = rounded(_mm256_fmadd_pd(a1, b, h2));
    l3 = rounded(_mm256_fmadd_pd(a0, b, l3));
    h3 = rounded(_mm256_fmadd_pd(a1, b, h3));
    l4 = rounded(_mm256_fmadd_pd(a0, b, l4));
    h4 = rounded(_mm256_fmadd_pd(a1, b, h4));
    l5 = rounded(_mm256_fmadd_pd(a0, b, l5));
    h5 = rounded(_mm256_fmadd_pd(a1, b, h5));
    // Keeps every accumulator a register the loop must update.
    __asm__ volatile("" : "+x"(l0), "+x"(l1), "+x"(l2), "+x"(l3), "+x"(l4), "+x"(l5));
    __asm__ volatile("" : "+x"(h0), "+x"(h1), "+x"(h2), "+x"(h3), "+x"(h4), "+x"(h5));
  }
  const __m256d s = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(l0, l1), _mm256_add_pd(l2, l3)),
                                  _mm256_add_pd(_mm256_add_pd(l4, l5), _mm256_add_pd(h0, h5)));
  return _mm256_cvtsd_f64(s);
}

double fma_chain(long steps) {
  const __m256d a = _mm256_set1_pd(0.999), b = _mm256_set1_pd(1e-7);
  __m256d acc = _mm256_set1_pd(1e-3);
  for (long k = 0; k < steps; ++k) {
    acc = _mm256_fmadd_pd(a, b, acc);
    __asm__ volatile("" : "+x"(acc));
  }
  return _mm256_cvtsd_f64(acc);
}

}  // namespace cheb2d::bench
