/*
 * Turns arbitrary bytes into calls on the parsers, decoders and command dispatcher, and aborts the
 * process as soon as a promised property fails, which a fuzzer records as a crash. Each target
 * returns 0 whether its input was accepted or refused, so a refusal is a normal outcome, often
 * checked for its kind or text. Accepted input is mostly checked by round trip: the result is
 * written out, read again and compared. Targets run independently of each other; the dispatcher
 * target alone keeps a database between inputs, and it empties that before each one. The table at
 * the end pairs the targets with names.
 */
#include "fuzz/targets.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "crypto/base64.h"
#include "crypto/crypto.h"
#include "crypto/phc.h"
#include "dispatch.h"
#include "models/csv.h"
#include "models/json_check.h"
#include "models/json_read.h"
#include "models/json_write.h"
#include "quotes/charts.h"
#include "quotes/quotes.h"
#include "shell/http_head.h"

namespace moravik::fuzz {
namespace {

// Ends the run through abort(), whose SIGABRT libFuzzer catches to save the offending input. The
// flush comes first because abort() need not write out buffered streams.
[[noreturn]] void broken(const char* promise) {
  std::fprintf(stderr, "fuzz: broken promise: %s\n", promise);
  std::fflush(stderr);
  std::abort();
}

// Unlike assert(), this stays active under NDEBUG, so conditions that do real work, such as saving
// the key row, are still evaluated in release builds.
void require(bool holds, const char* promise) {
  if (!holds) broken(promise);
}

// A view of the fuzzer's own buffer, without a copy: it may hold NUL bytes, has no terminator and
// must not outlive the call.
std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Strict check written out here, so that decode_body is judged by separate code. It walks one
// sequence at a time and refuses overlong forms, surrogates, values above U+10FFFF and truncated
// sequences. An empty text is valid.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t width = 0;
    // These bounds apply to the second byte alone; later bytes always use 80 to BF. Narrowing the
    // second byte is enough to exclude the forbidden ranges.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      // C0 and C1 are left out because they could only encode values below U+0080, which fit in
      // one byte.
      width = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      width = 3;
      // E0 A0 80 is U+0800, the first value that needs three bytes; a smaller second byte would be
      // overlong.
      if (lead == 0xE0) low = 0xA0;
      // ED 9F BF is U+D7FF; from ED A0 80 on, the surrogates begin.
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      width = 4;
      // F0 90 80 80 is U+10000, the first value that needs four bytes.
      if (lead == 0xF0) low = 0x90;
      // F4 8F BF BF is U+10FFFF, the last code point.
      if (lead == 0xF4) high = 0x8F;
    } else {
      // Reached by a stray continuation byte (80 to BF), by C0 and C1, and by F5 to FF.
      return false;
    }
    // Must come before the loop, which reads up to text[i + width - 1]. A text ending in E4 BD has
    // width 3 but two bytes left, so it is refused here.
    if (i + width > text.size()) return false;
    for (std::size_t k = 1; k < width; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return false;
    }
    i += width;
  }
  return true;
}

// Every text that leaves the backend travels as a JSON string; it must come back unchanged.
void require_carriable(std::string_view text, const char* promise) {
  auto back = parse_json(json_string(text));
  require(back && back->type == JsonValue::Type::String && back->string == text, promise);
}

// Every command of the table, so that a new one is fuzzed from the day it is added, and
// one name that differs from a real one only in case.
const std::vector<std::string_view>& command_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all;
    for (const auto& command : command_table()) all.push_back(command.name);
    all.emplace_back("Lock");
    return all;
  }();
  return names;
}

// The results are dropped: a value of the wrong shape may be refused, and what counts is that no
// reader crashes or trips a sanitizer.
void read_with_every_reader(const JsonValue& value) {
  (void)read_string(value);
  (void)read_string_list(value);
  (void)read_create_stock_request(value);
  (void)read_update_stock_request(value);
  (void)read_app_settings(value);
  (void)read_quote_prices(value);
}

