// Timestamps as the records store them.
#pragma once

#include <string>

namespace moravik {

// Current UTC time as RFC 3339 with "+00:00" and a 0/3/6/9-digit fraction.
std::string rfc3339_utc_now();
std::string format_rfc3339_utc(long long seconds, long nanoseconds);

}  // namespace moravik
