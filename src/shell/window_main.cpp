// The desktop window's program, started by `moravik` (or directly):
//   moravik-window [--data-dir DIR]

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/process.h"
#include "shell/desktop.h"

int main(int argc, char** argv) {
  // Started by moravik or on its own.
  moravik::make_process_private();
  std::optional<std::filesystem::path> data_dir;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--data-dir" && i + 1 < argc) {
      data_dir = std::filesystem::path(argv[++i]);
    } else {
      std::fputs("用法: moravik-window [--data-dir DIR]\n", stderr);
      return 2;
    }
  }
  return moravik::run_desktop(data_dir);
}
