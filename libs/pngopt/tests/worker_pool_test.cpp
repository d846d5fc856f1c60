// The pool's batches keep to the width they are given: the memory a round may use is counted per thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "worker_pool.hpp"

namespace pngopt::detail {
namespace {

void raise_to(std::atomic<unsigned>& value, unsigned at_least) {
  unsigned seen = value.load();
  while (at_least > seen && !value.compare_exchange_weak(seen, at_least)) {
  }
}

// Each task waits, up to a time limit, for `width` tasks to be running at once; the most seen at once is the
// batch's real width.
unsigned widest_batch(WorkerPool& pool, unsigned width, std::size_t tasks) {
  std::atomic<unsigned> running{0};
  std::atomic<unsigned> widest{0};
  std::atomic<unsigned> highest_worker{0};
  pool.run(tasks, [&](std::size_t, unsigned worker) {
    raise_to(widest, ++running);
    raise_to(highest_worker, worker);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (running.load() < width && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    raise_to(widest, running.load());
    --running;
  }, width);
  EXPECT_LT(highest_worker.load(), width);
  return widest.load();
}

TEST(WorkerPool, ABatchRunsOnExactlyItsWidth) {
  WorkerPool pool(4);
  ASSERT_EQ(pool.size(), 4u);
  EXPECT_EQ(widest_batch(pool, 2, 8), 2u);
  EXPECT_EQ(widest_batch(pool, 4, 8), 4u);
  EXPECT_EQ(widest_batch(pool, 1, 4), 1u);
  EXPECT_EQ(widest_batch(pool, 9, 8), 4u) << "never wider than the pool";
}

}  // namespace
}  // namespace pngopt::detail
