// The setup hook both carriers run before they take the first command: find the data
// folder, create it, open the database there and build the AppState.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/commands.h"

namespace moravik {

// A fatal start-up failure: written to standard error as message + ": " + detail.
struct StartupFailure {
  std::string message;
  std::string detail;
};

// What a start on a folder that another Moravik has open is told, before the folder.
inline constexpr std::string_view kFolderInUse = "数据目录正被另一个 Moravik 使用";

// The per-user data directory: $XDG_DATA_HOME (else ~/.local/share) + "/com.moravik.app".
std::expected<std::filesystem::path, StartupFailure> default_data_dir();

// Creates the data directory (mode 0700), locks it for the AppState's life (a second
// start on the same folder, in any process, is refused with kFolderInUse), opens
// "moravik.db" there and builds the AppState with an empty data-key slot.
std::expected<std::unique_ptr<AppState>, StartupFailure> setup_app_state(
    const std::filesystem::path& data_dir);

// The setup hook as both carriers run it: the data directory given on the command line,
// else the per-user default, then setup_app_state.
std::expected<std::unique_ptr<AppState>, StartupFailure> run_setup_hook(
    const std::optional<std::filesystem::path>& data_dir);

}  // namespace moravik
