// What every Moravik process does about itself, whichever carrier it runs.
#pragma once

#include <string_view>

namespace moravik {

// Writes a fatal start-up failure to standard error as "message: detail" and gives the
// exit status the process ends with.
int report_fatal(std::string_view message, std::string_view detail);

// A core dump would hold the data key and, during set-up or unlock, the password.
void disable_core_dumps();

}  // namespace moravik
