// The team's sharing of a stage's jobs: every job runs exactly once, at
// every team size and job count, stage after stage; a thread that finishes
// its own share takes jobs of a slower thread's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "solver/team.hpp"

namespace cheb2d {
namespace {

TEST(TeamJobs, EveryJobOfEveryStageRunsExactlyOnce) {
  // Job counts below, at and above the team size, and the count of a stage
  // at 801 points per side.
  const std::vector<int> job_counts = {0, 1, 2, 3, 7, 15, 16, 136, 1000, 8040};
  constexpr int rounds = 20;
  for (int threads : {1, 2, 3, 8, 15}) {
    std::vector<std::vector<std::atomic<int>>> runs;
    for (int r = 0; r < rounds; ++r)
      for (int jobs : job_counts) runs.emplace_back(static_cast<std::size_t>(jobs));
    run_on_team(threads, 100, [&](const Team& team) {
      std::size_t stage = 0;
      for (int r = 0; r < rounds; ++r) {
        for (int jobs : job_counts) {
          std::vector<std::atomic<int>>& count = runs[stage++];
          share_jobs(team, jobs, [&](int n) { count[static_cast<std::size_t>(n)].fetch_add(1); });
        }
        // A barrier without jobs between stages, as the serial work has.
        team_barrier(team);
      }
    });
    for (std::size_t stage = 0; stage < runs.size(); ++stage)
      for (std::size_t n = 0; n < runs[stage].size(); ++n)
        ASSERT_EQ(runs[stage][n].load(), 1) << threads << " threads, stage " << stage << ", job " << n;
  }
}

// The order in which threads get jobs, taken one call at a time: its own
// share from the front, then the others' from the back, the next rank first.
TEST(TeamJobs, AThreadTakesItsOwnShareFirstThenTheLastJobsOfTheNextShares) {
  TeamSync sync;
  sync.set_size(4);
  const unsigned stage = sync.stage();
  // 10 jobs over 4 threads: shares [0, 2), [2, 5), [5, 7), [7, 10).
  const std::vector<std::pair<int, int>> calls = {{1, 2}, {1, 3}, {1, 4}, {1, 6},  {1, 5},  {1, 9}, {0, 0},
                                                  {3, 7}, {3, 8}, {3, 1}, {3, -1}, {2, -1}, {0, -1}};
  for (const auto& [rank, job] : calls) EXPECT_EQ(sync.next_job(rank, stage, 10), job) << "rank " << rank;
}

TEST(TeamJobs, TheOthersTakeTheJobsOfAThreadThatIsHeldUp) {
  constexpr int jobs = 64;
  std::vector<int> ran_on(jobs, -1);
  const int size = run_on_team(4, 100, [&](const Team& team) {
    bool first = true;
    share_jobs(team, jobs, [&](int n) {
      // Rank 0 is held up in its first job, long enough for the others to
      // finish their shares and empty its own.
      if (team.rank == 0 && first) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      first = false;
      ran_on[static_cast<std::size_t>(n)] = team.rank;
    });
  });
  if (size < 2) GTEST_SKIP() << "the runtime gave one thread";
  for (int n = 0; n < jobs; ++n) EXPECT_NE(ran_on[static_cast<std::size_t>(n)], -1) << "job " << n;
  // Rank 0's own share is the first jobs / size jobs; it ran one of them at
  // most.
  int taken_by_others = 0;
  for (int n = 0; n < jobs / size; ++n) taken_by_others += ran_on[static_cast<std::size_t>(n)] != 0;
  EXPECT_GE(taken_by_others, jobs / size - 1);
}

}  // namespace
}  // namespace cheb2d
