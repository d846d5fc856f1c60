// How wide the codec libraries' own thread teams may be during one job. libimagequant quantises with OpenMP
// teams as wide as the machine; beside other jobs every core already has work, and such a team only
// oversubscribes the cores and spins while its threads wait for each other.
#pragma once

#include <cstddef>

namespace vostrane {

// While it lives, OpenMP parallel regions that this thread starts run on this thread alone when
// `jobs_running` is more than one; a job alone keeps the OpenMP runtime's own choice. OpenMP keeps the
// setting per thread, so jobs on other threads are untouched, and the thread's previous setting comes back
// when the guard ends. The runtime reads its environment (OMP_WAIT_POLICY and the like) when it is loaded,
// before main() runs, so a per-thread setting is the one control a running process has.
class CodecThreads {
 public:
  explicit CodecThreads(std::size_t jobs_running);
  ~CodecThreads();
  CodecThreads(const CodecThreads&) = delete;
  CodecThreads& operator=(const CodecThreads&) = delete;

 private:
  int previous_ = 0;  // the thread's setting before, or 0 when it was left alone
};

}  // namespace vostrane
