// The copies a run keeps of two server files in the settings folder ("f.dflsync", the server
// list, and "version.sync", the version marker), each with a record beside it ("<name>.stamp"):
// the stamp the server showed for the file when this client read it, a lower bound of the
// server's time at that read together with this machine's steady clock at the same moment, and
// the copy's digest. A later run that finds the same stamp on the server reuses the copy instead
// of downloading the file again.
//
// Times have whole seconds: two versions of one size written within one second show one stamp.
// A copy therefore stands for its stamp only when it was read at least two seconds after the
// file's time; any later version then shows a later time. The read's time comes from the
// server's clock where the run has read it, else from a safe bound: the times the server has
// shown, and earlier reads carried forward by the steady time elapsed since.
//
// All functions run on the run's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/datetime.h"
#include "sync/list_stamp.h"

namespace bsync {

inline constexpr char kListCopy[] = "f.dflsync";
inline constexpr char kMarkerCopy[] = "version.sync";

using SteadyTime = std::chrono::steady_clock::time_point;

struct ReadRecord {
  ListStamp stamp;
  TDateTime serverTimeAtRead = 0;   // whole seconds: the server's clock showed at least this
  std::int64_t steadyMsAtRead = 0;  // this machine's steady clock at that moment
  std::string md5;                  // of the local copy, 32 hexadecimal digits

  // Read at least two seconds after the file's time: no other version shows this stamp.
  bool ReadLateEnough() const;
};

// The record beside settingsDir/copyName; nullopt when there is none or it is damaged.
std::optional<ReadRecord> LoadReadRecord(const std::filesystem::path& settingsDir,
                                         std::string_view copyName);
// Records that settingsDir/copyName, as it is now, is the server's file of stamp, read when the
// server's clock showed at least serverTimeAtRead (at steadyAtRead here). Throws EInOutError.
void SaveReadRecord(const std::filesystem::path& settingsDir, std::string_view copyName,
                    const ListStamp& stamp, TDateTime serverTimeAtRead, SteadyTime steadyAtRead);
void DropReadRecord(const std::filesystem::path& settingsDir, std::string_view copyName);

// True when settingsDir/copyName may stand for the server's file that shows stamp now: its record
// names that stamp, the read was late enough, and the copy is unchanged since.
bool CopyServesStamp(const std::filesystem::path& settingsDir, std::string_view copyName,
                     const ListStamp& stamp);

// A lower bound of the server's time at steady time now: the latest of the times given (times
// the server has shown or its clock's reading, all at or before now) and of the records' read
// times carried forward by the steady time elapsed since, less a thousandth of it for the rates
// of the two clocks. A steady clock that started again (a restart of this machine) only lowers
// the bound.
TDateTime ServerTimeFloor(const std::filesystem::path& settingsDir,
                          std::initializer_list<TDateTime> shown, SteadyTime now);

// The stamp's time as a date-time of the server's clock.
TDateTime StampTime(const ListStamp& stamp);

}  // namespace bsync