// Being constant, it makes open_sealed_key repeatable: an input that opens in one run opens in the
// next.
constexpr std::array<std::uint8_t, 32> kSealingKey = {
    0x4d, 0x6f, 0x72, 0x61, 0x76, 0x69, 0x6b, 0x20, 0x66, 0x75, 0x7a, 0x7a, 0x20, 0x73, 0x65, 0x61,
    0x6c, 0x69, 0x6e, 0x67, 0x20, 0x6b, 0x65, 0x79, 0x2c, 0x20, 0x6e, 0x6f, 0x74, 0x20, 0x61, 0x20};

}  // namespace

// The first byte picks the command, modulo the number of names, and the rest is its argument text.
// With 30 names, byte 65 would pick index 5. The state is reset, the command dispatched, and then
// the checks depend on how the command is meant to run and whether it succeeded.
int dispatch_arguments(const std::uint8_t* data, std::size_t size) {
  // Without a first byte there is no command to pick, and size - 1 below would wrap around.
  if (size == 0) return 0;
  const auto& names = command_names();
  const std::string_view name = names[data[0] % names.size()];
  const std::string_view args = as_text(data + 1, size - 1);
  // The check that keeps malformed password bodies from the JSON reader must accept
  // exactly what the reader accepts, or a well-formed password would be refused.
  require(is_well_formed_json(args, std::numeric_limits<std::size_t>::max()) ==
              nlohmann::json::accept(args.begin(), args.end()),
          "the well-formedness check agrees with the JSON reader");

  // Runs the readers directly on the whole value and on each member, so they meet this input
  // whichever command was picked.
  if (auto parsed = parse_json(args)) {
    read_with_every_reader(*parsed);
    for (const auto& [key, member] : parsed->object) read_with_every_reader(member);
  }

  // One in-memory database for all inputs, emptied before each: opening one per input
  // would cost more than the rest of the run.
  static AppState& state = []() -> AppState& {
    // The state is created on the first input and never deleted, so its destructor does not run at
    // process exit.
    auto database = open_database(":memory:");
    require(database.has_value(), "an in-memory database opens");
    return *new AppState(std::move(*database));
  }();
  // The create_stock check below relies on this: a row left by an earlier input would make the
  // count 2 instead of 1.
  require(state.database().wipe_all().has_value(), "the database empties");
  // A stored key row makes set-up refuse and unlock fail before any costly key derivation;
  // a filled slot lets the guarded commands reach the database.
  require(state.database().save_master_key("c2FsdA==", "not a verifier", "sealed").has_value(),
          "key row saved");
  // Filled again for each input, since an earlier command may have changed the slot. The
  // create_stock check also dereferences state.keys() and needs it filled.
  require(state.open_vault(SecretBytes(32)).has_value(), "the slot fills");

  int answers = 0;
  Reply reply;
  std::function<void()> task;
  const bool known = dispatch(
      state, name, args,
      [&](Reply r) {
        // A count rather than a flag, so that a second answer shows up as 2 and fails the check
        // below.
        ++answers;
        reply = std::move(r);
      },
      [&](std::function<void()> t) { task = std::move(t); });
  if (!known) {
    require(answers == 0 && !task, "an unknown name runs nothing");
    require_carriable(unknown_command_text(name), "the unknown-command text is carriable");
    return 0;
  }
  // Finds out from the table how the command is meant to run, which decides whether an answer or a
  // task is expected.
  const auto on_task_pool = [](std::string_view command_name) {
    for (const auto& command : command_table()) {
      if (command.name == command_name) return command.runs == Runs::OnTaskPool;
    }
    return false;
  };
  if (on_task_pool(name)) {
    // Running the task would go to the network; handing it over must be all that happens.
    require(answers == 0 && task, "a task-pool command is handed to the task pool");
    // The task is destroyed unrun when the function returns.
    return 0;
  }
  require(answers == 1, "a synchronous command answers exactly once");
  if (!reply.ok) {
    require(!reply.body.empty(), "a failure has a text");
    require_carriable(reply.body, "a failure text is carriable");
    return 0;
  }
  auto value = parse_json(reply.body);
  require(value.has_value(), "a success answer is JSON");

  if (name == "create_stock") {
    // Reads the row back from the database with the sealer of the open vault, so the comparison
    // covers storing and loading, not just the reply.
    auto stocks = state.database().get_stocks((*state.keys())->sealer);
    require(stocks && stocks->size() == 1, "a created stock is stored");
    require(to_json(stocks->front()) == reply.body, "the stored stock reads back as answered");
    auto exported = export_data(state);
    require(exported && parse_json(*exported).has_value(), "the export of any stored stock is JSON");
  } else if (name == "save_settings") {
    auto stored = to_json(get_settings(state));
    auto sent = parse_json(args);
    require(sent.has_value(), "saved settings came from JSON");
    // Points into sent, which must stay alive until the settings have been read.
    const JsonValue* settings_value = nullptr;
    for (const auto& [key, member] : sent->object) {
      if (key == "settings") settings_value = &member;  // the last one, as the dispatcher reads it
    }
    require(settings_value != nullptr, "saved settings had a settings key");
    auto settings = read_app_settings(*settings_value);
    // Compared as JSON text: the settings read from the arguments must serialize exactly like
    // those now stored.
    require(settings && to_json(*settings) == stored, "saved settings read back unchanged");
  }
  return 0;
}

