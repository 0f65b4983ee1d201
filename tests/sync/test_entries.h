// File entries for the tests of pure list decisions.
#pragma once

#include <cstdio>
#include <string>

namespace bsync::test {

// A file entry with modified time "01.06.2024 12:00:SS" and size text size.
inline std::string E(const std::string& path, int second, const std::string& size = "1") {
  char time[32];
  std::snprintf(time, sizeof time, "01.06.2024 12:00:%02d", second);
  return path + ";01.01.2024;" + time + ";" + size + ";";
}

}  // namespace bsync::test
