// The command dispatcher and the setup hook: the two things every carrier (the desktop
// window, the loopback browser carrier) wires itself to.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/commands.h"

namespace moravik {

// One answer to one invocation. On success `body` is the JSON text of the value; on
// failure it is the plain message text (an AppError's message or a rejection), which
// the carrier delivers as the promise's rejection value.
struct Reply {
  bool ok = false;
  std::string body;
};

using Responder = std::function<void(Reply)>;
// Runs a task off the calling thread, or later on it; how is the carrier's business.
using TaskSpawner = std::function<void(std::function<void()>)>;

// Dispatches one invocation. Synchronous commands run at once on the calling thread and
// answer before dispatch returns; fetch_quotes is handed to `spawn` and answers from
// there. Returns false, without answering, when the name is no command.
bool dispatch(AppState& state, std::string_view name, std::string_view args_json, const Responder& respond,
              const TaskSpawner& spawn);

// "Command <name> not found": the carrier's rejection of an unknown name.
std::string unknown_command_text(std::string_view name);

// A fatal start-up failure: written to standard error as message + ": " + detail.
struct StartupFailure {
  std::string message;
  std::string detail;
};

// The per-user data directory: $XDG_DATA_HOME (else ~/.local/share) + "/com.moravik.app".
std::expected<std::filesystem::path, StartupFailure> default_data_dir();

// The setup hook: creates the data directory (mode 0700), opens "moravik.db" there and
// builds the AppState with an empty data-key slot.
std::expected<std::unique_ptr<AppState>, StartupFailure> setup_app_state(
    const std::filesystem::path& data_dir);

// The setup hook as both carriers run it: the data directory given on the command line,
// else the per-user default, then setup_app_state.
std::expected<std::unique_ptr<AppState>, StartupFailure> run_setup_hook(
    const std::optional<std::filesystem::path>& data_dir);

// Writes a fatal start-up failure to standard error as "message: detail" and gives the
// exit status the process ends with.
int report_fatal(std::string_view message, std::string_view detail);

// A core dump would hold the data key and, during set-up or unlock, the password.
void disable_core_dumps();

inline constexpr std::string_view kProductName = "Moravik";
inline constexpr std::string_view kVersion = "1.0.0";
inline constexpr std::string_view kIdentifier = "com.moravik.app";

}  // namespace moravik
