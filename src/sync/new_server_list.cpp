/*
 * Builds the parts of the list the lock holder publishes: the entries left once others are done,
 * the local folders another client deleted, and the merge of the published local entries with the
 * server list. Each function first indexes the paths of one input in a hash set or map and then
 * walks a list once, so its output keeps that list's order.
 */
#include "sync/new_server_list.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "inventory/list_entry.h"
#include "platform/datetime.h"

namespace bsync {
namespace {

TDateTime ModifiedOf(std::string_view entry) {
  return StrToDateTime(SplitFileEntry(entry).modified);
}

// A prefix test on the text alone: path must be longer than dir and start with dir's text.
bool IsBelow(std::string_view path, std::string_view dir) {
  return path.size() > dir.size() && path.substr(0, dir.size()) == dir;
}

}  // namespace

// Matching is by path only, so every entry in all of a path that done names is dropped, whatever
// its version.
TXArray EntriesNotIn(const TXArray& all, const TXArray& done) {
  std::unordered_set<std::string_view> paths;
  for (const auto& e : done) paths.insert(EntryPath(e));
  TXArray rest;
  for (const auto& e : all)
    if (!paths.count(EntryPath(e))) rest.push_back(e);
  return rest;
}

// A candidate below another candidate does not keep it: a folder and its subfolder, both recorded
// and both gone from the server, are both returned unless a kept file lies below one of them; a
// local folder that is not a candidate keeps every candidate above it.
TXArray DirsDeletedElsewhere(const TXArray& localDirs, const TXArray& lastDirs,
                             const TXArray& serverDirs, const TXArray& keptFiles) {
  const std::unordered_set<std::string_view> recorded(lastDirs.begin(), lastDirs.end());
  const std::unordered_set<std::string_view> onServer(serverDirs.begin(), serverDirs.end());
  std::unordered_set<std::string_view> candidates;
  for (const auto& d : localDirs)
    if (recorded.count(d) && !onServer.count(d)) candidates.insert(d);
  TXArray deleted;
  for (const auto& d : localDirs) {
    if (!candidates.count(d)) continue;
    bool keep = false;
    for (const auto& f : keptFiles) keep = keep || IsBelow(EntryPath(f), d);
    for (const auto& other : localDirs)
      keep = keep || (!candidates.count(other) && IsBelow(other, d));
    if (!keep) deleted.push_back(d);
  }
  return deleted;
}

TXArray MergeFileLists(const TXArray& published, const TXArray& server) {
  // The latest time per path, so a server list holding one path twice is judged by its newest
  // entry.
  std::unordered_map<std::string_view, TDateTime> newestOnServer;
  for (const auto& s : server) {
    const TDateTime t = ModifiedOf(s);
    auto [it, added] = newestOnServer.emplace(EntryPath(s), t);
    if (!added && t > it->second) it->second = t;
  }
  std::unordered_map<std::string_view, TDateTime> mine;
  TXArray merged;
  for (const auto& e : published) {
    const TDateTime t = ModifiedOf(e);
    const auto it = newestOnServer.find(EntryPath(e));
    if (it != newestOnServer.end() && it->second > t) continue;  // the server's is newer
    mine.emplace(EntryPath(e), t);
    merged.push_back(e);
  }
  // Example: published x at 10:00 and server x at 09:00 keeps only the local entry; with the
  // server at 11:00 the local entry was skipped, mine lacks x, and every server entry of x is
  // appended.
  for (const auto& s : server) {
    const auto it = mine.find(EntryPath(s));
    if (it == mine.end() || ModifiedOf(s) > it->second) merged.push_back(s);
  }
  return merged;
}

}  // namespace bsync
