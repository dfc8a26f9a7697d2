#include "shell/open_browser.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace moravik {

namespace {

std::filesystem::path launcher_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  if (runtime != nullptr && *runtime == '/' && std::filesystem::is_directory(runtime, error)) return runtime;
  std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  return error ? std::filesystem::path("/tmp") : temp;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::expected<std::filesystem::path, std::string> open_in_browser(std::string_view url) {
  // The address is ours (digits, a hex token): nothing in it needs escaping in HTML, and
  // anything else must not be written into the page.
  for (char c : url) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       std::strchr(":/.#=-_", c) != nullptr;
    if (!plain) return std::unexpected("地址含有意外的字符");
  }

  // mkstemps creates the file with mode 0600.
  std::string path = (launcher_folder() / "moravik-open-XXXXXX.html").string();
  const int fd = mkstemps(path.data(), 5);
  if (fd < 0) return std::unexpected("无法创建转向页面: " + std::string(std::strerror(errno)));
  const std::string url_text(url);
  const std::string page =
      "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n<meta name=\"referrer\" content=\"no-referrer\">\n"
      "<meta http-equiv=\"refresh\" content=\"0; url=" +
      url_text +
      "\">\n"
      "<title>Moravik</title>\n<p><a href=\"" +
      url_text + "\">Moravik</a></p>\n";
  const bool written = write_all(fd, page);
  const bool closed = close(fd) == 0;
  if (!written || !closed) {
    std::filesystem::remove(path);
    return std::unexpected("无法写入转向页面 " + path);
  }

  std::vector<std::string> args = {"xdg-open", path};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (const int error = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ); error != 0) {
    std::filesystem::remove(path);
    return std::unexpected("无法启动 xdg-open: " + std::string(std::strerror(error)));
  }
  // xdg-open may return at once or only when the browser it started ends; either way it
  // is reaped here, and its failure is told on standard error.
  std::thread([pid, path] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      std::fprintf(stderr, "无法打开浏览器: xdg-open 未能完成 (状态 %d)；请手动打开上面的地址\n",
                   WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
  }).detach();
  return std::filesystem::path(path);
}

}  // namespace moravik