// Parses the bytes twice: as they are, where surviving is enough, and after decoding as GB18030,
// where the quotes are checked.
int parse_quotes(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw = as_text(data, size);
  (void)parse_quote_text(raw);
  const std::string text = decode_body(raw, "application/javascript; charset=GB18030");
  const auto quotes = parse_quote_text(text);
  for (const auto& quote : quotes) {
    require(!quote.name.empty(), "a quote has a name");
    // Guards against a code that was made up or assembled: it must occur literally in the decoded
    // text.
    require(text.find(quote.code) != std::string::npos, "a quote's code comes from the text");
  }
  require(parse_json(to_json(quotes)).has_value(), "quotes of decoded text are sent as JSON");
  return 0;
}

// Parses the same bytes under both adjustments, since the request decides how the answer is read.
// A refusal under one moves on to the other instead of ending the target.
int parse_kline(const std::uint8_t* data, std::size_t size) {
  KlineRequest request;
  request.code = "sh600519";
  for (const KlineAdjust adjust : {KlineAdjust::Forward, KlineAdjust::None}) {
    request.adjust = adjust;
    const auto bars = parse_kline_answer(as_text(data, size), request, 320);
    if (!bars) {
      require(bars.error().kind() == AppError::Kind::Network, "a K-line answer fails as a network error");
      continue;
    }
    require(!bars->empty() && bars->size() <= 320, "K-lines are some, at most as many as asked");
    for (const auto& bar : *bars) {
      // The finite check matters for the next step too, because JSON has no form for NaN or
      // infinity.
      require(bar.date.size() == 10 && std::isfinite(bar.close) && bar.volume >= 0, "a bar is readable");
    }
    require(parse_json(to_json(*bars)).has_value(), "K-lines are sent as JSON");
  }
  return 0;
}

// A refusal must be a network error; an accepted series must have a date, at least one point and
// strictly rising times.
int parse_minutes(const std::uint8_t* data, std::size_t size) {
  const auto series = parse_minutes_answer(as_text(data, size), "sh600519");
  if (!series) {
    require(series.error().kind() == AppError::Kind::Network, "a minutes answer fails as a network error");
    return 0;
  }
  require(!series->points.empty() && series->date.size() == 10, "minutes have a day and points");
  for (std::size_t i = 0; i < series->points.size(); ++i) {
    const auto& point = series->points[i];
    require(point.time.size() == 5 && point.volume >= 0 && std::isfinite(point.avg_price),
            "a point is readable");
    // The test for i == 0 comes first, so that i - 1 cannot wrap around. The strict comparison
    // refuses a repeated minute as well as a step back.
    require(i == 0 || series->points[i - 1].time < point.time, "minutes are in order, once each");
  }
  require(parse_json(to_json(*series)).has_value(), "minutes are sent as JSON");
  return 0;
}

// The first byte gives the label's length, 0 to 31, capped at what is left; the label follows and
// the rest is the body. With 10 bytes starting with 3, the label takes 3 and the body 6. With 4
// bytes starting with 37, 37 % 32 is 5, capped to 3, and the body is empty.
int decode_text(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t label_size = std::min<std::size_t>(data[0] % 32, size - 1);
  const std::string content_type = "text/plain; charset=" + std::string(as_text(data + 1, label_size));
  const std::string_view body = as_text(data + 1 + label_size, size - 1 - label_size);
  require(valid_utf8(decode_body(body, content_type)), "decoded text is valid UTF-8");
  require(valid_utf8(decode_body(body, "")), "decoded text without a label is valid UTF-8");
  return 0;
}

