/*
 * Takes an invocation as a command name and JSON argument text, runs it and hands back one Reply;
 * it also prepares the application's state at start-up. dispatch looks the name up in kCommands,
 * sends fetch_quotes to the carrier's spawner and runs the other commands through run_sync on the
 * calling thread. Both routes parse the text into an Arguments object, which gives out values by
 * key and wipes its string values when destroyed. The start-up functions pick the data directory,
 * open the database there and yield the AppState that dispatch works on.
 */
#include "lib.h"

#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "crypto/secret.h"
#include "models/json_read.h"
#include "models/json_write.h"

namespace moravik {

namespace {

enum class Command {
  CheckHasMasterPassword,
  SetupMasterPassword,
  Unlock,
  Lock,
  IsUnlocked,
  CreateStock,
  GetStocks,
  UpdateStock,
  DeleteStock,
  FetchQuotes,
  GetDashboard,
  GetSettings,
  SaveSettings,
  ExportData,
  WipeAllData,
};

// The size is written by hand. An extra row does not compile, but a missing one leaves a
// value-initialised pair, which maps the empty name to CheckHasMasterPassword, so change the 15
// together with the rows.
constexpr std::array<std::pair<std::string_view, Command>, 15> kCommands = {{
    {"check_has_master_password", Command::CheckHasMasterPassword},
    {"setup_master_password", Command::SetupMasterPassword},
    {"unlock", Command::Unlock},
    {"lock", Command::Lock},
    {"is_unlocked", Command::IsUnlocked},
    {"create_stock", Command::CreateStock},
    {"get_stocks", Command::GetStocks},
    {"update_stock", Command::UpdateStock},
    {"delete_stock", Command::DeleteStock},
    {"fetch_quotes", Command::FetchQuotes},
    {"get_dashboard", Command::GetDashboard},
    {"get_settings", Command::GetSettings},
    {"save_settings", Command::SaveSettings},
    {"export_data", Command::ExportData},
    {"wipe_all_data", Command::WipeAllData},
}};

std::optional<Command> find_command(std::string_view name) {
  for (const auto& [command_name, command] : kCommands) {
    if (command_name == name) return command;
  }
  return std::nullopt;
}

Reply ok_reply(std::string json) {
  return {true, std::move(json)};
}
// A successful body has to be JSON text, so a command without a result answers null and not an
// empty string.
Reply null_reply() {
  return {true, "null"};
}
Reply error_reply(const AppError& error) {
  return {false, error.message()};
}

// Needs a to_json overload for T. Commands whose result is already JSON text, or a plain string,
// build their reply in run_sync instead.
template <typename T>
Reply value_reply(const Result<T>& result) {
  if (!result) return error_reply(result.error());
  return ok_reply(to_json(*result));
}

Reply void_reply(const Result<void>& result) {
  return result ? null_reply() : error_reply(result.error());
}

// For the key id of delete_stock and the reason "bad", the text is: invalid args `id` for command
// `delete_stock`: bad.
std::string invalid_args(std::string_view name, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(name).append("`: ").append(reason);
  return text;
}

// The argument object of one invocation, read key by key in the command's order.
class Arguments {
 public:
  Arguments(std::string_view command, JsonValue object) : command_(command), object_(std::move(object)) {}

  ~Arguments() {
    // The object may have carried a password; do not leave it in freed memory.
    wipe(object_);
  }
  // A copy would be a second holder of the password.
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;

  // The value under `key`, or the rejection text for an absent key. Like a map, a key
  // given twice means its last value.
  std::expected<const JsonValue*, std::string> get(std::string_view key) const {
    // The loop runs to the end without stopping at a match, which is what lets the last duplicate
    // win. The pointer leads into object_, so it is valid only as long as this Arguments. A key
    // present with the value null counts as found, and the reader decides whether to accept it.
    const JsonValue* found = nullptr;
    for (const auto& [member_key, value] : object_.object) {
      if (member_key == key) found = &value;
    }
    if (found == nullptr) {
      std::string reason = "command ";
      reason.append(command_).append(" missing required key ").append(key);
      return std::unexpected(invalid_args(command_, key, reason));
    }
    return found;
  }

