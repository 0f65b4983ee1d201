// A list archive in the settings folder that runs add entries to as they go and later passes and
// runs read: each path once, with its latest entry. It reaches the disk before what it records
// happens, so that a run that ends halfway (a crash, a kill) leaves the record behind for the
// next run. Runs on the run's thread.
#pragma once

#include <filesystem>

#include "inventory/xarray.h"

namespace bsync {

class EntryRecord {
 public:
  explicit EntryRecord(std::filesystem::path file) : file_(std::move(file)) {}

  // Adds folders (directory entries) and files (file entries), replacing the entry of a path
  // recorded before; on disk when it returns. Throws EInOutError.
  void Add(const TXArray& dirs, const TXArray& files) const;
  // The record's lists; empty when there is none or it cannot be read (a record only ever adds
  // knowledge, so a damaged one counts as none).
  void Read(TXArray& dirs, TXArray& files) const;
  void Drop() const;

 private:
  std::filesystem::path file_;
};

}  // namespace bsync