// Uses the input in two ways: as text to decode, where success must be canonical, and as raw bytes
// to encode and decode again.
int decode_base64(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = as_text(data, size);
  if (auto bytes = base64_decode(text)) {
    // Encoding the result again exposes a lenient decoder: QQ== and QR== both carry the byte 0x41
    // if stray low bits are ignored, but just QQ== is what the encoder writes.
    require(base64_encode(*bytes) == text, "only the canonical padded form decodes");
  } else {
    require(!bytes.error().empty(), "a padded decoding failure has a text");
  }
  if (auto bytes = base64_decode_unpadded(text)) {
    require(base64_encode_unpadded(*bytes) == text, "only the canonical unpadded form decodes");
  } else {
    require(!bytes.error().empty(), "an unpadded decoding failure has a text");
  }
  const std::span<const std::uint8_t> input(data, size);
  auto round = base64_decode(base64_encode(input));
  require(round && std::equal(round->begin(), round->end(), input.begin(), input.end()), "padded round trip");
  auto round_unpadded = base64_decode_unpadded(base64_encode_unpadded(input));
  require(round_unpadded &&
              std::equal(round_unpadded->begin(), round_unpadded->end(), input.begin(), input.end()),
          "unpadded round trip");
  return 0;
}

// The parsed parts must be views into the input text, so the checks look at where they point, not
// merely at what they say.
int parse_phc(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = as_text(data, size);
  auto phc = parse_phc_string(text);
  if (!phc) {
    require(!phc.error().empty(), "a parse failure has a text");
    require_carriable("哈希解析失败: " + phc.error(), "a parse failure text is carriable");
    return 0;
  }
  // Compares addresses, so a view of a temporary copy fails even when its characters match. An
  // empty part passes at once, as its pointer need not lie in the text.
  const auto inside = [&](std::string_view part) {
    return part.empty() ||
           (part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size());
  };
  require(!phc->id.empty() && inside(phc->id), "the id is a non-empty part of the text");
  if (phc->version) require(inside(*phc->version), "the version is a part of the text");
  for (const auto& [key, value] : phc->params)
    require(inside(key) && inside(value), "params are parts of the text");
  return 0;
}

// Treats the input as a sealed key under kSealingKey. When it opens, the bytes are sealed and
// opened again; the opened bytes are compared, not the two sealed texts.
int open_sealed_key(const std::uint8_t* data, std::size_t size) {
  auto opened = decrypt_data_key(as_text(data, size), kSealingKey);
  if (!opened) {
    require_carriable(opened.error().message(), "an opening failure text is carriable");
    return 0;
  }
  auto resealed = encrypt_data_key(opened->span(), kSealingKey);
  require(resealed.has_value(), "an opened key seals again");
  auto again = decrypt_data_key(*resealed, kSealingKey);
  require(again && again->view() == opened->view(), "a resealed key opens to the same bytes");
  return 0;
}

