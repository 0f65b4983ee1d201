/*
 * Decides which files a run deletes, which server versions stay as conflict copies and which local
 * items stand in the way of a fetched item of the other kind, by comparing the local scan, the
 * server list and the last lists entry by entry. Entries are compared by path and by their version
 * text, the part after their second ';'. The hash maps hold string views into the caller's lists
 * and keep the first entry of a path. FindTypeClashes normalises paths to backslashes without a
 * trailing separator, so a folder entry and a file entry of one path meet. MassDeletion judges the
 * size of a planned deletion.
 */
#include "sync/pass_decisions.h"

#include <unordered_map>
#include <unordered_set>

#include "inventory/list_entry.h"
#include "sync/conflict_copy.h"
#include "platform/datetime.h"

namespace bsync {
namespace {

// The modified and size fields: what tells two versions of one path apart.
std::string_view VersionPart(std::string_view entry) {
  // Skips two ';'-separated fields; an entry with fewer than two ';' gives an empty view, so two
  // such entries count as one version.
  std::string_view rest = entry;
  for (int i = 0; i < 2; ++i) {
    const size_t semi = rest.find(';');
    if (semi == std::string_view::npos) return {};
    rest.remove_prefix(semi + 1);
  }
  return rest;
}

// First entry per path.
std::unordered_map<std::string_view, std::string_view> ByPath(const TXArray& list) {
  std::unordered_map<std::string_view, std::string_view> map;
  map.reserve(list.size());
  // emplace keeps the first entry when a list holds a path twice; the views point into list, which
  // must outlive the map.
  for (const auto& e : list) map.emplace(EntryPath(e), e);
  return map;
}

std::unordered_set<std::string_view> PathSet(const TXArray& list) {
  std::unordered_set<std::string_view> set;
  set.reserve(list.size());
  for (const auto& e : list) set.insert(EntryPath(e));
  return set;
}

TDateTime ModifiedOf(std::string_view entry) { return StrToDateTime(SplitFileEntry(entry).modified); }

}  // namespace

bool SameVersion(std::string_view a, std::string_view b) { return VersionPart(a) == VersionPart(b); }

TXArray PathsGone(const TXArray& last, const TXArray& present) {
  const auto paths = PathSet(present);
  TXArray gone;
  for (const auto& e : last)
    if (!paths.count(EntryPath(e))) gone.push_back(e);
  return gone;
}

TXArray DeletedElsewhere(const TXArray& local, const TXArray& last, const TXArray& server) {
  const auto onServer = PathSet(server);
  const auto recorded = ByPath(last);
  TXArray dropped;
  for (const auto& e : local) {
    const std::string_view path = EntryPath(e);
    if (onServer.count(path)) continue;
    const auto it = recorded.find(path);
    // A local entry with no recorded entry is new here and never counts as deleted elsewhere.
    if (it != recorded.end() && SameVersion(e, it->second)) dropped.push_back(e);
  }
  return dropped;
}

TXArray ServerDeletions(const TXArray& gone, const TXArray& server) {
  const auto deleted = ByPath(gone);
  std::unordered_set<std::string_view> changedThere;
  for (const auto& s : server) {
    const auto it = deleted.find(EntryPath(s));
    // Only a strictly later server time cancels the deletion: recorded at 10:00 and server at
    // 10:00 stays a deletion, server at 10:01 is fetched instead.
    if (it != deleted.end() && ModifiedOf(s) > ModifiedOf(it->second))
      changedThere.insert(it->first);
  }
  TXArray result;
  for (const auto& e : gone)
    if (!changedThere.count(EntryPath(e))) result.push_back(e);
  return result;
}

TXArray SameSecondChanges(const TXArray& a, const TXArray& b, const TXArray& last) {
  // The newest entry of each path in b: the version a change is judged against.
  std::unordered_map<std::string_view, std::string_view> newest;
  for (const auto& e : b) {
    auto [it, added] = newest.emplace(EntryPath(e), e);
    if (!added && ModifiedOf(e) > ModifiedOf(it->second)) it->second = e;
  }
  const auto recorded = ByPath(last);
  TXArray changed;
  for (const auto& e : a) {
    const auto it = newest.find(EntryPath(e));
    if (it == newest.end() || SameVersion(e, it->second)) continue;
    // The modified fields are compared as text, so only entries of the same written second go on;
    // the version texts differ, so the rest of them does.
    if (SplitFileEntry(e).modified != SplitFileEntry(it->second).modified) continue;
    const auto r = recorded.find(EntryPath(e));
    // Example: a holds x at 10:00:05 with size 12, b at 10:00:05 with size 10; last recorded size
    // 10, so x is returned; had last recorded size 12, a's side did not change and x is skipped.
    if (r != recorded.end() && SameVersion(e, r->second)) continue;
    changed.push_back(e);
  }
  return changed;
}

TXArray ConflictsLostByServer(const TXArray& server, const TXArray& local, const TXArray& last) {
  const auto here = ByPath(local);
  const auto recorded = ByPath(last);
  std::unordered_set<std::string_view> taken;
  TXArray result;
  for (const auto& s : server) {
    const std::string_view path = EntryPath(s);
    const auto l = here.find(path);
    if (l == here.end() || taken.count(path) || IsConflictCopy(path)) continue;
    const auto r = recorded.find(path);
    // With no recorded entry both sides count as changed; otherwise the local and the server
    // version must each differ from the recorded one.
    const bool bothChanged = r == recorded.end() ||
                             (!SameVersion(l->second, r->second) && !SameVersion(s, r->second));
    // The >= lets a local file of the same moment win; the first qualifying server entry of a path
    // is taken, later ones are skipped.
    if (bothChanged && !SameVersion(s, l->second) && ModifiedOf(l->second) >= ModifiedOf(s)) {
      taken.insert(path);
      result.push_back(s);
    }
  }
  return result;
}

namespace {

// "a\b\" and "a/b" -> "a\b": a path compared without its trailing separator.
std::string PlainPath(std::string_view path) {
  // An empty path or one made only of separators gives "".
  std::string plain(path);
  for (char& c : plain)
    if (c == '/') c = '\\';
  while (!plain.empty() && plain.back() == '\\') plain.pop_back();
  return plain;
}

// The folders that hold path: "a\b\c.txt" -> "a", "a\b".
std::vector<std::string> Ancestors(const std::string& path) {
  std::vector<std::string> out;
  // Each backslash ends one ancestor, so a path without one has none.
  for (size_t cut = path.find('\\'); cut != std::string::npos; cut = path.find('\\', cut + 1))
    out.push_back(path.substr(0, cut));
  return out;
}

bool Below(const std::string& path, const std::string& dir) {
  // The character after dir must be a separator, so "ab" is not below "a".
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '\\';
}

}  // namespace

TypeClashes FindTypeClashes(const TXArray& fetchDirs, const TXArray& fetchFiles,
                            const TXArray& localDirs, const TXArray& localFiles,
                            const TXArray& lastDirs, const TXArray& lastFiles,
                            const TXArray& serverDirs, const TXArray& serverFiles) {
  std::unordered_map<std::string, const std::string*> filesHere;
  for (const auto& e : localFiles) filesHere.emplace(PlainPath(EntryPath(e)), &e);
  std::unordered_set<std::string> dirsHere;
  for (const auto& d : localDirs) dirsHere.insert(PlainPath(d));
  std::unordered_set<std::string> deletedThere;
  for (const auto& e : DeletedElsewhere(localFiles, lastFiles, serverFiles))
    deletedThere.insert(PlainPath(EntryPath(e)));
  std::unordered_set<std::string> recordedDirs, dirsThere;
  for (const auto& d : lastDirs) recordedDirs.insert(PlainPath(d));
  for (const auto& d : serverDirs) dirsThere.insert(PlainPath(d));

  TypeClashes clashes;
  // handled is shared by both passes below, so a path is trashed or kept aside at most once.
  std::unordered_set<std::string> handled;
  // A file where a folder must go.
  std::vector<std::string> neededDirs;
  for (const auto& d : fetchDirs) {
    const std::string dir = PlainPath(d);
    // Ancestors count too: a fetched folder or file needs every folder above it, and a local file
    // at any of them stands in the way.
    for (const auto& a : Ancestors(dir)) neededDirs.push_back(a);
    neededDirs.push_back(dir);
  }
  for (const auto& f : fetchFiles)
    for (const auto& a : Ancestors(PlainPath(EntryPath(f)))) neededDirs.push_back(a);
  for (const auto& dir : neededDirs) {
    const auto it = filesHere.find(dir);
    if (it == filesHere.end() || !handled.insert(dir).second) continue;
    // A file another client deleted goes to the trash; one still current here is kept aside.
    if (deletedThere.count(dir))
      clashes.trashFiles.push_back(*it->second);
    else
      clashes.keepAside.push_back(dir);
  }
  // A folder where a file must go: removed when all it holds was deleted elsewhere.
  for (const auto& f : fetchFiles) {
    const std::string path = PlainPath(EntryPath(f));
    if (!dirsHere.count(path) || !handled.insert(path).second) continue;
    // The folder counts as deleted elsewhere only when it was recorded and is gone from the
    // server, every local file below it is in deletedThere, and every local folder at or below it
    // is recorded and gone too; a single exception keeps the whole folder aside.
    bool deleted = recordedDirs.count(path) && !dirsThere.count(path);
    TXArray below;
    for (const auto& [p, entry] : filesHere) {
      if (!Below(p, path)) continue;
      deleted = deleted && deletedThere.count(p);
      below.push_back(*entry);
    }
    TXArray dirs;
    for (const auto& d : localDirs) {
      const std::string plain = PlainPath(d);
      // The folder itself passes this test too, so it lands in dirs with those below it.
      if (plain != path && !Below(plain, path)) continue;
      deleted = deleted && recordedDirs.count(plain) && !dirsThere.count(plain);
      dirs.push_back(d);
    }
    if (!deleted) {
      clashes.keepAside.push_back(path);
      continue;
    }
    // Example: fetched file x over a local folder x holding x\c.txt unchanged since the last
    // lists, with x and c.txt absent from the server: c.txt goes to trashFiles and x to
    // removeDirs; had c.txt changed, x would be kept aside instead.
    XArrAddAll(clashes.trashFiles, below);
    XArrAddAll(clashes.removeDirs, dirs);
  }
  return clashes;
}

TXArray WithoutFolders(const TXArray& files, const TXArray& serverDirs) {
  std::unordered_set<std::string> dirs;
  // Both sides are normalised, so a trailing separator or "/" instead of "\" does not hide a
  // match.
  for (const auto& d : serverDirs) dirs.insert(PlainPath(d));
  TXArray out;
  for (const auto& e : files)
    if (!dirs.count(PlainPath(EntryPath(e)))) out.push_back(e);
  return out;
}

TXArray WithoutFiles(const TXArray& dirs, const TXArray& serverFiles) {
  std::unordered_set<std::string> files;
  for (const auto& e : serverFiles) files.insert(PlainPath(EntryPath(e)));
  TXArray out;
  for (const auto& d : dirs)
    if (!files.count(PlainPath(d))) out.push_back(d);
  return out;
}

bool MassDeletion::TooMany() const {
  // Example: with deleterEmpty, 2 deletions stop the run; otherwise 21 of 40 stops it (42 > 40),
  // 21 of 42 does not, and 20 of 20 does not since 20 is not above 20.
  if (deleterEmpty && deletions >= 2) return true;
  return deletions > 20 && deletions * 2 > files;
}

std::string MassDeletion::Message() const {
  return "ERROR: this run would delete " + std::to_string(deletions) + " of " +
         std::to_string(files) + " files -> stop sync";
}

}  // namespace bsync
