// What every Moravik process does about itself, whichever carrier it runs.
#pragma once

#include <string_view>

namespace moravik {

// Writes a fatal start-up failure to standard error as "message: detail" and gives the
// exit status the process ends with.
int report_fatal(std::string_view message, std::string_view detail);

// Makes the process the user's alone: no core dump (it would hold the data key and,
// during set-up or unlock, the password), closed to the user's other processes, and
// everything it creates (the database and its companions, an export) readable by the
// user only.
void make_process_private();

}  // namespace moravik
