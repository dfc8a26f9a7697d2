// Record ids.
#pragma once

#include <string>

#include "base/errors.h"

namespace moravik {

// A random version-4 UUID, lowercase hyphenated.
Result<std::string> new_uuid_v4();

}  // namespace moravik
