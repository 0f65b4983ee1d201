/*
 * Converts between TDateTime day counts, calendar parts, file-system UTC times and the fixed text
 * forms of list entries. EncodeDateTime and DecodeDateTime do the calendar arithmetic through
 * DaysFromCivil and CivilFromDays, which count from 1970, and shift by kUnixEpochDays to the 1899
 * base. The UTC and local-time functions use the C library's time-zone rules. The parsers accept
 * only digits, dots, colons, commas and spaces, never read the process locale, and throw
 * EConvertError on any other shape. MbTextToBytes accepts a text only when SizeToMbText of a
 * nearby byte count gives it back exactly.
 */
#include "platform/datetime.h"

#include <charconv>
#include <chrono>
#include <cmath>

#include "platform/errors.h"

namespace bsync {
namespace {

// Milliseconds in one day, the scale of a TDateTime's fraction.
constexpr std::int64_t kMsPerDay = 86400000;
// Days from 30.12.1899 to 01.01.1970.
constexpr std::int64_t kUnixEpochDays = 25569;

// Days since 01.01.1970 of a civil date (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so February with its leap day ends the year, and January and
  // February belong to the year before.
  y -= m <= 2;
  // Floor division for negative years: year -1 gives era -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from 1 March: 1 March gives (0+2)/5+0 = 0, and 1 January gives
  // (1530+2)/5 = 306.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 days lie between the era base and 1970-01-01, so 1970-01-01 gives 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Adding (m <= 2) moves January and February back into their calendar year.
  y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Indexes kDays with m-1, so m must be 1 to 12; EncodeDateTime tests the month before it calls
  // this.
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

std::int64_t ToMilliseconds(TDateTime value) {
  // Rounds to the nearest whole millisecond; half a day gives 43200000.
  return static_cast<std::int64_t>(std::llround(value * static_cast<double>(kMsPerDay)));
}

void Put2(std::string& out, int v) {
  // Writes only the last two digits of v: 5 gives "05" and 2011 gives "11".
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

[[noreturn]] void BadDate(std::string_view text) {
  throw EConvertError("'" + std::string(text) + "' is not a valid date and time");
}

[[noreturn]] void BadFloat(std::string_view text) {
  throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
}

// Reads 1 to max decimal digits at text[i].
bool ReadNumber(std::string_view text, size_t& i, int maxDigits, int& value) {
  const size_t start = i;
  value = 0;
  // Stops after maxDigits digits, and the return test then refuses a number that goes on, so "123"
  // with a limit of 2 fails.
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < size_t(maxDigits)) {
    value = value * 10 + (text[i] - '0');
    ++i;
  }
  return i > start && (i == text.size() || text[i] < '0' || text[i] > '9');
}

}  // namespace

TDateTime EncodeDateTime(const DateTimeParts& p) {
  // The day is checked against that month's length in that year, so 29.02.2011 throws while
  // 29.02.2012 is encoded.
  if (p.month < 1 || p.month > 12 || p.day < 1 || p.day > DaysInMonth(p.year, p.month) ||
      p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 ||
      p.second > 59 || p.millisecond < 0 || p.millisecond > 999) {
    throw EConvertError("invalid date or time");
  }
  // Example: 01.01.1970 gives 0 + 25569 = 25569 days.
  const std::int64_t days = DaysFromCivil(p.year, p.month, p.day) + kUnixEpochDays;
  const std::int64_t ms =
      ((p.hour * 60 + p.minute) * 60 + p.second) * std::int64_t{1000} + p.millisecond;
  return static_cast<double>(days) + static_cast<double>(ms) / static_cast<double>(kMsPerDay);
}

DateTimeParts DecodeDateTime(TDateTime value) {
  const std::int64_t total = ToMilliseconds(value);
  std::int64_t days = total / kMsPerDay;
  std::int64_t ms = total % kMsPerDay;
  // Division truncates toward zero, so a value before the base leaves ms negative and a day is
  // borrowed. Example: -0.25 gives total -21600000, then days -1 and ms 64800000, which is 18:00.
  if (ms < 0) {
    ms += kMsPerDay;
    --days;
  }
  DateTimeParts p;
  CivilFromDays(days - kUnixEpochDays, p.year, p.month, p.day);
  p.millisecond = static_cast<int>(ms % 1000);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.hour = static_cast<int>(ms / 3600000);
  return p;
}

TDateTime UtcToLocal(std::int64_t seconds, std::int64_t nanoseconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // localtime_r applies the zone rules in force at that instant.
  localtime_r(&t, &tm);
  DateTimeParts p;
  p.year = tm.tm_year + 1900;
  p.month = tm.tm_mon + 1;
  p.day = tm.tm_mday;
  p.hour = tm.tm_hour;
  p.minute = tm.tm_min;
  p.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second is shown as :59
  // Only whole milliseconds are kept; the remaining nanoseconds are dropped.
  p.millisecond = static_cast<int>(nanoseconds / 1000000);
  return EncodeDateTime(p);
}

std::timespec LocalToUtc(TDateTime local) {
  const DateTimeParts p = DecodeDateTime(local);
  std::tm tm{};
  tm.tm_year = p.year - 1900;
  tm.tm_mon = p.month - 1;
  tm.tm_mday = p.day;
  tm.tm_hour = p.hour;
  tm.tm_min = p.minute;
  tm.tm_sec = p.second;
  tm.tm_isdst = -1;  // let the time-zone rules of that date decide
  std::timespec ts{};
  // mktime reads tm as local time and returns seconds since 1970 in UTC.
  ts.tv_sec = mktime(&tm);
  ts.tv_nsec = static_cast<long>(p.millisecond) * 1000000;
  return ts;
}

TDateTime NowUtcWholeSeconds() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // Example: 86400 seconds after 1970 gives 25570.0.
  return static_cast<double>(kUnixEpochDays) + static_cast<double>(seconds.count()) / 86400.0;
}

