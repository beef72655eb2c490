// Point-wise loops compiled twice, for AVX2 and for baseline x86-64, with
// the processor choosing the copy when the program loads (an ifunc): the
// build stays one for every x86-64 machine, and the loops that follow the
// derivative products run 4 doubles a vector where the processor can. Both
// copies do the same operations in the same order on each value, so they
// give the same bits.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(CHEB2D_NO_CLONES)
#define CHEB2D_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define CHEB2D_VECTOR_CLONES
#endif

// The point-wise helpers of a cloned function are inlined into each copy,
// so that they run with the copy's instructions rather than the baseline's.
#if defined(__GNUC__)
#define CHEB2D_INLINE_IN_CLONES __attribute__((always_inline)) inline
#else
#define CHEB2D_INLINE_IN_CLONES inline
#endif
