#include "inventory/list_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/errors.h"
#include "platform/file_io.h"

namespace bsync {

std::string ListToText(const TXArray& list) {
  size_t total = 0;
  for (const auto& entry : list) total += entry.size() + 2;
  std::string text;
  text.reserve(total);
  for (const auto& entry : list) {
    text += entry;
    text += "\r\n";
  }
  return text;
}

namespace {

// Calls line(text of the line) for each line; CR, LF and CR LF end a line, and a final line end
// adds no empty line.
template <class Line>
void ForEachLine(std::string_view text, Line line) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = std::min(text.find_first_of("\r\n", start), text.size());
    line(text.substr(start, end - start));
    if (end < text.size() && text[end] == '\r') ++end;
    if (end < text.size() && text[end] == '\n') ++end;
    start = end;
  }
}

}  // namespace

TXArray TextToList(std::string_view text) {
  TXArray list;
  ForEachLine(text, [&list](std::string_view line) { list.emplace_back(line); });
  return list;
}

std::size_t LineCount(std::string_view text) {
  std::size_t count = 0;
  ForEachLine(text, [&count](std::string_view) { ++count; });
  return count;
}

void WriteListFile(const std::filesystem::path& path, const TXArray& list) {
  // A plain write, not a replace-by-rename: list files are working files, and callers that keep
  // lists across runs keep them in a list archive, which is replaced safely.
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "wb"));
  if (!file) throw EInOutError("cannot create " + path.string() + ": " + std::strerror(errno));
  const std::string text = ListToText(list);
  const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
  const bool closed = std::fclose(file.release()) == 0;
  if (!written || !closed) throw EInOutError("cannot write " + path.string());
}

void ReadListFile(const std::filesystem::path& path, TXArray& list) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return;
  list = TextToList(ReadWholeFile(path));
}

}  // namespace bsync
