// List files and list entries on any text (the server's lists come from other clients and are
// untrusted). Properties:
// - a list text splits into entries without line ends, and written and split again it gives
//   the same entries;
// - the fields of a file entry hold no ";", and an entry with four ";" begins with its fields;
// - a path that passes the safety check has a local path strictly below the root, with no "."
//   or ".." component; any other path has none;
// - a time field that parses is written and parsed back to the same time; a size field that
//   names a byte count is written back as the same text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "check.h"
#include "inventory/list_entry.h"
#include "inventory/list_file.h"
#include "inventory/local_ops.h"
#include "platform/datetime.h"
#include "platform/errors.h"

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = fs::current_path() / "brindlesync";

void CheckPath(std::string_view relPath) {
  const auto local = bsync::LocalPathOf(kRoot, relPath);
  FUZZ_CHECK(local.has_value() == bsync::IsSafeRelativePath(relPath));
  if (!local) return;
  FUZZ_CHECK(local->is_absolute());
  FUZZ_CHECK(local->string().find('\0') == std::string::npos);
  const fs::path rel = local->lexically_relative(kRoot);
  FUZZ_CHECK(!rel.empty() && rel != ".");
  for (const auto& part : rel) FUZZ_CHECK(part != ".." && part != "." && !part.empty());
  FUZZ_CHECK(local->lexically_normal() == *local);
  const std::string shown = bsync::DisplayPath(relPath);
  FUZZ_CHECK(!shown.empty() && shown.front() != '/' && shown.find("//") == std::string::npos);
}

void CheckTime(const std::string& field) {
  bsync::TDateTime time = 0;
  try {
    time = bsync::StrToDateTime(field);
  } catch (const bsync::EConvertError&) {
    return;
  }
  FUZZ_CHECK(std::isfinite(time));
  FUZZ_CHECK(bsync::StrToDateTime(bsync::DateTimeToStr(time)) == time);
}

void CheckSize(const std::string& field) {
  if (const auto bytes = bsync::MbTextToBytes(field)) {
    FUZZ_CHECK(bsync::SizeToMbText(*bytes) == field);
  }
  try {
    FUZZ_CHECK(!std::isnan(bsync::StrToFloat(field)));
  } catch (const bsync::EConvertError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bsync::TXArray list = bsync::TextToList(text);
  for (const auto& entry : list) FUZZ_CHECK(entry.find_first_of("\r\n") == std::string::npos);
  FUZZ_CHECK(bsync::TextToList(bsync::ListToText(list)) == list);

  for (const auto& entry : list) {
    const bsync::FileEntryFields f = bsync::SplitFileEntry(entry);
    for (const std::string* field : {&f.relPath, &f.created, &f.modified, &f.size})
      FUZZ_CHECK(field->find(';') == std::string::npos);
    FUZZ_CHECK(bsync::EntryPath(entry) == f.relPath);
    const std::string joined = f.relPath + ";" + f.created + ";" + f.modified + ";" + f.size + ";";
    std::size_t semicolons = 0;
    for (const char c : entry) semicolons += c == ';' ? 1 : 0;
    if (semicolons >= 4) FUZZ_CHECK(std::string_view(entry).substr(0, joined.size()) == joined);
    CheckPath(f.relPath);
    CheckPath(entry);  // as a directory entry
    CheckTime(f.created);
    CheckTime(f.modified);
    CheckSize(f.size);
  }
  return 0;
}
