#include "dispatch.h"

#include <array>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "crypto/secret.h"
#include "models/json_check.h"
#include "models/json_read.h"
#include "models/json_write.h"

namespace moravik {

namespace {

std::string invalid_args(std::string_view name, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(name).append("`: ").append(reason);
  return text;
}

// What a value is, without what it holds.
std::string_view type_name(const JsonValue& value) {
  switch (value.type) {
    case JsonValue::Type::Null:
      return "null";
    case JsonValue::Type::Bool:
      return "boolean";
    case JsonValue::Type::Integer:
    case JsonValue::Type::Unsigned:
      return "integer";
    case JsonValue::Type::Float:
      return "floating point";
    case JsonValue::Type::String:
      return "string";
    case JsonValue::Type::Array:
      return "sequence";
    case JsonValue::Type::Object:
      return "map";
  }
  return "value";
}

}  // namespace

// The argument object of one invocation, read key by key in the command's order.
class Arguments {
 public:
  Arguments(std::string_view command, JsonValue object) : command_(command), object_(std::move(object)) {}

  ~Arguments() {
    // The object may have carried a password; do not leave it in freed memory.
    wipe_json(object_);
  }
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;

  // The value under `key` read by `reader` (one of models/json_read.h), or the rejection
  // text for an absent key or a value the reader refuses.
  template <typename Reader>
  auto read(std::string_view key, Reader reader) const -> decltype(reader(std::declval<const JsonValue&>())) {
    auto value = get(key);
    if (!value) return std::unexpected(std::move(value.error()));
    auto result = reader(**value);
    if (!result) return std::unexpected(invalid_args(command_, key, result.error()));
    return result;
  }

  // An optional argument: absent or null gives `fallback`.
  template <typename Reader, typename T>
  auto read_optional(std::string_view key, Reader reader, T fallback) const
      -> decltype(reader(std::declval<const JsonValue&>())) {
    auto value = get(key);
    if (!value || (*value)->type == JsonValue::Type::Null) return fallback;
    auto result = reader(**value);
    if (!result) return std::unexpected(invalid_args(command_, key, result.error()));
    return result;
  }

  // A text argument in place, never copied: for passwords, which are wiped with the object.
  std::expected<std::string_view, std::string> text_in_place(std::string_view key) const {
    auto value = get(key);
    if (!value) return std::unexpected(std::move(value.error()));
    if ((*value)->type != JsonValue::Type::String) {
      // The type only, never the value: a password sent as a number is a password still.
      return std::unexpected(invalid_args(
          command_, key, "invalid type: " + std::string(type_name(**value)) + ", expected a string"));
    }
    return std::string_view((*value)->string);
  }