// Cuts the input after its first empty line, parses that head under small limits and checks the
// result, then parses a copy at another address.
int http_head(const std::uint8_t* data, std::size_t size) {
  const std::string_view received = as_text(data, size);
  // The server parses once the first empty line is in, and no later.
  const std::size_t end = received.find("\r\n\r\n");
  if (end == std::string_view::npos) return 0;
  // The four added bytes keep the empty line in the head. For "GET / HTTP/1.1" followed by it, end
  // is 14 and the head has 18 bytes.
  const std::string_view head = received.substr(0, end + 4);

  HttpHeadLimits limits;
  limits.max_head_bytes = 2048;
  limits.max_header_count = 8;
  limits.max_line_bytes = 256;
  limits.max_body_bytes = 4096;
  HttpRequest request;
  HttpFraming framing;
  const int status = parse_request_head(head, limits, request, framing);
  require(status == 0 || status == 400 || status == 411 || status == 413 || status == 414 || status == 431,
          "a refusal is one of the statuses the server answers with");
  // Applied before the status is looked at, so a refused request must not hold views outside the
  // head either.
  const auto inside = [&](std::string_view part) {
    return part.empty() ||
           (part.data() >= head.data() && part.data() + part.size() <= head.data() + head.size());
  };
  require(inside(request.method) && inside(request.target) && inside(request.path),
          "the request line's parts are parts of the head");
  for (const auto& [name, value] : request.headers)
    require(inside(name) && inside(value), "header names and values are parts of the head");
  if (status != 0) return 0;

  require(!request.method.empty() && request.target.starts_with('/'),
          "a read request has a method and a path");
  require(request.target.starts_with(request.path), "the path begins the target");
  require(request.headers.size() <= limits.max_header_count, "the header count is within its limit");
  require(framing.content_length <= limits.max_body_bytes, "the body length is within its limit");
  // An equality, so it fails both when HEAD is missed and when another method is taken for it.
  require(framing.head_only == (request.method == "HEAD"), "only HEAD leaves the body out");
  require(!request.has_header("Transfer-Encoding"), "no request with a transfer coding is read");
  for (const auto& [name, value] : request.headers) {
    require(request.has_header(name), "every header is found by its name");
    // Tests for emptiness first, since front() and back() are undefined on an empty view. Spaces
    // alone are checked here, not tabs.
    require(value.empty() || (value.front() != ' ' && value.back() != ' '), "values are trimmed");
  }

  // The server reads a head again once its bytes have moved to a larger block: the same
  // text must give the same request.
  const std::string moved(head);
  // Fresh objects, so that nothing left from the first parse can make the comparison succeed.
  HttpRequest again;
  HttpFraming framing_again;
  require(parse_request_head(moved, limits, again, framing_again) == 0, "a head that reads reads again");
  require(again.method == request.method && again.target == request.target &&
              again.headers.size() == request.headers.size() &&
              framing_again.content_length == framing.content_length &&
              framing_again.keep_alive == framing.keep_alive &&
              framing_again.expects_continue == framing.expects_continue,
          "a moved head reads the same");
  return 0;
}

// The first reading may normalize what it is given, so the written form is not compared with the
// input. Instead the stocks are written and read again, and the two lists must be equal.
int read_csv(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = as_text(data, size);
  (void)looks_like_stocks_csv(text);
  auto read = read_stocks_csv(text);
  if (!read) {
    require(!read.error().empty(), "a refused CSV has a text");
    require_carriable(read.error(), "a CSV's refusal text is carriable");
    return 0;
  }
  const std::vector<Stock>& stocks = read->stocks;
  for (const Stock& stock : stocks) {
    require(!stock.code.empty() && !stock.name.empty() && !stock.group_name.empty(),
            "a read row has a code, a name and a group");
    require(std::isfinite(stock.cost_price), "a read cost is finite");
  }
  const std::string written = stocks_csv(stocks);
  require(looks_like_stocks_csv(written), "a written CSV is taken for one");
  auto again = read_stocks_csv(written);
  require(again.has_value(), "a written CSV reads");
  require(again->stocks == stocks, "what was read is written and read back the same");
  // The first reading may have rewritten codes; after writing, none may need it again.
  require(again->codes_rewritten == 0, "a written CSV holds only stored codes");
  return 0;
}

// The table is static, so the returned span stays valid. When a target is added, the array size
// must grow with it; a size larger than the list would leave empty entries at the end.
std::span<const Target> all_targets() {
  static constexpr std::array<Target, 10> kTargets = {{
      {"dispatch_arguments", dispatch_arguments},
      {"parse_quotes", parse_quotes},
      {"decode_text", decode_text},
      {"decode_base64", decode_base64},
      {"parse_phc", parse_phc},
      {"open_sealed_key", open_sealed_key},
      {"http_head", http_head},
      {"read_csv", read_csv},
      {"parse_kline", parse_kline},
      {"parse_minutes", parse_minutes},
  }};
  return kTargets;
}

// Gives callers the key that open_sealed_key uses, so they can seal inputs that it will open. The
// span refers to a constant and stays valid for the whole run.
std::span<const std::uint8_t> sealing_key() {
  return kSealingKey;
}

}  // namespace moravik::fuzz
