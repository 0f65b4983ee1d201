/*
 * Sets each staged download's times and flushes it on one worker thread as it arrives, recording
 * per list index whether that worked. Add queues an entry under the mutex and wakes the worker;
 * Finish closes the queue, joins the worker, then rethrows the first error or returns the results.
 */
#include "sync/staged_flusher.h"

#include "sync/local_apply.h"

namespace bsync {

StagedFlusher::StagedFlusher(std::filesystem::path stage, std::size_t count)
    : stage_(std::move(stage)), done_(count, false), worker_([this] { Work(); }) {}

StagedFlusher::~StagedFlusher() {
  try {
    Finish();
  } catch (...) {
    // An error the owner did not ask for: the files stay unplaced.
  }
}

void StagedFlusher::Add(std::size_t index, std::string entry) {
  {
    std::lock_guard lock(mutex_);
    queue_.emplace_back(index, std::move(entry));
  }
  added_.notify_one();
}

void StagedFlusher::Work() {
  for (;;) {
    std::pair<std::size_t, std::string> next;
    {
      std::unique_lock lock(mutex_);
      added_.wait(lock, [&] { return !queue_.empty() || closed_; });
      // Returns only once the queue is empty, so a close still lets every added file be handled.
      if (queue_.empty()) return;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    if (error_) continue;  // after an error only the queue is emptied
    try {
      // An index beyond count is skipped and stays false.
      if (next.first < done_.size())
        done_[next.first] = LocalApply::PrepareStagedDownload(stage_, next.second);
    } catch (...) {
      error_ = std::current_exception();
    }
  }
}

std::vector<bool> StagedFlusher::Finish() {
  if (worker_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    added_.notify_one();
    worker_.join();
  }
  // Clearing the error lets the destructor's second Finish return quietly.
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
  return done_;
}

}  // namespace bsync