 private:
  // The value under `key`, or the rejection text for an absent key. Like a map, a key
  // given twice means its last value.
  std::expected<const JsonValue*, std::string> get(std::string_view key) const {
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

  std::string_view command_;
  JsonValue object_;
};

namespace {

using Prepared = std::expected<Work, std::string>;

// --- Answers ------------------------------------------------------------------------

Reply error_reply(const AppError& error) {
  return {false, error.message()};
}

Reply answer(bool value) {
  return {true, value ? "true" : "false"};
}

// A record, or a list of records, as its JSON form (models/json_write.h).
template <typename T>
Reply answer(const T& value) {
  return {true, to_json(value)};
}

// A command's result: its value (null for none) or its error's message.
template <typename T>
Reply answer(const Result<T>& result) {
  if (!result) return error_reply(result.error());
  if constexpr (std::is_void_v<T>) {
    return {true, "null"};
  } else {
    return answer(*result);
  }
}

// JSON text the command wrote itself.
Reply answer_json_text(Result<std::string> json) {
  if (!json) return error_reply(json.error());
  return {true, std::move(*json)};
}

// Text the command made (a document, a CSV), travelling as one JSON string.
Reply answer_as_json_string(const Result<std::string>& text) {
  if (!text) return error_reply(text.error());
  return {true, json_string(*text)};
}

std::unexpected<std::string> rejected(std::string text) {
  return std::unexpected(std::move(text));
}

// --- Handlers: read the arguments, say what to run -----------------------------------

// For a command that takes only the AppState and whose result is its answer.
template <auto command>
Prepared without_arguments(const Arguments& /*args*/) {
  return Work([](AppState& state) { return answer(command(state)); });
}

Prepared setup_master_password_handler(const Arguments& args) {
  auto password = args.text_in_place("password");
  if (!password) return rejected(std::move(password.error()));
  return Work(
      [password = *password](AppState& state) { return answer(setup_master_password(state, password)); });
}

Prepared unlock_handler(const Arguments& args) {
  auto password = args.text_in_place("password");
  if (!password) return rejected(std::move(password.error()));
  return Work([password = *password](AppState& state) { return answer(unlock(state, password)); });
}

Prepared change_master_password_handler(const Arguments& args) {
  auto old_password = args.text_in_place("old_password");
  if (!old_password) return rejected(std::move(old_password.error()));
  auto new_password = args.text_in_place("new_password");
  if (!new_password) return rejected(std::move(new_password.error()));
  return Work([old_password = *old_password, new_password = *new_password](AppState& state) {
    return answer(change_master_password(state, old_password, new_password));
  });
}

Prepared lock_handler(const Arguments& /*args*/) {
  return Work([](AppState& state) {
    lock(state);
    return answer(Result<void>());
  });
}

Prepared create_stock_handler(const Arguments& args) {
  auto req = args.read("req", read_create_stock_request);
  if (!req) return rejected(std::move(req.error()));
  return Work([req = std::move(*req)](AppState& state) { return answer(create_stock(state, req)); });
}

Prepared get_stocks_handler(const Arguments& /*args*/) {
  return Work([](AppState& state) { return answer_json_text(get_stocks_json(state)); });
}

Prepared update_stock_handler(const Arguments& args) {
  auto req = args.read("req", read_update_stock_request);
  if (!req) return rejected(std::move(req.error()));
  return Work([req = std::move(*req)](AppState& state) { return answer(update_stock(state, req)); });
}

Prepared delete_stock_handler(const Arguments& args) {
  auto id = args.read("id", read_string);
  if (!id) return rejected(std::move(id.error()));
  return Work([id = std::move(*id)](AppState& state) { return answer(delete_stock(state, id)); });
}

Prepared rename_group_handler(const Arguments& args) {
  auto from = args.read("from", read_string);
  if (!from) return rejected(std::move(from.error()));
  auto to = args.read("to", read_string);
  if (!to) return rejected(std::move(to.error()));
  return Work([from = std::move(*from), to = std::move(*to)](AppState& state) {
    return answer(rename_group(state, from, to));
  });
}

Prepared set_stock_order_handler(const Arguments& args) {
  auto ids = args.read("ids", read_string_list);
  if (!ids) return rejected(std::move(ids.error()));
  return Work([ids = std::move(*ids)](AppState& state) { return answer(set_stock_order(state, ids)); });
}

Prepared pin_stock_handler(const Arguments& args) {
  auto id = args.read("id", read_string);
  if (!id) return rejected(std::move(id.error()));
  auto pinned = args.read("pinned", read_bool);
  if (!pinned) return rejected(std::move(pinned.error()));
  return Work([id = std::move(*id), pinned = *pinned](AppState& state) {
    return answer(pin_stock(state, id, pinned));
  });
}

Prepared create_group_handler(const Arguments& args) {
  auto name = args.read("name", read_string);
  if (!name) return rejected(std::move(name.error()));
  return Work([name = std::move(*name)](AppState& state) { return answer(create_group(state, name)); });
}

Prepared delete_group_handler(const Arguments& args) {
  auto name = args.read("name", read_string);
  if (!name) return rejected(std::move(name.error()));
  auto delete_entries = args.read("delete_entries", read_bool);
  if (!delete_entries) return rejected(std::move(delete_entries.error()));
  return Work([name = std::move(*name), delete_entries = *delete_entries](AppState& state) {
    return answer(delete_group(state, name, delete_entries));
  });
}

Prepared set_group_order_handler(const Arguments& args) {
  auto names = args.read("names", read_string_list);
  if (!names) return rejected(std::move(names.error()));
  return Work([names = std::move(*names)](AppState& state) { return answer(set_group_order(state, names)); });
}

Prepared fetch_quotes_handler(const Arguments& args) {
  auto codes = args.read("codes", read_string_list);
  if (!codes) return rejected(std::move(codes.error()));
  return Work([codes = std::move(*codes)](AppState& /*state*/) { return answer(fetch_quotes(codes)); });
}

Prepared fetch_kline_handler(const Arguments& args) {
  auto code = args.read("code", read_string);
  if (!code) return rejected(std::move(code.error()));
  auto period = args.read("period", read_string);
  if (!period) return rejected(std::move(period.error()));
  auto adjust = args.read("adjust", read_string);
  if (!adjust) return rejected(std::move(adjust.error()));
  auto count = args.read("count", read_number);
  if (!count) return rejected(std::move(count.error()));
  auto request = kline_request(*code, *period, *adjust, *count);
  if (!request) return rejected(request.error().message());
  return Work([request = std::move(*request)](AppState& /*state*/) { return answer(fetch_kline(request)); });
}

Prepared fetch_minutes_handler(const Arguments& args) {
  auto code = args.read("code", read_string);
  if (!code) return rejected(std::move(code.error()));
  auto canonical = chart_code(*code);
  if (!canonical) return rejected(canonical.error().message());
  return Work([code = std::move(*canonical)](AppState& state) { return answer(fetch_minutes(state, code)); });
}

Prepared suggest_stocks_handler(const Arguments& args) {
  auto typed = args.read("query", read_string);
  if (!typed) return rejected(std::move(typed.error()));
  auto query = suggest_query(*typed);
  if (!query) return rejected(std::move(query.error()));
  return Work([query = std::move(*query)](AppState& /*state*/) { return answer(suggest_stocks(query)); });
}

Prepared reset_vault_handler(const Arguments& args) {
  // In place, as a password: what is typed here is never quoted back nor copied.
  auto confirm = args.text_in_place("confirm");
  if (!confirm) return rejected(std::move(confirm.error()));
  return Work([confirm = *confirm](AppState& state) { return answer(reset_vault(state, confirm)); });
}

Prepared save_settings_handler(const Arguments& args) {
  auto settings = args.read("settings", read_app_settings);
  if (!settings) return rejected(std::move(settings.error()));
  return Work([settings = *settings](AppState& state) { return answer(save_settings(state, settings)); });
}

Prepared export_data_handler(const Arguments& /*args*/) {
  return Work([](AppState& state) { return answer_as_json_string(export_data(state)); });
}

Prepared export_csv_handler(const Arguments& /*args*/) {
  return Work([](AppState& state) { return answer_as_json_string(export_csv(state)); });
}

Prepared import_data_handler(const Arguments& args) {
  // In place: a document may run to megabytes, and the arguments outlive the work.
  auto document = args.text_in_place("document");
  if (!document) return rejected(std::move(document.error()));
  auto mode = args.read("mode", read_import_mode);
  if (!mode) return rejected(std::move(mode.error()));
  auto dry_run = args.read_optional("dry_run", read_bool, false);
  if (!dry_run) return rejected(std::move(dry_run.error()));
  return Work([document = *document, mode = *mode, dry_run = *dry_run](AppState& state) {
    return answer(import_data(state, document, mode, dry_run));
  });
}

Prepared create_alert_handler(const Arguments& args) {
  auto code = args.read("code", read_string);
  if (!code) return rejected(std::move(code.error()));
  auto kind = args.read("kind", read_string);
  if (!kind) return rejected(std::move(kind.error()));
  auto threshold = args.read("threshold", read_number);
  if (!threshold) return rejected(std::move(threshold.error()));
  return Work([code = std::move(*code), kind = std::move(*kind), threshold = *threshold](AppState& state) {
    return answer(create_alert(state, code, kind, threshold));
  });
}

Prepared update_alert_handler(const Arguments& args) {
  auto id = args.read("id", read_string);
  if (!id) return rejected(std::move(id.error()));
  auto threshold = args.read("threshold", read_number);
  if (!threshold) return rejected(std::move(threshold.error()));
  auto enabled = args.read("enabled", read_bool);
  if (!enabled) return rejected(std::move(enabled.error()));
  return Work([id = std::move(*id), threshold = *threshold, enabled = *enabled](AppState& state) {
    return answer(update_alert(state, id, threshold, enabled));
  });
}

Prepared delete_alert_handler(const Arguments& args) {
  auto id = args.read("id", read_string);
  if (!id) return rejected(std::move(id.error()));
  return Work([id = std::move(*id)](AppState& state) { return answer(delete_alert(state, id)); });
}

Prepared check_alerts_handler(const Arguments& args) {
  auto quotes = args.read("quotes", read_quote_prices);
  if (!quotes) return rejected(std::move(quotes.error()));
  return Work([quotes = std::move(*quotes)](AppState& state) { return answer(check_alerts(state, quotes)); });
}

Prepared mark_alert_log_seen_handler(const Arguments& args) {
  auto through = args.read("through", read_number);
  if (!through) return rejected(std::move(through.error()));
  return Work([through = *through](AppState& state) { return answer(mark_alert_log_seen(state, through)); });
}

// --- The table -----------------------------------------------------------------------
// Which commands run while locked is security policy: it is decided here and nowhere
// else. A new command is a handler above and a row here.
constexpr std::array kCommands = {
    Command{"check_has_master_password", Guard::None, Runs::OnCaller,
            without_arguments<check_has_master_password>, Activity::Background},
    Command{"setup_master_password", Guard::None, Runs::OnCaller, setup_master_password_handler,
            Activity::User, kMaxMessageBytes, Secret::Carries},
    Command{"unlock", Guard::None, Runs::OnCaller, unlock_handler, Activity::User, kMaxMessageBytes,
            Secret::Carries},
    Command{"change_master_password", Guard::Unlocked, Runs::OnCaller, change_master_password_handler,
            Activity::User, kMaxMessageBytes, Secret::Carries},
    Command{"lock", Guard::None, Runs::OnCaller, lock_handler},
    Command{"is_unlocked", Guard::None, Runs::OnCaller, without_arguments<is_unlocked>, Activity::Background},
    Command{"create_stock", Guard::Unlocked, Runs::OnCaller, create_stock_handler},
    Command{"get_stocks", Guard::Unlocked, Runs::OnCaller, get_stocks_handler},
    Command{"update_stock", Guard::Unlocked, Runs::OnCaller, update_stock_handler},
    Command{"delete_stock", Guard::Unlocked, Runs::OnCaller, delete_stock_handler},
    Command{"rename_group", Guard::Unlocked, Runs::OnCaller, rename_group_handler},
    Command{"set_stock_order", Guard::Unlocked, Runs::OnCaller, set_stock_order_handler, Activity::User,
            kMaxOrderMessageBytes},
    Command{"pin_stock", Guard::Unlocked, Runs::OnCaller, pin_stock_handler},
    Command{"get_groups", Guard::Unlocked, Runs::OnCaller, without_arguments<get_groups>},
    Command{"create_group", Guard::Unlocked, Runs::OnCaller, create_group_handler},
    Command{"delete_group", Guard::Unlocked, Runs::OnCaller, delete_group_handler},
    Command{"set_group_order", Guard::Unlocked, Runs::OnCaller, set_group_order_handler},
    Command{"fetch_quotes", Guard::None, Runs::OnTaskPool, fetch_quotes_handler, Activity::Background},
    Command{"fetch_kline", Guard::None, Runs::OnTaskPool, fetch_kline_handler, Activity::Background},
    Command{"fetch_minutes", Guard::None, Runs::OnTaskPool, fetch_minutes_handler, Activity::Background},
    // Reveals nothing stored, and like the quotes answers while locked.
    Command{"suggest_stocks", Guard::None, Runs::OnTaskPool, suggest_stocks_handler, Activity::Background},
    Command{"get_dashboard", Guard::Unlocked, Runs::OnCaller, without_arguments<get_dashboard>},
    Command{"get_settings", Guard::None, Runs::OnCaller, without_arguments<get_settings>,
            Activity::Background},
    Command{"save_settings", Guard::Unlocked, Runs::OnCaller, save_settings_handler},
    Command{"export_data", Guard::Unlocked, Runs::OnCaller, export_data_handler},
    Command{"wipe_all_data", Guard::Unlocked, Runs::OnCaller, without_arguments<wipe_all_data>},
    Command{"reset_vault", Guard::None, Runs::OnCaller, reset_vault_handler, Activity::User, kMaxMessageBytes,
            Secret::Carries},
    Command{"export_csv", Guard::Unlocked, Runs::OnCaller, export_csv_handler},
    Command{"import_data", Guard::Unlocked, Runs::OnCaller, import_data_handler, Activity::User,
            kMaxImportMessageBytes},
    Command{"get_alerts", Guard::Unlocked, Runs::OnCaller, without_arguments<get_alerts>},
    Command{"create_alert", Guard::Unlocked, Runs::OnCaller, create_alert_handler},
    Command{"update_alert", Guard::Unlocked, Runs::OnCaller, update_alert_handler},
    Command{"delete_alert", Guard::Unlocked, Runs::OnCaller, delete_alert_handler},
    // Sent by the page after every refresh, the automatic ones included.
    Command{"check_alerts", Guard::Unlocked, Runs::OnCaller, check_alerts_handler, Activity::Background},
    Command{"get_alert_log", Guard::Unlocked, Runs::OnCaller, without_arguments<get_alert_log>},
    Command{"mark_alert_log_seen", Guard::Unlocked, Runs::OnCaller, mark_alert_log_seen_handler},
};

// --- The dispatcher ------------------------------------------------------------------

const Command* find_command(std::string_view name) {
  for (const auto& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// The fixed rejection of a malformed body of a command that carries a secret: the parser's
// description may quote the body, so none of it is passed on.
constexpr std::string_view kMalformedSecretArguments = "参数格式错误";
constexpr std::size_t kMaxArgumentDepth = 128;

std::expected<JsonValue, std::string> parse_argument_object(const Command& command,
                                                            std::string_view args_json) {
  const bool secret = command.secret == Secret::Carries;
  // The JSON reader's errors quote the text it read last, and build those messages in
  // memory that is freed unwiped: a malformed body that carries a password never reaches it.
  if (secret && !is_well_formed_json(args_json, kMaxArgumentDepth)) {
    return std::unexpected(std::string(kMalformedSecretArguments));
  }
  auto parsed = parse_json(args_json, kMaxArgumentDepth);
  std::string prefix = "invalid args for command `";
  prefix.append(command.name).append("`: ");
  if (!parsed) {
    if (!secret) return std::unexpected(prefix + parsed.error());
    wipe_memory(parsed.error().data(), parsed.error().size());
    return std::unexpected(std::string(kMalformedSecretArguments));
  }
  if (parsed->type != JsonValue::Type::Object) {
    wipe_json(*parsed);
    if (secret) return std::unexpected(std::string(kMalformedSecretArguments));
    return std::unexpected(prefix + "the arguments must be a JSON object");
  }
  return std::move(*parsed);
}

// Steps after the name is known: read the arguments, apply the guard, run, answer. The
// guard comes after the arguments, so a malformed call hears so, locked or not.
Reply run_command(const Command& command, AppState& state, std::string_view args_json) {
  auto object = parse_argument_object(command, args_json);
  if (!object) return {false, std::move(object.error())};
  const Arguments args(command.name, std::move(*object));
  auto work = command.handler(args);
  if (!work) return {false, std::move(work.error())};
  if (command.guard == Guard::Unlocked && !is_unlocked(state)) return error_reply(AppError::app_locked());
  return (*work)(state);
}

}  // namespace

std::span<const Command> command_table() {
  return kCommands;
}

std::size_t max_message_bytes(std::string_view name) {
  const Command* command = find_command(name);
  return command != nullptr ? command->max_message_bytes : kMaxMessageBytes;
}

bool carries_secret(std::string_view name) {
  const Command* command = find_command(name);
  return command != nullptr && command->secret == Secret::Carries;
}

std::string message_too_large_text(std::size_t limit) {
  return "拒绝: 请求体超过 " + std::to_string(limit >> 20) + " MiB";
}

std::string unknown_command_text(std::string_view name) {
  std::string text = "Command ";
  text.append(name).append(" not found");
  return text;
}

bool dispatch(AppState& state, std::string_view name, std::string_view args_json, const Responder& respond,
              const TaskSpawner& spawn) {
  const Command* command = find_command(name);
  if (command == nullptr) return false;
  // The backend's own idle lock: after too long a silence from the user even the command
  // that ends it finds the application locked. Only the user's commands restart the count,
  // and only those that succeed: a wrong password tried every few seconds, or a call
  // refused while locked, must not keep a session open.
  lock_if_idle(state);
  const auto run = [command, &state](std::string_view args) {
    Reply reply = run_command(*command, state, args);
    if (reply.ok && command->activity == Activity::User) state.activity().touch();
    return reply;
  };
  if (command->runs == Runs::OnTaskPool) {
    // The task owns copies: it may outlive the carrier's buffers.
    spawn([run, args = std::string(args_json), respond] { respond(run(args)); });
    return true;
  }
  respond(run(args_json));
  return true;
}

}  // namespace moravik
