// Reads the command line and hands over to the chosen carrier; `moravik --help` lists
// the options.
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
#include "app/version.h"
#include "shell/serve.h"

#ifndef MORAVIK_WINDOW_FROM_BINDIR
// Relative to the folder of this program, and a build may define its own: from /usr/bin the
// default leads to /usr/libexec/moravik.
#define MORAVIK_WINDOW_FROM_BINDIR "../libexec/moravik"
#endif

namespace moravik {
namespace {

constexpr std::string_view kUsage =
    "用法: moravik [--data-dir DIR]\n"
    "      moravik --serve [--port N] [--open] [--data-dir DIR]\n"
    "      moravik --help | --version\n";

constexpr std::string_view kOptions =
    "\n"
    "管理沪深股票自选列表。不带选项时打开桌面窗口。\n"
    "\n"
    "选项:\n"
    "  --serve         不开窗口：在 127.0.0.1 上提供界面，并在第一行打印带令牌的地址\n"
    "  --port N        与 --serve 同用：监听端口 N（0–65535，默认 0 即任一空闲端口）\n"
    "  --open          与 --serve 同用：开始监听后用默认浏览器（xdg-open）打开该地址\n"
    "  --data-dir DIR  数据保存在 DIR，而不是 ~/.local/share/com.moravik.app\n"
    "  --help          显示本帮助并退出\n"
    "  --version       显示版本并退出\n"
    "\n"
    "退出状态：0 正常结束，1 无法启动（原因见标准错误），2 命令行有误。\n"
    "详见 man moravik。\n";

// Writes to standard error, leaving standard output empty, and returns the status that kOptions
// documents for a bad command line.
int usage_error() {
  std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
  return 2;
}

bool is_executable(const std::filesystem::path& path) {
  // access also grants X_OK on a folder that may be searched, hence the second test.
  return access(path.c_str(), X_OK) == 0 && !std::filesystem::is_directory(path);
}

// The window lives in a program of its own, so that the browser carrier never loads GTK
// and WebKit (a fifth of a second and 40 MiB before main). In a build folder it sits
// beside this program; installed, in the libexec folder of the same prefix.
int hand_over_to_window(const std::vector<std::string>& window_args) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path dir = error ? std::filesystem::path() : self.parent_path();
  const std::filesystem::path beside = dir / "moravik-window";
  const std::filesystem::path installed =
      (dir / MORAVIK_WINDOW_FROM_BINDIR / "moravik-window").lexically_normal();
  // The neighbour wins when both can run. When neither can, it is still chosen, so that execv
  // fails and gives a cause to report.
  const std::filesystem::path& window =
      is_executable(beside) || !is_executable(installed) ? beside : installed;

  std::vector<std::string> args = {window.string()};
  args.insert(args.end(), window_args.begin(), window_args.end());
  // Filled only once args is complete: these pointers lead into its strings, and growing args
  // could move them.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Returns only on failure; on success the window program takes over this process, with the same
  // process id.
  execv(argv[0], argv.data());
  // Saved at once, because later library calls may change errno.
  const int cause = errno;
  std::fprintf(stderr, "运行应用时出错: 无法启动 %s 或 %s: %s\n", beside.c_str(), installed.c_str(),
               std::strerror(cause));
  return 1;
}

}  // namespace

int run(int argc, char** argv) {
  make_process_private();
  bool serve = false;
  // Kept apart from the number, since 0 is itself a port the user may give.
  bool port_given = false;
  ServeOptions options;
  std::vector<std::string> window_args;
  // Only collects choices, so the order of options does not matter, except that --help, --version
  // and the first error end the run at once.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      std::fwrite(kOptions.data(), 1, kOptions.size(), stdout);
      // Output is buffered, so a failed write, such as to a full disk, may show only here.
      return std::fflush(stdout) == 0 ? 0 : 1;
    } else if (arg == "--version") {
      std::printf("%s %s\n", std::string(kProductName).c_str(), std::string(kVersion).c_str());
      return std::fflush(stdout) == 0 ? 0 : 1;
    } else if (arg == "--serve") {
      serve = true;
    } else if (arg == "--open") {
      // Without a value after it, --port falls through to the usage error, as --data-dir does.
      options.open_browser = true;
    } else if (arg == "--port" && i + 1 < argc) {
      std::string_view value = argv[++i];
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), options.port);
      // The end check refuses trailing text: "80x" parses as 80 but stops at the 'x'. ec covers a
      // value without digits or too large for the type.
      if (ec != std::errc() || end != value.data() + value.size() || options.port < 0 ||
          options.port > 65535) {
        return usage_error();
      }
      port_given = true;
    } else if (arg == "--data-dir" && i + 1 < argc) {
      options.data_dir = std::filesystem::path(argv[++i]);
      // Replaces the whole list, so of several --data-dir options the last one counts for both
      // carriers.
      window_args = {"--data-dir", argv[i]};
    } else {
      return usage_error();
    }
  }
  if (serve) return run_browser_carrier(options);
  // A server option without the server would be silently ignored.
  if (options.open_browser || port_given) return usage_error();
  return hand_over_to_window(window_args);
}

}  // namespace moravik
