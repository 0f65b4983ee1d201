// What the clients of a convergence test should end up with: every user action on a client is
// applied to the client's folder and to a model of the intended result, under the rules the
// sync keeps:
//   - the later modified time wins (an edit of one file on two clients between the same runs
//     loses the earlier edit, the one lost file the rules allow);
//   - a change wins over a deletion;
//   - a deleted folder comes back when another client put something into it.
// An action on a path is taken only by a client that holds the path as it was at the start of
// the round, as a user acts on what the last sync showed. An edit that loses may be kept as a
// conflict copy beside the winner; copies are checked apart from the model.
#pragma once

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sync/sync_harness.h"

namespace bsync::test {

struct Version {
  std::string content;
  int time = 0;
  bool operator==(const Version& o) const { return content == o.content && time == o.time; }
};

struct Model {
  std::map<std::string, Version> files;  // relative path with "/" -> the intended version
  std::set<std::string> dirs;            // every folder, "a" and "a/b"

  // The tree every client, "/files" and the list must show, as SyncClient::Tree() gives it.
  std::map<std::string, std::string> Tree() const {
    std::map<std::string, std::string> tree;
    for (const auto& d : dirs) tree[d] = "<dir>";
    for (const auto& [path, v] : files) tree[path] = v.content;
    return tree;
  }
  void AddParents(const std::string& path) {
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1))
      dirs.insert(path.substr(0, slash));
  }
  // Contents that lost against a later edit of their path: the only ones a conflict copy may
  // hold.
  std::set<std::string> superseded;

  // A version of a path arrives: it wins when the path has none or an older one.
  void Put(const std::string& path, const Version& v) {
    auto it = files.find(path);
    if (it == files.end() || v.time > it->second.time) {
      if (it != files.end()) superseded.insert(it->second.content);
      files[path] = v;
    } else {
      superseded.insert(v.content);
    }
    AddParents(path);
  }
};

inline bool IsBelow(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '/';
}

// Random user actions on the clients, recorded in the model.
class ActionMaker {
 public:
  ActionMaker(Model& model, unsigned seed) : model_(model), random_(seed) {}

  // Call at the start of each round: actions then work on what the round started with.
  void StartRound() { base_ = model_; }

