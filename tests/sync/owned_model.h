// The users' actions of a convergence test in which every path has one owner, and a model of
// what every computer and the server must end up with.
//
// The client that creates a path owns it: only that client edits, renames, deletes or replaces
// it. A top-level name begins with its owner's letter ("a", "b", "c") and everything below a
// folder is made by the folder's owner. So no two clients ever change one path between the same
// runs: no genuine conflict exists, every deletion must stay deleted, and no conflict copy may
// ever appear. Besides creates, edits, deletes and renames the owners change a path's type: a
// file is replaced by a folder of the same name that holds files, a folder by a file.
//
// Every action takes the next tick of a clock for the modified time of what it writes, so
// versions of one path grow newer with each action, and every version has a content of its own.
// The actions are drawn from the random generator and the model alone, never from what the
// folders hold, so that a seed makes the same actions however its runs went; an action makes the
// owner's folder show the model at the paths it touches.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/file_times.h"
#include "support/temp_dir.h"
#include "sync/sync_harness.h"

namespace bsync::test {

// What the trees show of a file: its first line (the version's name and the path it was written
// for), its size and a hash of the whole content, so that a short or damaged copy differs.
inline std::string Digest(const std::string& content) {
  uint32_t hash = 2166136261u;
  for (unsigned char ch : content) hash = (hash ^ ch) * 16777619u;
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", hash);
  return content.substr(0, content.find('\n')) + " [" + std::to_string(content.size()) + " B " +
         hex + "]";
}

inline constexpr char kDirMark[] = "<dir>";

// The tree of a folder on disk: relative path ("/" separated) -> "<dir>" or the file's Digest.
inline std::map<std::string, std::string> DiskTree(const std::filesystem::path& root) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  if (!std::filesystem::exists(root, ec)) return tree;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string rel = std::filesystem::relative(e.path(), root).generic_string();
    tree[rel] = e.is_directory() ? std::string(kDirMark) : Digest(ReadFile(e.path()));
  }
  return tree;
}

inline bool IsAtOrBelow(const std::string& path, const std::string& top) {
  return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 &&
                         path[top.size()] == '/');
}

struct FileVersion {
  std::string content;
  int time = 0;  // seconds after At(0)
};

struct OwnedModel {
  std::map<std::string, FileVersion> files;
  std::set<std::string> dirs;
  std::set<std::string> ever;  // every path the model has held: one not held now was deleted
  std::set<std::string> retyped;  // every path that changed from file to folder or back

  bool AtTypeChange(const std::string& path) const {
    for (const auto& r : retyped)
      if (IsAtOrBelow(path, r)) return true;
    return false;
  }

  std::map<std::string, std::string> Tree() const {
    std::map<std::string, std::string> tree;
    for (const auto& d : dirs) tree[d] = kDirMark;
    for (const auto& [path, v] : files) tree[path] = Digest(v.content);
    return tree;
  }
  // The tree at top and below it.
  std::map<std::string, std::string> Subtree(const std::string& top) const {
    std::map<std::string, std::string> sub;
    for (const auto& [path, value] : Tree())
      if (IsAtOrBelow(path, top)) sub[path] = value;
    return sub;
  }
  void AddFile(const std::string& path, const FileVersion& v) {
    files[path] = v;
    AddParents(path);
    ever.insert(path);
  }
  void AddDir(const std::string& path) {
    dirs.insert(path);
    AddParents(path);
    ever.insert(path);
  }
  void Remove(const std::string& top) {
    std::erase_if(files, [&](const auto& f) { return IsAtOrBelow(f.first, top); });
    std::erase_if(dirs, [&](const std::string& d) { return IsAtOrBelow(d, top); });
  }

 private:
  void AddParents(const std::string& path) {
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      dirs.insert(path.substr(0, slash));
      ever.insert(path.substr(0, slash));
    }
  }
};

class OwnerActions {
 public:
  // At most this many files at any time. With at most 20 files no run's deletions can reach the
  // mass-deletion stop (more than 20 files); the owners' files that are never deleted (Anchor)
  // keep every side from looking emptied. Neither stop is what this test is about.
  static constexpr size_t kMaxFiles = 20;

  OwnerActions(OwnedModel& model, std::vector<std::filesystem::path> syncDirs,
               std::mt19937& random)
      : model_(model), syncDirs_(std::move(syncDirs)), random_(random) {}

  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  // Actions that found the owner's own copy differing from the model.
  int Drifts() const { return drifts_; }

