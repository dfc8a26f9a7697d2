// What the desktop window is made of, so that the window can be run with another page
// or dispatcher (the window's own tests do). run_desktop runs it with the embedded page
// and the command dispatcher.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "dispatch.h"
#include "shell/page_files.h"

namespace moravik {

using PageLookup = std::function<const PageFile*(std::string_view request_path)>;
using Dispatcher = std::function<bool(AppState& state, std::string_view name, std::string_view args_json,
                                      const Responder& respond, const TaskSpawner& spawn)>;

struct DesktopOptions {
  std::optional<std::filesystem::path> data_dir;  // else default_data_dir()
  PageLookup find_page = find_page_file;
  Dispatcher dispatch = moravik::dispatch;
};

// Opens the window and runs the main loop until it is closed; returns the exit status.
// Fatal start-up failures are written to standard error and give 1.
int run_desktop_window(const DesktopOptions& options);

}  // namespace moravik
