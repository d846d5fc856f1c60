// How wide the codec libraries' own thread teams may be during one job. libimagequant quantises with OpenMP
// teams as wide as the machine, whose threads spin while they wait for each other: beside other jobs, or on a
// desktop where other programs keep the cores busy, such a team only oversubscribes the cores and takes
// longer than the job's own thread, for more CPU; on an idle machine it saves a few percent of a job.
#pragma once

namespace vostrane {

// While it lives, OpenMP parallel regions that this thread starts run on this thread alone. OpenMP keeps the
// setting per thread, so jobs on other threads are untouched, and the thread's previous setting comes back
// when the guard ends. The runtime reads its environment (OMP_NUM_THREADS and the like) when it is loaded,
// before main() runs, so a per-thread setting is the one control a running process has.
class CodecThreads {
 public:
  CodecThreads();
  ~CodecThreads();
  CodecThreads(const CodecThreads&) = delete;
  CodecThreads& operator=(const CodecThreads&) = delete;

 private:
  int previous_;  // the thread's setting before
};

}  // namespace vostrane