  // The client's file that it keeps for good: "a-keep.txt".
  std::string Anchor(size_t c) {
    const std::string path = Letter(c) + "-keep.txt";
    model_.AddFile(path, NewVersion("c", path));
    Show(c, path);
    return Letter(c) + ": create " + path;
  }

  // One random action of client c; a short description for the log. A note is added when the
  // owner's own copy of what it acts on differed from the model before the action: no run may
  // change what only this client changes.
  std::string Act(size_t c) {
    for (int attempt = 0; attempt < 30; ++attempt) {
      std::string done;
      switch (Pick(14)) {
        case 0: case 1: case 2: done = CreateFile(c); break;
        case 3: case 4: done = EditFile(c); break;
        case 5: case 6: done = DeleteFile(c); break;
        case 7: done = RenameFile(c); break;
        case 8: done = CreateFolder(c); break;
        case 9: done = DeleteFolder(c); break;
        case 10: done = RenameFolder(c); break;
        case 11: case 12: done = FileToFolder(c); break;
        case 13: done = FolderToFile(c); break;
      }
      if (!done.empty()) return Letter(c) + ": " + done;
    }
    return Letter(c) + ": nothing";
  }

 private:
  static std::string Letter(size_t c) { return std::string(1, static_cast<char>('a' + c)); }
  bool Owns(size_t c, const std::string& path) const { return path[0] == 'a' + static_cast<int>(c); }
  bool IsAnchor(const std::string& path) const { return path.find("-keep.") != std::string::npos; }

  std::string NewName(size_t c) { return Letter(c) + std::to_string(++names_); }

  // A version of its own for path: its content names it, its time is the clock's next tick. Most
  // files are small; some are large enough that a download or upload of them takes a while.
  FileVersion NewVersion(const std::string& kind, const std::string& path) {
    ++clock_;
    const std::string id = kind + std::to_string(clock_);
    const int size = Pick(20);
    const size_t extra = size == 0   ? static_cast<size_t>(256 * 1024 + Pick(1280 * 1024))
                         : size < 6 ? static_cast<size_t>(4096 + Pick(60 * 1024))
                                    : static_cast<size_t>(Pick(200));
    std::string content = id + " " + path + "\n";
    const std::string filler = id + ".";
    while (extra > 0 && content.size() < extra) content += filler;
    return {content, clock_ * 10};
  }

  // Makes c's folder show the model at top and below it.
  void Show(size_t c, const std::string& top) {
    const std::filesystem::path root = syncDirs_[c];
    std::filesystem::remove_all(root / top);
    for (const auto& [path, value] : model_.Subtree(top)) {
      if (value == kDirMark) {
        std::filesystem::create_directories(root / path);
        continue;
      }
      const FileVersion& v = model_.files.at(path);
      WriteFile(root / path, v.content);
      SetFileTimes(root / path, At(v.time), At(v.time));
    }
  }
  // " (own copy differed: ...)" when c's folder does not show the model at top.
  std::string Drift(size_t c, const std::string& top) {
    std::map<std::string, std::string> have;
    for (const auto& [path, value] : DiskTree(syncDirs_[c]))
      if (IsAtOrBelow(path, top)) have[path] = value;
    const auto want = model_.Subtree(top);
    if (have == want) return "";
    ++drifts_;
    std::string note = " (own copy differed:";
    for (const auto& [path, value] : have)
      if (!want.count(path) || want.at(path) != value) note += " has " + path + " " + value;
    for (const auto& [path, value] : want)
      if (!have.count(path)) note += " lacks " + path;
    return note + ")";
  }

  std::vector<std::string> FilesOf(size_t c, bool withAnchor) const {
    std::vector<std::string> out;
    for (const auto& [path, v] : model_.files)
      if (Owns(c, path) && (withAnchor || !IsAnchor(path))) out.push_back(path);
    return out;
  }
  std::vector<std::string> DirsOf(size_t c) const {
    std::vector<std::string> out;
    for (const auto& d : model_.dirs)
      if (Owns(c, d)) out.push_back(d);
    return out;
  }
  template <typename T>
  const T& OneOf(const std::vector<T>& v) {
    return v[static_cast<size_t>(Pick(static_cast<int>(v.size())))];
  }
  // Where c puts something new: the top level or one of its folders, at most three deep.
  std::string Place(size_t c) {
    std::vector<std::string> dirs;
    for (const auto& d : DirsOf(c))
      if (std::count(d.begin(), d.end(), '/') < 2) dirs.push_back(d);
    if (dirs.empty() || Pick(3) == 0) return "";
    return OneOf(dirs) + "/";
  }
  bool Room(size_t files) const { return model_.files.size() + files <= kMaxFiles; }
  // Puts n new files into the folder dir, in the model and on c's disk.
  void Fill(size_t c, const std::string& dir, int n) {
    for (int i = 0; i < n; ++i) {
      const std::string path = dir + "/" + NewName(c) + ".txt";
      model_.AddFile(path, NewVersion("c", path));
    }
  }

