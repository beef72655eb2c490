// The program built without MPI: every run is one rank. Started by an MPI
// launcher as one of several ranks, it refuses to run rather than have
// every rank run the whole shot into the same files.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "parallel/ranks.hpp"
#include "run/driver.hpp"

namespace cheb2d {

std::unique_ptr<Ranks> start_ranks(int&, char**&) {
  for (const char* v : {"OMPI_COMM_WORLD_SIZE", "PMI_SIZE"}) {
    const char* size = std::getenv(v);
    if (size == nullptr || std::atoi(size) <= 1) continue;
    std::fprintf(stderr,
                 "cheb2d: started as one of %s MPI ranks, but this build has no MPI: build it with Debian's "
                 "libopenmpi-dev installed (CMake option CHEB2D_MPI), or run it without the launcher\n",
                 size);
    std::exit(exit_bad_parameters);
  }
  return nullptr;
}

}  // namespace cheb2d
