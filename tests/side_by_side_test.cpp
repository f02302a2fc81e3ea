// Tasks side by side: each run once, in order on one thread, waiting for the tasks before, and
// a failure that stops the taking and passes on.

#include "side_by_side.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tablejoin {
namespace {

TEST(SideBySide, EveryTaskRunsOnceOnAtMostTheThreadsAsked) {
  for (const std::size_t count : {0, 1, 5, 200}) {
    for (const std::size_t threads : {1, 3, 8}) {
      SCOPED_TRACE(testing::Message() << count << " tasks, " << threads << " threads");
      std::vector<std::atomic<int>> runs(count);
      std::mutex mutex;
      std::set<std::thread::id> ran_on;
      run_side_by_side(count, threads, [&](std::size_t task, const WaitFor& /*wait_for*/) {
        ++runs[task];
        const std::lock_guard lock(mutex);
        ran_on.insert(std::this_thread::get_id());
      });
      for (std::size_t task = 0; task < count; ++task) EXPECT_EQ(runs[task], 1) << task;
      EXPECT_LE(ran_on.size(), threads);
    }
  }
}

TEST(SideBySide, OnOneThreadTheTasksRunInOrderOnTheCallers) {
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::size_t> order;
  run_side_by_side(6, 1, [&](std::size_t task, const WaitFor& /*wait_for*/) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    order.push_back(task);
  });
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
}

TEST(SideBySide, ATaskThatWaitsForAnEarlierOneSeesAllItDid) {
  // Each odd task waits for the even one before it, which takes a while and then writes.
  constexpr std::size_t kTasks = 40;
  std::vector<int> written(kTasks, 0);
  std::vector<int> seen(kTasks, 0);
  run_side_by_side(kTasks, 4, [&](std::size_t task, const WaitFor& wait_for) {
    if (task % 2 == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      written[task] = static_cast<int>(task) + 1;
    } else {
      wait_for(task - 1);
      seen[task] = written[task - 1];
    }
  });
  for (std::size_t task = 1; task < kTasks; task += 2) {
    EXPECT_EQ(seen[task], static_cast<int>(task)) << task;
  }
}

TEST(SideBySide, AFailureStopsTheTakingAndPassesOnOnceEveryThreadHasEnded) {
  for (const std::size_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    std::mutex mutex;
    std::size_t running = 0;
    std::size_t last_taken = 0;
    // Task 3 throws. The tasks after it wait for it, so none ends before it has: each thread
    // holds one of them at most when it does.
    const auto failing = [&](std::size_t task, const WaitFor& wait_for) {
      {
        const std::lock_guard lock(mutex);
        ++running;
        last_taken = std::max(last_taken, task);
      }
      const auto done = [&] {
        const std::lock_guard lock(mutex);
        --running;
      };
      if (task == 3) {
        done();
        throw std::runtime_error("task 3");
      }
      if (task > 3) wait_for(3);  // ends although the task it waits for threw
      done();
    };
    try {
      run_side_by_side(1000, threads, failing);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "task 3");
    }
    EXPECT_EQ(running, 0U);  // every task taken had ended
    EXPECT_LE(last_taken, 3 + (threads - 1));
  }
}

}  // namespace
}  // namespace tablejoin
