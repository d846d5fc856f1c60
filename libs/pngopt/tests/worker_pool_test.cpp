// The pool's batches keep to the width they are given: the memory a round may use is counted per thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "worker_pool.hpp"

namespace pngopt::detail {
namespace {

// Each task waits until `expected` tasks are running at once, or every task has started; the most seen
// running at once is the batch's real width. A batch narrower than `expected` would wait for ever: the guard
// turns that into a failure, and a sound pool never reaches it.
unsigned widest_batch(WorkerPool& pool, unsigned width, std::size_t tasks, unsigned expected) {
  std::mutex mutex;
  std::condition_variable changed;
  unsigned running = 0;
  std::size_t started = 0;
  unsigned widest = 0;
  std::atomic<unsigned> highest_worker{0};
  pool.run(tasks, [&](std::size_t, unsigned worker) {
    unsigned seen = highest_worker.load();
    while (worker > seen && !highest_worker.compare_exchange_weak(seen, worker)) {
    }
    std::unique_lock lock(mutex);
    ++started;
    widest = std::max(widest, ++running);
    changed.notify_all();
    changed.wait_for(lock, std::chrono::minutes(1), [&] { return running >= expected || started == tasks; });
    widest = std::max(widest, running);
    --running;
  }, width);
  EXPECT_LT(highest_worker.load(), width);
  return widest;
}

TEST(WorkerPool, ABatchRunsOnExactlyItsWidth) {
  WorkerPool pool(4);
  ASSERT_EQ(pool.size(), 4u);
  EXPECT_EQ(widest_batch(pool, 2, 8, 2), 2u);
  EXPECT_EQ(widest_batch(pool, 4, 8, 4), 4u);
  EXPECT_EQ(widest_batch(pool, 1, 4, 1), 1u);
  EXPECT_EQ(widest_batch(pool, 9, 8, 4), 4u) << "never wider than the pool";
}

}  // namespace
}  // namespace pngopt::detail
