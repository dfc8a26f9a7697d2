// The command dispatcher and its table: what every carrier (the desktop window, the
// loopback browser carrier) hands an invocation to. A command is one row of the table in
// dispatch.cpp: its name, its guard, where it runs, its handler, and how carriers treat
// its message.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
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

// Dispatches one invocation. Commands that run on the caller answer before dispatch
// returns; those that run on the task pool are handed to `spawn` and answer from there.
// Returns false, without answering, when the name is no command.
bool dispatch(AppState& state, std::string_view name, std::string_view args_json, const Responder& respond,
              const TaskSpawner& spawn);

// "Command <name> not found": the carrier's rejection of an unknown name.
std::string unknown_command_text(std::string_view name);

// --- The table ----------------------------------------------------------------------

// The argument object of one invocation (see dispatch.cpp).
class Arguments;

// What a handler makes of the arguments: the command's work, to run once the guard lets
// it, or the rejection text of arguments it cannot read. The work may keep views into
// the arguments: they live until it has run.
using Work = std::function<Reply(AppState& state)>;
using Handler = std::expected<Work, std::string> (*)(const Arguments& args);

enum class Guard {
  None,      // runs whether or not the application is unlocked
  Unlocked,  // answers "应用已锁定" while the data-key slot is empty
};

enum class Runs {
  OnCaller,  // at once, one command at a time (the UI thread, or under the command mutex)
  // Handed to the carrier's task pool, beside the other commands: its work leaves AppState
  // alone (fetch_minutes reads only the refresh interval, under the database's own mutex).
  OnTaskPool,
};

enum class Activity {
  User,        // the user's doing: restarts the backend's idle lock
  Background,  // what the page sends by itself (refreshes, status questions): keeps nothing unlocked
};

enum class Secret {
  None,
  // The invocation is about the master password: it sets it, enters it, or erases the
  // vault it guards. A carrier keeps nothing of it past its answer: the browser carrier
  // ends the connection, since a browser keeps connections open and nothing of the
  // request should stay behind in one.
  Carries,
};

// How large one invocation may be, in bytes of its message (the HTTP body, or the desktop
// bridge's whole message): a carrier refuses a larger one unread. Arguments are small,
// except an import's document: a backup of a long watchlist runs to megabytes, about
// 400 bytes an entry once escaped into the arguments; and a new order of the list, every
// id of it, 39 bytes each (4 MB for the longest list a watchlist may hold).
inline constexpr std::size_t kMaxMessageBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxImportMessageBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxOrderMessageBytes = std::size_t{8} << 20;

struct Command {
  std::string_view name;
  Guard guard;
  Runs runs;
  Handler handler;
  Activity activity = Activity::User;
  std::size_t max_message_bytes = kMaxMessageBytes;
  Secret secret = Secret::None;
};

// Every command, in the order of the table.
std::span<const Command> command_table();

// The message limit of the command named; a name that is no command has the common one.
std::size_t max_message_bytes(std::string_view name);

// Whether the command named carries a secret; a name that is no command carries none.
bool carries_secret(std::string_view name);

// The carriers' refusal of a message over `limit`: "拒绝: 请求体超过 1 MiB".
std::string message_too_large_text(std::size_t limit);

}  // namespace moravik
