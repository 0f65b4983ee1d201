// What the core shows the user: the status line, the action counter, the progress bar and the
// enabled state of the "SYNC NOW" button. The run thread calls these; implementations hand the
// values to their own thread and must stay cheap (a scan of 100,000 files counts 100,000 actions).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace bsync {

// What a run changed, for the user's record of recent changes.
enum class ChangeKind {
  Downloaded,       // a file of the server took its place in the sync folder (new or newer)
  Uploaded,         // a file of the sync folder was published in "/files"
  DeletedHere,      // a file another client deleted left the sync folder (into the trash)
  DeletedOnServer,  // a file deleted in the sync folder was deleted in "/files"
  ConflictCopy,     // a conflict copy was made; the path is the copy's
  MovedToTrash,     // a replaced local version went to the trash
};

class Observer {
 public:
  virtual ~Observer() = default;
  // Sets the status line; text is UTF-8.
  virtual void ShowStatus(const std::string& text) = 0;
  // Adds one to the action counter and shows it.
  virtual void CountAction() = 0;
  // Sets the action counter to 0 without showing it; the next CountAction shows 1.
  virtual void ResetActionCount() {}
  virtual void SetProgressMax(int /*max*/) {}
  virtual void SetProgressPosition(int /*position*/) {}
  virtual void SetSyncEnabled(bool /*enabled*/) {}
  // A file or folder the run leaves out, and why (UTF-8, the path relative to the sync folder
  // with "/"): a name the server or the list cannot hold, a file that cannot be read. Once per
  // path and run, from the run's thread.
  virtual void LeftOut(const std::string& /*path*/, const std::string& /*reason*/) {}
  // A change the run carried out (UTF-8, the path relative to the sync folder with "/"), once it
  // took effect. From the run's thread.
  virtual void Changed(ChangeKind /*kind*/, const std::string& /*path*/) {}
};

// Shows nothing; for callers that have no user interface.
class NullObserver : public Observer {
 public:
  void ShowStatus(const std::string&) override {}
  void CountAction() override {}
};

// Keeps what it is shown, for tests and the command-line tool. Safe to call from any thread.
class RecordingObserver : public Observer {
 public:
  void ShowStatus(const std::string& text) override {
    std::lock_guard lock(mutex_);
    statuses_.push_back(text);
  }
  void CountAction() override { actions_.fetch_add(1, std::memory_order_relaxed); }
  void ResetActionCount() override { actions_ = 0; }
  void SetProgressMax(int max) override { progressMax_ = max; }
  void SetProgressPosition(int position) override { progressPosition_ = position; }
  void SetSyncEnabled(bool enabled) override { syncEnabled_ = enabled; }
  void LeftOut(const std::string& path, const std::string& reason) override {
    std::lock_guard lock(mutex_);
    leftOut_.push_back(path + ": " + reason);
  }
  void Changed(ChangeKind kind, const std::string& path) override {
    std::lock_guard lock(mutex_);
    changes_.emplace_back(kind, path);
  }

  int Actions() const { return actions_.load(); }
  int ProgressMax() const { return progressMax_.load(); }
  int ProgressPosition() const { return progressPosition_.load(); }
  bool SyncEnabled() const { return syncEnabled_.load(); }
  std::vector<std::string> Statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  // "path: reason" of each LeftOut call, in order.
  std::vector<std::string> LeftOutItems() const {
    std::lock_guard lock(mutex_);
    return leftOut_;
  }
  // Each Changed call, in order.
  std::vector<std::pair<ChangeKind, std::string>> Changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> statuses_;
  std::vector<std::string> leftOut_;
  std::vector<std::pair<ChangeKind, std::string>> changes_;
  std::atomic<int> actions_{0};
  std::atomic<int> progressMax_{100};
  std::atomic<int> progressPosition_{0};
  std::atomic<bool> syncEnabled_{true};
};

}  // namespace bsync
