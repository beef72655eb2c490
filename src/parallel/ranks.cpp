#include "parallel/ranks.hpp"

#include <cstdlib>

namespace cheb2d {

namespace {

class OneRank final : public Ranks {
 public:
  int rank() const override { return 0; }
  int size() const override { return 1; }
  // A single rank has no peer: every block stays where it is.
  void exchange(std::span<const Transfer>, std::span<const Transfer>) override {}
  long long largest(long long value) override { return value; }
  long long total(long long value) override { return value; }
  void broadcast(std::string&) override {}
  [[noreturn]] void abort(int status) override { std::_Exit(status); }
  bool broken() const override { return false; }
};

}  // namespace

Ranks& one_rank() {
  static OneRank ranks;
  return ranks;
}

}  // namespace cheb2d
