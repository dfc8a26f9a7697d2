// Chooses the carrier from the command line and hands over to it.
//   moravik                         the desktop window
//   moravik --serve [--port N]      the loopback browser carrier
//   either with [--data-dir DIR]    data directory instead of the per-user default
#include <sys/resource.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "shell/desktop.h"
#include "shell/serve.h"

namespace moravik {

namespace {

int usage() {
  std::fputs("用法: moravik [--serve [--port N]] [--data-dir DIR]\n", stderr);
  return 2;
}

// A core dump would hold the data key and, during set-up or unlock, the password.
void disable_core_dumps() {
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

}  // namespace

int run(int argc, char** argv) {
  disable_core_dumps();
  bool serve = false;
  ServeOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--serve") {
      serve = true;
    } else if (arg == "--port" && i + 1 < argc) {
      std::string_view value = argv[++i];
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), options.port);
      if (ec != std::errc() || end != value.data() + value.size() || options.port < 0 ||
          options.port > 65535) {
        return usage();
      }
    } else if (arg == "--data-dir" && i + 1 < argc) {
      options.data_dir = std::filesystem::path(argv[++i]);
    } else {
      return usage();
    }
  }
  if (serve) return run_browser_carrier(options);
  return run_desktop(options.data_dir);
}

}  // namespace moravik
