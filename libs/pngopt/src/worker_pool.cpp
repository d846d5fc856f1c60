/*
 * Runs numbered tasks on a fixed set of helper threads plus the caller. run publishes a batch
 * under the mutex and bumps the generation. Each helper whose number is below the batch width
 * wakes once per generation and pulls task numbers through drain alongside the caller. The last
 * helper to leave signals done_ so run can return. A bad_alloc in any task stops further task
 * numbers from being taken and is thrown again from run once every helper has left.
 */
#include "worker_pool.hpp"

#include <algorithm>
#include <new>
#include <system_error>

namespace pngopt::detail {

WorkerPool::WorkerPool(unsigned threads) : size_(1) {
  const unsigned wanted = threads == 0 ? 1 : threads;
  helpers_.reserve(wanted - 1);
  // A thread that cannot be started (no memory left for its stack) only means fewer trials at once.
  for (unsigned w = 1; w < wanted; ++w) {
    try {
      helpers_.emplace_back([this, w] { work(w); });
    } catch (const std::system_error&) {
      break;
    }
    size_ = w + 1;
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  helpers_.clear();  // joins
}

// Takes task numbers until none are left; the lock is held only to take one.
void WorkerPool::drain(unsigned worker) {
  std::unique_lock lock(mutex_);
  while (next_ < count_ && !out_of_memory_) {
    const std::size_t i = next_++;
    lock.unlock();
    try {
      (*task_)(i, worker);
    } catch (const std::bad_alloc&) {
      lock.lock();
      out_of_memory_ = true;
      continue;
    }
    lock.lock();
  }
}

void WorkerPool::work(unsigned worker) {
  unsigned seen = 0;
  while (true) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      if (worker >= width_) continue;
    }
    drain(worker);
    std::lock_guard lock(mutex_);
    if (--busy_ == 0) done_.notify_one();
  }
}

void WorkerPool::run(std::size_t n, const std::function<void(std::size_t, unsigned)>& task, unsigned width) {
  if (n == 0) return;
  {
    std::lock_guard lock(mutex_);
    task_ = &task;
    count_ = n;
    next_ = 0;
    out_of_memory_ = false;
    width_ = std::clamp(width, 1U, size_);
    // busy_ counts helpers only, because the caller's share ends when its own drain returns; a
    // width of 1 leaves it at 0, so no helper is woken and nothing is waited for.
    busy_ = width_ - 1;
    ++generation_;
  }
  if (busy_ > 0) wake_.notify_all();
  drain(0);
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return busy_ == 0; });
  task_ = nullptr;
  if (out_of_memory_) throw std::bad_alloc();
}

}  // namespace pngopt::detail
