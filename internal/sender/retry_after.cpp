#include "internal/sender/retry_after.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "internal/platform/text/text.h"

namespace verdanth::sender {
namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Fields {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Takes a date apart from the front of a text, piece by piece. Names are
// matched case-sensitively, as the date grammar of HTTP writes them; a piece
// that does not fit leaves the reader failed for good.
class DateReader {
 public:
  explicit DateReader(std::string_view text) : rest_(text) {}

  DateReader& literal(std::string_view expected) {
    ok_ = ok_ && rest_.starts_with(expected);
    if (ok_) rest_.remove_prefix(expected.size());
    return *this;
  }

  // Exactly `width` digits; a leading space stands for a zero when
  // `spacePadded` (the old C-library form writes " 6" for the sixth).
  DateReader& number(std::size_t width, int& out, bool spacePadded = false) {
    std::string_view digits = rest_.substr(0, width);
    if (spacePadded && digits.starts_with(' ')) digits.remove_prefix(1);
    ok_ = ok_ && rest_.size() >= width && platform::allDigits(digits);
    if (!ok_) return *this;
    out = 0;
    for (char c : digits) out = out * 10 + (c - '0');
    rest_.remove_prefix(width);
    return *this;
  }

  template <std::size_t N>
  DateReader& oneOf(const std::array<std::string_view, N>& names, int* index = nullptr) {
    for (std::size_t i = 0; ok_ && i < N; ++i) {
      if (!rest_.starts_with(names[i])) continue;
      rest_.remove_prefix(names[i].size());
      if (index != nullptr) *index = static_cast<int>(i);
      return *this;
    }
    ok_ = false;
    return *this;
  }

  DateReader& time(Fields& f) {
    return number(2, f.hour).literal(":").number(2, f.minute).literal(":").number(2, f.second);
  }

  DateReader& month(Fields& f) {
    oneOf(kMonths, &f.month);
    ++f.month;
    return *this;
  }

  [[nodiscard]] bool done() const { return ok_ && rest_.empty(); }

 private:
  std::string_view rest_;
  bool ok_ = true;
};

// "Sun, 06 Nov 1994 08:49:37 GMT", the form every server should send.
std::optional<Fields> readFixdate(std::string_view text) {
  Fields f;
  DateReader r(text);
  r.oneOf(kDays).literal(", ").number(2, f.day).literal(" ").month(f).literal(" ").number(4, f.year);
  r.literal(" ").time(f).literal(" GMT");
  return r.done() ? std::optional(f) : std::nullopt;
}

// "Sunday, 06-Nov-94 08:49:37 GMT". The century is the one that puts the
// year at most 50 years ahead of now.
std::optional<Fields> readObsoleteDate(std::string_view text, int thisYear) {
  Fields f;
  DateReader r(text);
  r.oneOf(kLongDays).literal(", ").number(2, f.day).literal("-").month(f).literal("-").number(2, f.year);
  r.literal(" ").time(f).literal(" GMT");
  if (!r.done()) return std::nullopt;
  f.year += thisYear / 100 * 100;
  if (f.year > thisYear + 50) f.year -= 100;
  return f;
}

// "Sun Nov  6 08:49:37 1994", the C library's asctime.
std::optional<Fields> readAsctime(std::string_view text) {
  Fields f;
  DateReader r(text);
  r.oneOf(kDays).literal(" ").month(f).literal(" ").number(2, f.day, true).literal(" ").time(f).literal(" ");
  r.number(4, f.year);
  return r.done() ? std::optional(f) : std::nullopt;
}

std::optional<sys_seconds> toTime(const Fields& f) {
  const year_month_day date{year{f.year}, month{static_cast<unsigned>(f.month)}, day{static_cast<unsigned>(f.day)}};
  // 60 is a leap second, which counts as the first second of the next minute.
  if (!date.ok() || f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
  return sys_days{date} + hours{f.hour} + minutes{f.minute} + seconds{f.second};
}

std::optional<sys_seconds> parseHttpDate(std::string_view text, system_clock::time_point now) {
  const int thisYear = static_cast<int>(year_month_day{floor<days>(now)}.year());
  std::optional<Fields> fields = readFixdate(text);
  if (!fields) fields = readObsoleteDate(text, thisYear);
  if (!fields) fields = readAsctime(text);
  if (!fields) return std::nullopt;
  return toTime(*fields);
}

}  // namespace

std::optional<seconds> parseRetryAfter(std::string_view value, system_clock::time_point now) {
  value = platform::trim(value);
  if (platform::allDigits(value)) {
    constexpr auto kLongest = static_cast<std::uint64_t>(std::numeric_limits<seconds::rep>::max());
    std::uint64_t count = platform::parseU64(value).value_or(kLongest);
    return seconds{static_cast<seconds::rep>(std::min(count, kLongest))};
  }
  std::optional<sys_seconds> date = parseHttpDate(value, now);
  if (!date) return std::nullopt;
  // In whole seconds: a date centuries ahead does not fit the clock's
  // nanoseconds. Counting from the start of this second errs by waiting up
  // to a second longer, never shorter.
  const seconds ahead = *date - floor<seconds>(now);
  return std::max(ahead, seconds{0});
}

}  // namespace verdanth::sender