TDateTime NowLocal() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return UtcToLocal(ns / 1000000000, ns % 1000000000);
}

std::string DateTimeToStr(TDateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  std::string out;
  out.reserve(19);
  Put2(out, p.day);
  out += '.';
  Put2(out, p.month);
  out += '.';
  const int y = p.year;
  // Four year digits are always written, so the date keeps ten characters.
  out += static_cast<char>('0' + y / 1000 % 10);
  out += static_cast<char>('0' + y / 100 % 10);
  Put2(out, y % 100);
  // Midnight leaves the time off, and StrToDateTime reads that form back as 00:00:00.
  if (p.hour != 0 || p.minute != 0 || p.second != 0) {
    out += ' ';
    Put2(out, p.hour);
    out += ':';
    Put2(out, p.minute);
    out += ':';
    Put2(out, p.second);
  }
  return out;
}

TDateTime StrToDateTime(std::string_view text) {
  std::string_view t = text;
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  DateTimeParts p;
  size_t i = 0;
  // Day and month take one or two digits, so "1.2.2011" passes as well as "01.02.2011".
  if (!ReadNumber(t, i, 2, p.day) || i >= t.size() || t[i++] != '.') BadDate(text);
  if (!ReadNumber(t, i, 2, p.month) || i >= t.size() || t[i++] != '.') BadDate(text);
  if (!ReadNumber(t, i, 4, p.year)) BadDate(text);
  if (i < t.size()) {
    if (t[i++] != ' ') BadDate(text);
    while (i < t.size() && t[i] == ' ') ++i;
    if (!ReadNumber(t, i, 2, p.hour) || i >= t.size() || t[i++] != ':') BadDate(text);
    if (!ReadNumber(t, i, 2, p.minute)) BadDate(text);
    if (i < t.size()) {
      // Seconds are optional, but when present they must end the text.
      if (t[i++] != ':' || !ReadNumber(t, i, 2, p.second) || i != t.size()) BadDate(text);
    }
  }
  try {
    // A field out of range, such as month 13, is rethrown with the original text.
    return EncodeDateTime(p);
  } catch (const EConvertError&) {
    BadDate(text);
  }
}

