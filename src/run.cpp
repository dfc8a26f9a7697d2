// Chooses the carrier from the command line and hands over to it.
//   moravik                         the desktop window (the moravik-window program)
//   moravik --serve [--port N]      the loopback browser carrier
//   either with [--data-dir DIR]    data directory instead of the per-user default
#include "run.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/process.h"
#include "shell/serve.h"

namespace moravik {
namespace {

int usage() {
  std::fputs("用法: moravik [--serve [--port N]] [--data-dir DIR]\n", stderr);
  return 2;
}

// The window lives in a program of its own beside this one, so that the browser
// carrier never loads GTK and WebKit (a fifth of a second and 40 MiB before main).
int hand_over_to_window(const std::vector<std::string>& window_args) {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  std::filesystem::path window = (error ? std::filesystem::path() : self.parent_path()) / "moravik-window";
  std::vector<std::string> args = {window.string()};
  args.insert(args.end(), window_args.begin(), window_args.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  std::fprintf(stderr, "运行应用时出错: 无法启动 %s: %s\n", args[0].c_str(), std::strerror(errno));
  return 1;
}

}  // namespace

int run(int argc, char** argv) {
  disable_core_dumps();
  bool serve = false;
  ServeOptions options;
  std::vector<std::string> window_args;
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
      window_args = {"--data-dir", argv[i]};
    } else {
      return usage();
    }
  }
  if (serve) return run_browser_carrier(options);
  return hand_over_to_window(window_args);
}

}  // namespace moravik
