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
    if (it != recorded.end() && SameVersion(e, it->second)) dropped.push_back(e);
  }
  return dropped;
}

TXArray ServerDeletions(const TXArray& gone, const TXArray& server) {
  const auto deleted = ByPath(gone);
  std::unordered_set<std::string_view> changedThere;
  for (const auto& s : server) {
    const auto it = deleted.find(EntryPath(s));
    if (it != deleted.end() && ModifiedOf(s) > ModifiedOf(it->second))
      changedThere.insert(it->first);
  }
  TXArray result;
  for (const auto& e : gone)
    if (!changedThere.count(EntryPath(e))) result.push_back(e);
  return result;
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
    const bool bothChanged = r == recorded.end() ||
                             (!SameVersion(l->second, r->second) && !SameVersion(s, r->second));
    if (bothChanged && !SameVersion(s, l->second) && ModifiedOf(l->second) > ModifiedOf(s)) {
      taken.insert(path);
      result.push_back(s);
    }
  }
  return result;
}

bool MassDeletion::TooMany() const {
  if (deleterEmpty && deletions >= 2) return true;
  return deletions > 20 && deletions * 2 > files;
}

std::string MassDeletion::Message() const {
  return "ERROR: this run would delete " + std::to_string(deletions) + " of " +
         std::to_string(files) + " files -> stop sync";
}

}  // namespace bsync
