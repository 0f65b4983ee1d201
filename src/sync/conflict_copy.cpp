#include "sync/conflict_copy.h"

#include <unistd.h>

#include <cstdio>

namespace bsync {
namespace {

constexpr std::string_view kMarker = " (conflict ";

size_t NameStart(std::string_view relPath) {
  const size_t sep = relPath.find_last_of("\\/");
  return sep == std::string_view::npos ? 0 : sep + 1;
}

}  // namespace

std::string ComputerLabel() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return "computer";
  std::string label;
  for (const char* p = host; *p && *p != '.'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    // Printable ASCII only, and nothing that ends a field, separates a path or closes the name.
    const bool ok = c > 0x20 && c < 0x7f && c != ';' && c != '\\' && c != '/' && c != ':' &&
                    c != '(' && c != ')';
    label += ok ? *p : '-';
  }
  return label.empty() ? "computer" : label;
}

std::string ConflictCopyPath(std::string_view relPath, TDateTime now, std::string_view computer,
                             int number) {
  const size_t nameStart = NameStart(relPath);
  // The extension starts at the name's last "."; a leading dot is part of the name.
  size_t dot = relPath.rfind('.');
  if (dot == std::string_view::npos || dot <= nameStart) dot = relPath.size();
  const DateTimeParts p = DecodeDateTime(now);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d%02d", p.year, p.month, p.day, p.hour,
                p.minute);
  std::string out(relPath.substr(0, dot));
  out += kMarker;
  out += stamp;
  out += ' ';
  out += computer;
  if (number > 1) out += " " + std::to_string(number);
  out += ')';
  out += relPath.substr(dot);
  return out;
}

bool IsConflictCopy(std::string_view relPath) {
  return relPath.substr(NameStart(relPath)).find(kMarker) != std::string_view::npos;
}

}  // namespace bsync
