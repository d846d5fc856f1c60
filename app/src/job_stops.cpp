/*
 * Tracks running jobs, each holding its ids and a stop source, under one mutex. enter registers a
 * job for as long as the returned Entry lives. stop and stop_all only request stops.
 */
#include "tavu/job_stops.hpp"

#include <algorithm>

namespace tavu {

JobStops::Entry::~Entry() {
  const std::lock_guard lock(stops_.mutex_);
  stops_.jobs_.erase(job_);
}

JobStops::Entry JobStops::enter(std::vector<std::string> ids) {
  const std::lock_guard lock(mutex_);
  jobs_.push_front(Job{std::move(ids), std::stop_source()});
  return Entry(*this, jobs_.begin());
}

// A job is stopped when any of its ids appears in ids. A job entered with no ids is reached only
// by stop_all.
void JobStops::stop(const std::vector<std::string>& ids) {
  const std::lock_guard lock(mutex_);
  for (Job& job : jobs_) {
    const bool named = std::any_of(job.ids.begin(), job.ids.end(), [&](const std::string& id) {
      return std::find(ids.begin(), ids.end(), id) != ids.end();
    });
    if (named) job.source.request_stop();
  }
}

void JobStops::stop_all() {
  const std::lock_guard lock(mutex_);
  for (Job& job : jobs_) job.source.request_stop();
}

}  // namespace tavu
