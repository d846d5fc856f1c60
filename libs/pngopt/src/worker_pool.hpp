// A fixed set of threads that runs one batch of numbered tasks at a time, the caller's thread taking part.
// One pool serves every round of an evaluation, so no round pays for starting threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pngopt::detail {

class WorkerPool {
 public:
  // `threads` counts the caller; 1 runs everything on the caller's thread.
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  [[nodiscard]] unsigned size() const { return size_; }

  // Runs task(i, worker) for every i in [0, n) on the first `width` threads (the caller's among them, at
  // least one, at most size()) and returns when all have finished. `worker` is below that width and no two
  // tasks run at once with the same one, so it can index per-thread state, and the threads past the width
  // make none of it. Running out of memory in a task stops the batch and is thrown again on the caller's
  // thread.
  void run(std::size_t n, const std::function<void(std::size_t, unsigned)>& task, unsigned width);

 private:
  void work(unsigned worker);
  void drain(unsigned worker);

  unsigned size_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(std::size_t, unsigned)>* task_ = nullptr;
  std::size_t count_ = 0;
  std::size_t next_ = 0;
  unsigned width_ = 1;        // threads taking part in the current batch
  unsigned busy_ = 0;         // helper threads of the batch's width still inside it
  unsigned generation_ = 0;   // bumped for every batch, so a helper joins each batch once
  bool out_of_memory_ = false;
  bool stopping_ = false;
  std::vector<std::jthread> helpers_;
};

}  // namespace pngopt::detail
