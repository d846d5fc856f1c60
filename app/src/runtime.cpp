/*
 * Runs posted tasks on an asio io_context served by worker threads, and blocking jobs on a
 * separate asio thread pool whose completion callback is posted back to the workers. A
 * mutex-guarded count of outstanding work lets wait_idle block until every spawned task and
 * blocking job has ended. The destructor relies on that count: it stops jobs, waits for idle,
 * releases the work guard so the workers' run() returns, then joins both thread sets.
 */
#include "tavu/runtime.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "logging/log.hpp"

namespace tavu {
namespace {

// Zero means choose: the hardware thread count, but at least `minimum`; hardware_concurrency may
// report 0, which also yields `minimum` (0 CPUs with minimum 4 gives 4).
std::size_t default_threads(std::size_t requested, std::size_t minimum) {
  if (requested != 0) return requested;
  const std::size_t cpus = std::thread::hardware_concurrency();
  return cpus < minimum ? minimum : cpus;
}

// Runs `body` and returns the text of an exception that escaped it.
template <typename F>
std::optional<std::string> run_catching(F& body) noexcept {
  try {
    body();
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::string("out of memory while running the job");
  } catch (const std::exception& failure) {
    return std::string(failure.what());
  } catch (...) {
    return std::string("unknown failure");
  }
}

}  // namespace

struct Runtime::Impl {
  asio::io_context workers;
  // Keeps workers.run() from returning while the queue is empty; it is reset only in the
  // destructor.
  asio::executor_work_guard<asio::io_context::executor_type> guard{workers.get_executor()};
  std::vector<std::thread> worker_threads;
  asio::thread_pool blocking;

  std::mutex mutex;
  std::condition_variable idle;
  std::size_t outstanding = 0;

  vostrane::MemoryBudget memory{vostrane::kDefaultSharedBudget};
  JobStops job_stops;

  explicit Impl(std::size_t blocking_threads) : blocking(blocking_threads) {}

  void begin() {
    const std::lock_guard lock(mutex);
    ++outstanding;
  }
  void finish() {
    const std::lock_guard lock(mutex);
    if (--outstanding == 0) idle.notify_all();
  }
};

Runtime::Runtime(std::size_t workers, std::size_t blocking)
    : impl_(std::make_unique<Impl>(default_threads(blocking, 4))) {
  const std::size_t count = default_threads(workers, 2);
  for (std::size_t i = 0; i < count; ++i) {
    impl_->worker_threads.emplace_back([this] { impl_->workers.run(); });
  }
}

Runtime::~Runtime() {
  impl_->job_stops.stop_all();
  wait_idle();
  impl_->guard.reset();
  for (auto& thread : impl_->worker_threads) thread.join();
  impl_->blocking.join();
}

void Runtime::spawn(std::function<void()> task) {
  impl_->begin();
  asio::post(impl_->workers, [this, task = std::move(task)]() mutable {
    if (auto failure = run_catching(task)) logging::error("Tavu", "task ended abnormally: {}", *failure);
    // Drops the task's captures before finish(), so once wait_idle returns no task still holds
    // captured state.
    task = nullptr;
    impl_->finish();
  });
}

void Runtime::spawn_blocking(std::function<void()> job, std::function<void(std::optional<std::string>)> done) {
  impl_->begin();
  asio::post(impl_->blocking, [this, job = std::move(job), done = std::move(done)]() mutable {
    std::optional<std::string> failure = run_catching(job);
    job = nullptr;
    if (failure) failure = "blocking job ended abnormally: " + *failure;
    // The done callback is spawned, raising the count, before this job's finish() lowers it, so
    // the count never passes through zero between a job and its callback.
    spawn([done = std::move(done), failure = std::move(failure)]() mutable { done(std::move(failure)); });
    impl_->finish();
  });
}

vostrane::MemoryBudget& Runtime::memory_budget() { return impl_->memory; }

JobStops& Runtime::job_stops() { return impl_->job_stops; }

void Runtime::wait_idle() {
  std::unique_lock lock(impl_->mutex);
  impl_->idle.wait(lock, [this] { return impl_->outstanding == 0; });
}

}  // namespace tavu
