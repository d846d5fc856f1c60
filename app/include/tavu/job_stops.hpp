// The stops of the image jobs that are running, by the store ids they read and write: removing a file from
// the page (clear_files) or every file (clear_all) stops the jobs on them, and a stopped job ends the decoder
// program it runs (a HEIC's). A job enters with its ids and leaves when its entry goes.
#pragma once

#include <list>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace tavu {

class JobStops {
  struct Job {
    std::vector<std::string> ids;
    std::stop_source source;
  };

 public:
  JobStops() = default;
  JobStops(const JobStops&) = delete;
  JobStops& operator=(const JobStops&) = delete;

  class Entry {
   public:
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry();
    [[nodiscard]] std::stop_token token() const { return token_; }

   private:
    friend class JobStops;
    Entry(JobStops& stops, std::list<Job>::iterator job) : stops_(stops), job_(job), token_(job->source.get_token()) {}
    JobStops& stops_;
    std::list<Job>::iterator job_;
    std::stop_token token_;
  };

  [[nodiscard]] Entry enter(std::vector<std::string> ids);
  // Stops every running job that reads or writes one of `ids`.
  void stop(const std::vector<std::string>& ids);
  void stop_all();

 private:
  std::mutex mutex_;
  std::list<Job> jobs_;
};

}  // namespace tavu
