// The program built without MPI: every run is one rank.
#include "parallel/ranks.hpp"

namespace cheb2d {

std::unique_ptr<Ranks> start_ranks(int&, char**&) { return nullptr; }

}  // namespace cheb2d