  std::string CreateFile(size_t c) {
    if (!Room(1)) return {};
    std::string path = Place(c);
    if (Pick(4) == 0) path += NewName(c) + "/";
    path += NewName(c) + ".txt";
    model_.AddFile(path, NewVersion("c", path));
    Show(c, path);
    return "create " + path;
  }
  std::string EditFile(size_t c) {
    const auto files = FilesOf(c, true);
    if (files.empty()) return {};
    const std::string path = OneOf(files);
    const std::string drift = Drift(c, path);
    model_.AddFile(path, NewVersion("e", path));
    Show(c, path);
    return "edit " + path + drift;
  }
  std::string DeleteFile(size_t c) {
    const auto files = FilesOf(c, false);
    if (files.empty()) return {};
    const std::string path = OneOf(files);
    const std::string drift = Drift(c, path);
    model_.Remove(path);
    Show(c, path);
    return "delete " + path + drift;
  }
  std::string RenameFile(size_t c) {
    const auto files = FilesOf(c, false);
    if (files.empty()) return {};
    const std::string from = OneOf(files);
    const std::string to = Place(c) + NewName(c) + ".txt";
    const std::string drift = Drift(c, from);
    const FileVersion v = model_.files.at(from);  // a rename keeps content and time
    model_.Remove(from);
    model_.AddFile(to, v);
    Show(c, from);
    Show(c, to);
    return "rename " + from + " -> " + to + drift;
  }
  std::string CreateFolder(size_t c) {
    const int n = Pick(3);
    if (!Room(static_cast<size_t>(n))) return {};
    const std::string path = Place(c) + NewName(c);
    model_.AddDir(path);
    Fill(c, path, n);
    Show(c, path);
    return "mkdir " + path + (n ? " with " + std::to_string(n) + " files" : "");
  }
  std::string DeleteFolder(size_t c) {
    const auto dirs = DirsOf(c);
    if (dirs.empty()) return {};
    const std::string dir = OneOf(dirs);
    const std::string drift = Drift(c, dir);
    model_.Remove(dir);
    Show(c, dir);
    return "rmdir " + dir + drift;
  }
  std::string RenameFolder(size_t c) {
    const auto dirs = DirsOf(c);
    if (dirs.empty()) return {};
    const std::string from = OneOf(dirs);
    const size_t slash = from.rfind('/');
    const std::string to = (slash == std::string::npos ? "" : from.substr(0, slash + 1)) + NewName(c);
    const std::string drift = Drift(c, from);
    const OwnedModel before = model_;
    model_.Remove(from);
    model_.AddDir(to);
    for (const auto& d : before.dirs)
      if (IsAtOrBelow(d, from)) model_.AddDir(to + d.substr(from.size()));
    for (const auto& [path, v] : before.files)
      if (IsAtOrBelow(path, from)) model_.AddFile(to + path.substr(from.size()), v);
    Show(c, from);
    Show(c, to);
    return "rename folder " + from + " -> " + to + drift;
  }
  // A file replaced by a folder of the same name with one or two files in it.
  std::string FileToFolder(size_t c) {
    const auto files = FilesOf(c, false);
    if (files.empty() || !Room(2)) return {};
    const std::string path = OneOf(files);
    const std::string drift = Drift(c, path);
    const int n = 1 + Pick(2);
    model_.Remove(path);
    model_.AddDir(path);
    model_.retyped.insert(path);
    Fill(c, path, n);
    Show(c, path);
    return "file " + path + " -> folder with " + std::to_string(n) + " files" + drift;
  }
  // A folder and everything in it replaced by a file of the same name.
  std::string FolderToFile(size_t c) {
    const auto dirs = DirsOf(c);
    if (dirs.empty()) return {};
    const std::string path = OneOf(dirs);
    const std::string drift = Drift(c, path);
    model_.Remove(path);
    model_.AddFile(path, NewVersion("c", path));
    model_.retyped.insert(path);
    Show(c, path);
    return "folder " + path + " -> file" + drift;
  }

  OwnedModel& model_;
  std::vector<std::filesystem::path> syncDirs_;
  std::mt19937& random_;
  int clock_ = 0;
  int names_ = 0;
  int drifts_ = 0;
};

}  // namespace bsync::test
