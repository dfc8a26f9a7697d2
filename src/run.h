// The program `moravik`: chooses the carrier from the command line and hands over to it.
#pragma once

namespace moravik {

// Returns the process's exit status.
int run(int argc, char** argv);

}  // namespace moravik
