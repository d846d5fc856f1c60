/*
 * Saves the thread's OpenMP team width, sets it to one, and restores it on destruction.
 */
#include "codec_threads.hpp"

#include <omp.h>

namespace vostrane {

CodecThreads::CodecThreads() : previous_(omp_get_max_threads()) { omp_set_num_threads(1); }

CodecThreads::~CodecThreads() { omp_set_num_threads(previous_); }

}  // namespace vostrane
