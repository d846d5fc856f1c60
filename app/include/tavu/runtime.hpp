// The asynchronous runtime of the backend: worker threads for command tasks and a separate blocking pool for
// the image work, so that decoding and encoding never hold up the tasks of other commands. A task or job that
// ends by an exception is logged; a job's completion learns that it ended without a result.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tavu/job_stops.hpp"
#include "vostrane/memory.hpp"

namespace tavu {

class Runtime {
 public:
  // `workers` threads run tasks; `blocking` threads run blocking jobs. Zero picks a default from the number
  // of logical processors.
  explicit Runtime(std::size_t workers = 0, std::size_t blocking = 0);
  // Stops the image jobs that are running, finishes what was queued, and joins every thread.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker thread.
  void spawn(std::function<void()> task);

  // Runs `job` on the blocking pool, then `done` on a worker thread with the job's error text when the job
  // ended abnormally (an exception), or none when it returned. The worker thread is not held meanwhile.
  void spawn_blocking(std::function<void()> job, std::function<void(std::optional<std::string>)> done);

  // Waits until every task and job spawned so far (and those they spawned) has ended.
  void wait_idle();

  // The memory the image jobs on the blocking pool share (vostrane/memory.hpp): however many run at once,
  // together they reserve at most this much for encoding.
  [[nodiscard]] vostrane::MemoryBudget& memory_budget();

  // The stops of the image jobs on the blocking pool, by the store ids they read and write.
  [[nodiscard]] JobStops& job_stops();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavu
