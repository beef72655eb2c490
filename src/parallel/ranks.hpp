// The ranks of a run: the processes that share one shot, each stepping a
// set of whole patches. The solver and the driver see this interface only;
// the program starts MPI behind it when a launcher (mpirun, srun) started
// it, and runs on one rank otherwise, as the library, the tools and the
// Python module always do.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

namespace cheb2d {

// A block of floats sent to or received from another rank. Blocks between
// two ranks arrive in the order both list them.
struct Transfer {
  int peer;
  float* data;
  std::size_t count;
};

// A rank the run cannot reach any more (its process died, or the transport
// failed): the run ends on every rank.
struct RanksLost : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Ranks {
 public:
  virtual ~Ranks() = default;
  virtual int rank() const = 0;
  virtual int size() const = 0;
  // Sends and receives every block at once and returns when all are done.
  // A stop signal that arrives while a peer does not answer ends the wait
  // with Interrupted (run/interrupt.hpp); a lost peer with RanksLost.
  virtual void exchange(std::span<const Transfer> sends, std::span<const Transfer> receives) = 0;
  // The largest of every rank's value, on every rank.
  virtual long long largest(long long value) = 0;
  // The sum of every rank's value, on every rank.
  virtual long long total(long long value) = 0;
  // Rank 0's text, on every rank.
  virtual void broadcast(std::string& text) = 0;
  // Ends the process of every rank with this exit status.
  [[noreturn]] virtual void abort(int status) = 0;
  // Whether a wait was given up (a peer lost): the process then ends
  // without the transport's orderly close, which would wait for it.
  virtual bool broken() const = 0;
};

// The one rank of a run in a single process.
Ranks& one_rank();

// The ranks of this process: MPI's when a launcher started it and the
// program is built with MPI, else none (the run takes one_rank()).
std::unique_ptr<Ranks> start_ranks(int& argc, char**& argv);

}  // namespace cheb2d
