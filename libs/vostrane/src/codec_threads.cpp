#include "codec_threads.hpp"

#include <omp.h>

namespace vostrane {

CodecThreads::CodecThreads(std::size_t jobs_running) {
  if (jobs_running <= 1) return;
  previous_ = omp_get_max_threads();
  omp_set_num_threads(1);
}

CodecThreads::~CodecThreads() {
  if (previous_ != 0) omp_set_num_threads(previous_);
}

}  // namespace vostrane