  // One random action on c; returns a short description for failure messages.
  std::string Act(SyncClient& c, const std::string& name) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      std::string done;
      switch (Pick(7)) {
        case 0:
        case 1:
          done = CreateFile(c);
          break;
        case 2:
          done = EditFile(c);
          break;
        case 3:
          done = DeleteFile(c);
          break;
        case 4:
          done = RenameFile(c);
          break;
        case 5:
          done = CreateFolder(c);
          break;
        case 6:
          done = Pick(2) ? DeleteFolder(c) : RenameFolder(c);
          break;
      }
      if (!done.empty()) return name + ": " + done;
    }
    return name + ": nothing";
  }

  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

 private:
  // The paths of the round's start that c holds unchanged (files in the same version).
  std::vector<std::string> HeldFiles(SyncClient& c) {
    std::vector<std::string> held;
    for (const auto& [path, v] : base_.files)
      if (c.Exists(path) && !std::filesystem::is_directory(c.Path(path)) &&
          c.Read(path) == v.content)
        held.push_back(path);
    return held;
  }
  std::vector<std::string> HeldDirs(SyncClient& c) {
    std::vector<std::string> held;
    for (const auto& d : base_.dirs)
      if (std::filesystem::is_directory(c.Path(d))) held.push_back(d);
    return held;
  }
  // A folder c holds exactly as the round started: every file and folder below it unchanged.
  bool HoldsWhole(SyncClient& c, const std::string& dir) {
    std::map<std::string, std::string> expected;
    for (const auto& [path, v] : base_.files)
      if (IsBelow(path, dir)) expected[path] = v.content;
    for (const auto& d : base_.dirs)
      if (IsBelow(d, dir)) expected[d] = "<dir>";
    std::map<std::string, std::string> actual;
    for (const auto& [path, content] : c.Tree())
      if (IsBelow(path, dir)) actual[path] = content;
    return actual == expected;
  }
  bool Free(SyncClient& c, const std::string& path) {
    return !c.Exists(path) && !base_.files.count(path) && !base_.dirs.count(path) &&
           !model_.files.count(path) && !model_.dirs.count(path);
  }
  std::string NewName(const std::string& stem) { return stem + std::to_string(++names_); }
  std::string SomeFolder(SyncClient& c) {
    auto dirs = HeldDirs(c);
    if (dirs.empty() || Pick(3) == 0) return "";
    return dirs[Pick(static_cast<int>(dirs.size()))] + "/";
  }

  std::string CreateFile(SyncClient& c) {
    std::string path = SomeFolder(c);
    if (Pick(4) == 0) path += NewName("d") + "/";
    path += NewName("f") + ".txt";
    if (!Free(c, path)) return {};
    const Version v{"c" + std::to_string(++clock_), clock_ * 10};
    c.Write(path, v.content, v.time);
    model_.Put(path, v);
    return "create " + path;
  }
  std::string EditFile(SyncClient& c) {
    auto held = HeldFiles(c);
    if (held.empty()) return {};
    const std::string path = held[Pick(static_cast<int>(held.size()))];
    const Version v{"e" + std::to_string(++clock_), clock_ * 10};
    c.Write(path, v.content, v.time);
    model_.Put(path, v);
    return "edit " + path;
  }
  // The model loses the path only when nobody changed it since the round started.
  void Deleted(const std::string& path) {
    auto it = model_.files.find(path);
    if (it != model_.files.end() && it->second == base_.files.at(path)) model_.files.erase(it);
  }
  std::string DeleteFile(SyncClient& c) {
    auto held = HeldFiles(c);
    if (held.empty()) return {};
    const std::string path = held[Pick(static_cast<int>(held.size()))];
    c.Remove(path);
    Deleted(path);
    return "delete " + path;
  }
  std::string RenameFile(SyncClient& c) {
    auto held = HeldFiles(c);
    if (held.empty()) return {};
    const std::string from = held[Pick(static_cast<int>(held.size()))];
    const std::string to = SomeFolder(c) + NewName("r") + ".txt";
    if (!Free(c, to)) return {};
    std::filesystem::rename(c.Path(from), c.Path(to));  // keeps the modified time
    Deleted(from);
    model_.Put(to, base_.files.at(from));
    return "rename " + from + " -> " + to;
  }
  std::string CreateFolder(SyncClient& c) {
    const std::string path = SomeFolder(c) + NewName("d");
    if (!Free(c, path)) return {};
    std::filesystem::create_directories(c.Path(path));
    model_.dirs.insert(path);
    model_.AddParents(path);
    return "mkdir " + path;
  }
  // Removes the folder from the model as the round started; what others put into it meanwhile
  // keeps it.
  void FolderDeleted(const std::string& dir) {
    for (const auto& [path, v] : base_.files)
      if (IsBelow(path, dir)) Deleted(path);
    for (const auto& d : base_.dirs)
      if (d == dir || IsBelow(d, dir)) model_.dirs.erase(d);
    for (const auto& [path, v] : model_.files) model_.AddParents(path);
    for (const auto& d : std::set<std::string>(model_.dirs)) model_.AddParents(d + "/");
  }
  std::string PickWholeFolder(SyncClient& c) {
    auto dirs = HeldDirs(c);
    if (dirs.empty()) return {};
    const std::string dir = dirs[Pick(static_cast<int>(dirs.size()))];
    return HoldsWhole(c, dir) ? dir : std::string();
  }
  std::string DeleteFolder(SyncClient& c) {
    const std::string dir = PickWholeFolder(c);
    if (dir.empty()) return {};
    c.Remove(dir);
    FolderDeleted(dir);
    return "rmdir " + dir;
  }
  std::string RenameFolder(SyncClient& c) {
    const std::string dir = PickWholeFolder(c);
    if (dir.empty()) return {};
    const std::string to = NewName("m");
    if (!Free(c, to)) return {};
    std::filesystem::rename(c.Path(dir), c.Path(to));
    for (const auto& [path, v] : base_.files)
      if (IsBelow(path, dir)) model_.Put(to + path.substr(dir.size()), v);
    model_.dirs.insert(to);
    for (const auto& d : base_.dirs)
      if (IsBelow(d, dir)) model_.dirs.insert(to + d.substr(dir.size()));
    FolderDeleted(dir);
    return "rename folder " + dir + " -> " + to;
  }

  Model& model_;
  Model base_;
  std::mt19937 random_;
  int clock_ = 0;
  int names_ = 0;
};

}  // namespace bsync::test
