// Tasks run side by side on a few threads, each thread taking the next task that none has
// taken, as many threads as the system gives up to a bound, the caller's among them.

#ifndef TABLEJOIN_SIDE_BY_SIDE_H_
#define TABLEJOIN_SIDE_BY_SIDE_H_

#include <cstddef>
#include <functional>

namespace tablejoin {

// Waits until task `task` has ended, whether or not it threw.
using WaitFor = std::function<void(std::size_t task)>;
// Task `task`'s work; it may wait for a task before it with `wait_for`.
using SideBySideTask = std::function<void(std::size_t task, const WaitFor& wait_for)>;

// Runs tasks 0 ... count - 1 with `run`, on up to `threads` threads: the caller's, and others
// as the system gives them. Tasks are taken in order, so a task that waits for an earlier one
// waits for a task some thread has taken and will end. Once a task throws, no task is taken
// any more; when all threads have ended, the first exception thrown passes on.
// REQUIRES: a task waits only for tasks before it; threads >= 1.
void run_side_by_side(std::size_t count, std::size_t threads, const SideBySideTask& run);

}  // namespace tablejoin

#endif  // TABLEJOIN_SIDE_BY_SIDE_H_
