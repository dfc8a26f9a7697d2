/*
 * Renders a time as UTC text, given as seconds since the Unix epoch plus nanoseconds; the current
 * time comes from the realtime clock and goes through the same formatter.
 */
#include "base/clock.h"

#include <cstdio>
#include <ctime>

namespace moravik {

std::string format_rfc3339_utc(long long seconds, long nanoseconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buffer, static_cast<std::size_t>(n));
  if (nanoseconds != 0) {
    // Picks the shortest of three fraction widths that loses no digits: 120000000 gives ".120",
    // 120000 gives ".000120" and 1500 gives ".000001500".
    if (nanoseconds % 1000000 == 0) {
      n = std::snprintf(buffer, sizeof buffer, ".%03ld", nanoseconds / 1000000);
    } else if (nanoseconds % 1000 == 0) {
      n = std::snprintf(buffer, sizeof buffer, ".%06ld", nanoseconds / 1000);
    } else {
      n = std::snprintf(buffer, sizeof buffer, ".%09ld", nanoseconds);
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  out += "+00:00";
  return out;
}

std::string rfc3339_utc_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return format_rfc3339_utc(static_cast<long long>(now.tv_sec), now.tv_nsec);
}

}  // namespace moravik
