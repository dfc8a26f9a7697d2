// The browser carrier: a loopback HTTP server that serves the page and carries
// invocations as POST /invoke/<name>, for headless machines and end-to-end tests.
#pragma once

#include <filesystem>
#include <optional>

namespace moravik {

struct ServeOptions {
  int port = 0;  // 0: any free port
  std::optional<std::filesystem::path> data_dir;
  bool open_browser = false;  // hand the address to the default browser once listening
};

// Runs until the process is ended. Returns the exit status.
int run_browser_carrier(const ServeOptions& options);

}  // namespace moravik
