// Downloaded files in the stage get their list entry's times and reach the disk on a thread of
// their own, as they arrive: neither the transfers nor the placing of the files afterwards wait
// for the disk (placing then renames only; see LocalApply::SetStagedPrepared).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bsync {

// Thread contract: Add from any thread (the sessions that fetch the files); Finish and the
// destructor on the owner's thread. The worker touches only the staged files it is given.
class StagedFlusher {
 public:
  StagedFlusher(std::filesystem::path stage, std::size_t count);
  // Finishes the work (errors dropped).
  ~StagedFlusher();
  StagedFlusher(const StagedFlusher&) = delete;
  StagedFlusher& operator=(const StagedFlusher&) = delete;

  // The file of entry (list index) has arrived in the stage.
  void Add(std::size_t index, std::string entry);
  // Waits for every added file; for each index whether its times were set and its data flushed.
  // Rethrows the first error (a time that does not parse).
  std::vector<bool> Finish();

 private:
  void Work();

  std::filesystem::path stage_;
  std::mutex mutex_;
  std::condition_variable added_;
  std::deque<std::pair<std::size_t, std::string>> queue_;  // guarded by mutex_
  bool closed_ = false;                                    // guarded by mutex_
  std::vector<bool> done_;       // written by the worker only, read after the join
  std::exception_ptr error_;     // the same
  std::thread worker_;
};

}  // namespace bsync