  // The reader supplies only the reason; the key and command name are added here. An error from
  // get already has them and passes through unchanged.
  template <typename T>
  std::expected<T, std::string> read(std::string_view key,
                                     std::expected<T, std::string> (*reader)(const JsonValue&)) const {
    auto value = get(key);
    if (!value) return std::unexpected(std::move(value.error()));
    auto result = reader(**value);
    if (!result) return std::unexpected(invalid_args(command_, key, result.error()));
    return result;
  }

 private:
  // Recurses through objects and arrays, so a string nested at any depth, such as a field inside
  // req, is overwritten too.
  static void wipe(JsonValue& value) {
    wipe_memory(value.string.data(), value.string.size());
    for (auto& [key, member] : value.object) wipe(member);
    for (auto& element : value.array) wipe(element);
  }

  // Only a view: the command name must outlive this object.
  std::string_view command_;
  JsonValue object_;
};

std::expected<JsonValue, std::string> parse_argument_object(std::string_view name,
                                                            std::string_view args_json) {
  auto parsed = parse_json(args_json);
  std::string prefix = "invalid args for command `";
  prefix.append(name).append("`: ");
  if (!parsed) return std::unexpected(prefix + parsed.error());
  if (parsed->type != JsonValue::Type::Object)
    return std::unexpected(prefix + "the arguments must be a JSON object");
  return std::move(*parsed);
}

// Steps after the name is known: read the arguments, apply the guard, run, answer.
Reply run_sync(AppState& state, Command command, std::string_view name, std::string_view args_json) {
  // Parsed for every command, even those that take no arguments, so lock with the text [] is
  // rejected before it runs.
  auto object = parse_argument_object(name, args_json);
  if (!object) return {false, std::move(object.error())};
  Arguments args(name, std::move(*object));

  switch (command) {
    case Command::CheckHasMasterPassword: {
      auto has = check_has_master_password(state);
      if (!has) return error_reply(has.error());
      return ok_reply(*has ? "true" : "false");
    }
    case Command::SetupMasterPassword: {
      auto password = args.get("password");
      if (!password) return {false, std::move(password.error())};
      // The password is fetched with get and used in place, because read would return a separate
      // std::string that ~Arguments does not wipe. read_string is called only to word the
      // rejection, which relies on it failing for a value that is not a string.
      if ((*password)->type != JsonValue::Type::String) {
        return {false, invalid_args(name, "password", read_string(**password).error())};
      }
      return void_reply(setup_master_password(state, (*password)->string));
    }
    case Command::Unlock: {
      auto password = args.get("password");
      if (!password) return {false, std::move(password.error())};
      if ((*password)->type != JsonValue::Type::String) {
        return {false, invalid_args(name, "password", read_string(**password).error())};
      }
      return void_reply(unlock(state, (*password)->string));
    }
    case Command::Lock:
      lock(state);
      return null_reply();
    case Command::IsUnlocked:
      return ok_reply(is_unlocked(state) ? "true" : "false");
    case Command::CreateStock: {
      auto req = args.read<CreateStockRequest>("req", read_create_stock_request);
      if (!req) return {false, std::move(req.error())};
      return value_reply(create_stock(state, *req));
    }
    // The result is already JSON text, so it goes out as it is; value_reply would pass it through
    // to_json again.
    case Command::GetStocks: {
      auto json = get_stocks_json(state);
      if (!json) return error_reply(json.error());
      return ok_reply(std::move(*json));
    }
    case Command::UpdateStock: {
      auto req = args.read<UpdateStockRequest>("req", read_update_stock_request);
      if (!req) return {false, std::move(req.error())};
      return void_reply(update_stock(state, *req));
    }
    case Command::DeleteStock: {
      auto id = args.read<std::string>("id", read_string);
      if (!id) return {false, std::move(id.error())};
      return void_reply(delete_stock(state, *id));
    }
    case Command::GetDashboard:
      return value_reply(get_dashboard(state));
    case Command::GetSettings:
      return ok_reply(to_json(get_settings(state)));
    case Command::SaveSettings: {
      auto settings = args.read<AppSettings>("settings", read_app_settings);
      if (!settings) return {false, std::move(settings.error())};
      return void_reply(save_settings(state, *settings));
    }
    case Command::ExportData: {
      auto document = export_data(state);
      if (!document) return error_reply(document.error());
      // The document is text, and json_string turns it into one JSON string, so the page receives
      // a string and not a parsed object.
      return ok_reply(json_string(*document));
    }
    case Command::WipeAllData:
      return void_reply(wipe_all_data(state));
    // dispatch diverts this command before run_sync, so the case only completes the switch. Should
    // it be reached, the answer is the unknown-command text.
    case Command::FetchQuotes:
      break;
  }
  return {false, unknown_command_text(name)};
}

// Takes no AppState, so it can run on another thread beside commands that change the state. The
// name is a constant here, so the task needs no view of the carrier's buffer.
Reply run_fetch_quotes(std::string_view args_json) {
  constexpr std::string_view name = "fetch_quotes";
  auto object = parse_argument_object(name, args_json);
  if (!object) return {false, std::move(object.error())};
  Arguments args(name, std::move(*object));
  auto codes = args.read<std::vector<std::string>>("codes", read_string_list);
  if (!codes) return {false, std::move(codes.error())};
  return value_reply(fetch_quotes(*codes));
}

}  // namespace

std::string unknown_command_text(std::string_view name) {
  std::string text = "Command ";
  text.append(name).append(" not found");
  return text;
}

bool dispatch(AppState& state, std::string_view name, std::string_view args_json, const Responder& respond,
              const TaskSpawner& spawn) {
  auto command = find_command(name);
  // Nothing has been answered at this point; the carrier words the rejection itself with
  // unknown_command_text.
  if (!command) return false;
  if (*command == Command::FetchQuotes) {
    // The task owns copies: it may outlive the carrier's buffers.
    spawn([args = std::string(args_json), respond] { respond(run_fetch_quotes(args)); });
    return true;
  }
  respond(run_sync(state, *command, name, args_json));
  return true;
}

std::expected<std::unique_ptr<AppState>, StartupFailure> run_setup_hook(
    const std::optional<std::filesystem::path>& data_dir) {
  // A directory that is given skips default_data_dir, so start-up then works even where no home
  // directory can be found.
  if (data_dir) return setup_app_state(*data_dir);
  auto resolved = default_data_dir();
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return setup_app_state(*resolved);
}

int report_fatal(std::string_view message, std::string_view detail) {
  // A string_view need not end in a zero byte, so each length is passed as the precision, which
  // printf expects as an int.
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(message.size()), message.data(),
               static_cast<int>(detail.size()), detail.data());
  return 1;
}

