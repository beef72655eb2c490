// Where the build has no AVX2 tile, there is no instruction mix to measure:
// the benchmark does not register these.
namespace cheb2d::bench {
double tile_mix(long) { return 0.0; }
double fma_chain(long) { return 0.0; }
}  // namespace cheb2d::bench