std::string SizeToMbText(std::uint64_t bytes) {
  if (bytes == 0) return "0";
  // bytes / 2^20 is exact in decimal with 20 fraction digits: bytes * 5^20 / 10^20.
  using u128 = unsigned __int128;
  // 5^20, so bytes * 5^20 is the megabyte value times 10^20; 1 byte gives 95367431640625.
  constexpr std::uint64_t kFive20 = 95367431640625ULL;
  const u128 scaled = static_cast<u128>(bytes) * kFive20;
  auto digits = [](u128 v) {
    std::string s;
    do {
      s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
      v /= 10;
    } while (v != 0);
    return s;
  };
  if (bytes <= 10) {
    // Below 0.00001: exponent form, all significant digits, e.g. "9,5367431640625E-7".
    std::string d = digits(scaled);
    // scaled has 20 fraction digits, so n digits give exponent n-21; for 1 byte that is 14-21 =
    // -7.
    const int exponent = static_cast<int>(d.size()) - 21;
    while (d.size() > 1 && d.back() == '0') d.pop_back();
    std::string out(1, d[0]);
    if (d.size() > 1) out += "," + d.substr(1);
    return out + "E" + std::to_string(exponent);
  }
  // Round to 15 decimals (half up), then keep 15 digits in all, counting the leading "0," and
  // the zeros after it for values below 1; later digits are dropped, not rounded.
  const u128 rounded = (scaled + 50000) / 100000;  // units of 10^-15
  constexpr u128 kUnit = 1000000000000000ULL;       // 10^15
  const std::string intPart = digits(rounded / kUnit);
  std::string frac = digits(rounded % kUnit);
  frac.insert(0, 15 - frac.size(), '0');
  // The fraction gets what the integer part leaves of 15 digits. For 24576 bytes, "0" leaves 14,
  // "023437500000000" is cut to 14 digits, and trimming the zeros gives "0,0234375".
  const size_t room = intPart.size() >= 15 ? 0 : 15 - intPart.size();
  frac.resize(std::min(frac.size(), room));
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return frac.empty() ? intPart : intPart + "," + frac;
}

double StrToFloat(std::string_view text) {
  std::string_view t = text;
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  if (t.empty()) BadFloat(text);
  // Check the shape: [sign] digits [, digits] [E [sign] digits]
  std::string c;
  c.reserve(t.size());
  size_t i = 0;
  if (t[i] == '+' || t[i] == '-') c += t[i++];
  size_t mantissaDigits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') c += t[i++], ++mantissaDigits;
  if (i < t.size() && t[i] == ',') {
    // The comma becomes a dot in the copy, the form from_chars reads.
    c += '.';
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') c += t[i++], ++mantissaDigits;
  }
  // At least one digit is needed, so "," and "-" fail while ",5" passes.
  if (mantissaDigits == 0) BadFloat(text);
  if (i < t.size() && (t[i] == 'E' || t[i] == 'e')) {
    c += 'e';
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) c += t[i++];
    size_t expDigits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') c += t[i++], ++expDigits;
    if (expDigits == 0) BadFloat(text);
  }
  if (i != t.size()) BadFloat(text);
  // from_chars ignores the process locale, which a GUI toolkit may have changed.
  double value = 0;
  // from_chars takes no leading plus sign, so it is skipped; a minus is passed on.
  const char* begin = c.data() + (c[0] == '+' ? 1 : 0);
  const auto [end, ec] = std::from_chars(begin, c.data() + c.size(), value);
  // end must reach the end of the copy, so a number that from_chars reads only in part is refused.
  if (ec == std::errc::invalid_argument || end != c.data() + c.size()) BadFloat(text);
  return value;
}

std::optional<std::uint64_t> MbTextToBytes(std::string_view text) {
  double mb = 0;
  try {
    mb = StrToFloat(text);
  } catch (const EConvertError&) {
    return std::nullopt;
  }
  // The negated test also refuses NaN, and the upper bound keeps mb * 1048576 inside int64.
  if (!(mb >= 0) || mb > 1e12) return std::nullopt;
  // The text carries up to 15 significant digits: the nearest byte count, or one beside it.
  const auto guess = static_cast<std::int64_t>(std::llround(mb * 1048576.0));
  // Tries guess-1, guess and guess+1 and returns the first whose text equals the input exactly:
  // "1" gives 1048576, and a text that no byte count produces gives nullopt.
  for (std::int64_t b = std::max<std::int64_t>(0, guess - 1); b <= guess + 1; ++b)
    if (SizeToMbText(static_cast<std::uint64_t>(b)) == text) return static_cast<std::uint64_t>(b);
  return std::nullopt;
}

}  // namespace bsync