void disable_core_dumps() {
  // The first zero is the soft limit and the second the hard one. With the hard limit at zero too,
  // an unprivileged process cannot raise it again.
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

std::expected<std::filesystem::path, StartupFailure> default_data_dir() {
  std::filesystem::path base;
  // Only an absolute path counts: with XDG_DATA_HOME set to "data" or to nothing, the search moves
  // on to HOME. HOME is held to the same test, and the user database is asked only when it fails.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
      const passwd* entry = getpwuid(getuid());
      home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    // Tested again because the entry may be absent or its directory not absolute.
    if (home == nullptr || home[0] != '/') {
      return std::unexpected(
          StartupFailure{"无法获取应用数据目录", "HOME 未设置，也无法从用户数据库得到主目录"});
    }
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / std::string(kIdentifier);
}

std::expected<std::unique_ptr<AppState>, StartupFailure> setup_app_state(
    const std::filesystem::path& data_dir) {
  std::error_code ignored;
  std::filesystem::path dir = std::filesystem::absolute(data_dir, ignored);
  // The error_code overload of absolute returns an empty path on failure instead of throwing; the
  // path as given is then used.
  if (dir.empty()) dir = data_dir;
  // Only the user may read a watchlist and its key material. A failure here surfaces
  // as the database failing to open.
  std::filesystem::path partial;
  // mkdir creates one level at a time, so /a/b is made as /, /a and /a/b. Levels that already
  // exist make the call fail harmlessly and keep their mode; only new ones get 0700.
  for (const auto& part : dir) {
    partial /= part;
    ::mkdir(partial.c_str(), 0700);
  }
  // An absolute path never starts with "file:", so SQLite cannot read it as a URI.
  auto database = open_database((dir / "moravik.db").string());
  // Uses diagnostic() and not message(), so the line on standard error names the kind of failure.
  if (!database) return std::unexpected(StartupFailure{"数据库初始化失败", database.error().diagnostic()});
  return std::make_unique<AppState>(std::move(*database));
}

}  // namespace moravik
