// The desktop carrier: one GTK window holding a WebKitGTK web view, the page served
// from memory, invocations carried by a script message handler with reply.
#pragma once

#include <filesystem>
#include <optional>

namespace moravik {

// Runs the window until it is closed. Returns the exit status.
int run_desktop(const std::optional<std::filesystem::path>& data_dir);

}  // namespace moravik
