// The ranks of a run over MPI. MPI starts only when a launcher started the
// process (its environment says so), so that a plain run of the program
// stays one process without MPI's start-up. Every call is made by one
// thread at a time (MPI_THREAD_SERIALIZED: the team's serial part), every
// wait polls, so that a stop signal is seen while a peer does not answer.
#include <mpi.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <vector>

#include "parallel/ranks.hpp"
#include "run/interrupt.hpp"

namespace cheb2d {

namespace {

// How long a rank waits for its peers once a stop signal has arrived: the
// launcher that sends the signal to every rank also ends them a little
// later (Open MPI after one second), and a peer that has died never
// answers. In that time the run's record is written.
constexpr std::chrono::milliseconds wait_after_signal{250};

bool launched_by_mpi() {
  for (const char* v : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"})
    if (std::getenv(v) != nullptr) return true;
  return false;
}

class MpiRanks final : public Ranks {
 public:
  MpiRanks(int& argc, char**& argv) {
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_SERIALIZED, &provided);
    MPI_Comm_dup(MPI_COMM_WORLD, &comm_);
    MPI_Comm_set_errhandler(comm_, MPI_ERRORS_RETURN);
    MPI_Comm_rank(comm_, &rank_);
    MPI_Comm_size(comm_, &size_);
    if (provided < MPI_THREAD_SERIALIZED && rank_ == 0)
      std::cerr << "cheb2d: this MPI library does not allow calls from any thread of a process; run with "
                   "OMP_NUM_THREADS=1\n";
  }
  ~MpiRanks() override {
    if (broken_) return;
    MPI_Comm_free(&comm_);
    MPI_Finalize();
  }
  int rank() const override { return rank_; }
  int size() const override { return size_; }

  void exchange(std::span<const Transfer> sends, std::span<const Transfer> receives) override {
    requests_.clear();
    for (const Transfer& t : receives) post(MPI_Irecv(t.data, count(t), MPI_FLOAT, t.peer, tag, comm_, next()));
    for (const Transfer& t : sends) post(MPI_Isend(t.data, count(t), MPI_FLOAT, t.peer, tag, comm_, next()));
    wait();
  }

  long long largest(long long value) override { return reduce(value, MPI_MAX); }
  long long total(long long value) override { return reduce(value, MPI_SUM); }

  void broadcast(std::string& text) override {
    long long n = static_cast<long long>(text.size());
    requests_.clear();
    post(MPI_Ibcast(&n, 1, MPI_LONG_LONG, 0, comm_, next()));
    wait();
    text.resize(static_cast<std::size_t>(n));
    requests_.clear();
    post(MPI_Ibcast(text.data(), static_cast<int>(n), MPI_CHAR, 0, comm_, next()));
    wait();
  }

  [[noreturn]] void abort(int status) override {
    std::cout.flush();
    std::cerr.flush();
    MPI_Abort(comm_, status);
    std::_Exit(status);
  }

  bool broken() const override { return broken_; }

 private:
  static constexpr int tag = 29;
  static constexpr long spins = 2000;
  static int count(const Transfer& t) { return static_cast<int>(t.count); }

  MPI_Request* next() {
    requests_.emplace_back();
    return &requests_.back();
  }
  void post(int err) {
    if (err != MPI_SUCCESS) lost("a transfer could not start");
  }

  long long reduce(long long value, MPI_Op op) {
    long long out = 0;
    requests_.clear();
    post(MPI_Iallreduce(&value, &out, 1, MPI_LONG_LONG, op, comm_, next()));
    wait();
    return out;
  }

  // Polls until every request is done: spins briefly, then sleeps between
  // polls, a little longer each time up to a tenth of a millisecond, so
  // that a rank waiting for a slower one (on a machine shared with other
  // work, or with more ranks than processors) leaves the processor to it.
  void wait() {
    using clock = std::chrono::steady_clock;
    clock::time_point signalled{};
    long pause_ns = 2000;
    for (long polls = 0;; ++polls) {
      int done = 0;
      if (MPI_Testall(static_cast<int>(requests_.size()), requests_.data(), &done, MPI_STATUSES_IGNORE) != MPI_SUCCESS)
        lost("a peer rank could not be reached");
      if (done) return;
      if (const int sig = interrupt_signal()) {
        if (signalled == clock::time_point{}) signalled = clock::now();
        if (clock::now() - signalled > wait_after_signal) {
          broken_ = true;
          throw Interrupted{sig};
        }
      }
      if (polls < spins) continue;
      const timespec pause{0, pause_ns};
      nanosleep(&pause, nullptr);
      pause_ns = std::min(pause_ns * 2, 100000L);
    }
  }

  [[noreturn]] void lost(const char* what) {
    broken_ = true;
    throw RanksLost(std::string(what) + " (rank " + std::to_string(rank_) + " of " + std::to_string(size_) + ")");
  }

  MPI_Comm comm_ = MPI_COMM_NULL;
  int rank_ = 0, size_ = 1;
  bool broken_ = false;
  std::vector<MPI_Request> requests_;
};

}  // namespace

std::unique_ptr<Ranks> start_ranks(int& argc, char**& argv) {
  if (!launched_by_mpi()) return nullptr;
  return std::make_unique<MpiRanks>(argc, argv);
}

}  // namespace cheb2d
