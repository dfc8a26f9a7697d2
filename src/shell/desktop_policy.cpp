/*
 * Holds the desktop shell's decisions about text it is handed, as functions that keep no state
 * between calls. parse_invocation bounds a message's size, has read_invocation split it into
 * tokens with EnvelopeScanner, then applies the limit of the command it names. The others judge
 * permissions and addresses, pick a free download path, and escape or format text for display,
 * scripts and identifiers. The zoom functions share one step table, and read_zoom can read back
 * what zoom_text writes. Only download_destination looks at the file system.
 */
#include "shell/desktop_policy.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "app/version.h"
#include "base/ascii.h"
#include "dispatch.h"

namespace moravik {

namespace {

constexpr std::string_view kInvalid = "无效的调用: ";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Walks the top level of one JSON object. It only finds where each token starts and
// ends; strings are decoded by nlohmann and the args value by the dispatcher.
class EnvelopeScanner {
 public:
  // Keeps only a view, and the tokens it returns are slices of the same text, so the message must
  // outlive them.
  explicit EnvelopeScanner(std::string_view text) : text_(text) {}

  void skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }
  bool at_end() const { return pos_ >= text_.size(); }
  // A miss consumes nothing but whitespace, so the caller can go on to try another character.
  bool take(char c) {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // The token keeps its quotes and escapes, which makes it a complete JSON text for decode_string.
  std::optional<std::string_view> string_token() {
    skip_space();
    std::size_t start = pos_;
    if (!skip_string()) return std::nullopt;
    return text_.substr(start, pos_ - start);
  }
  // One value of any kind; nested brackets are matched, strings skipped whole.
  std::optional<std::string_view> value_token() {
    skip_space();
    std::size_t start = pos_;
    if (at_end()) return std::nullopt;
    char first = text_[pos_];
    if (first == '"') {
      if (!skip_string()) return std::nullopt;
    } else if (first == '{' || first == '[') {
      std::size_t depth = 0;
      while (pos_ < text_.size()) {
        char c = text_[pos_];
        if (c == '"') {
          if (!skip_string()) return std::nullopt;
          // skip_string already stopped after the closing quote; the increment below would jump
          // over the next character, perhaps the closing bracket.
          continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') {
          // The first character was an opening bracket, so depth is at least 1 here and cannot
          // wrap below zero.
          if (--depth == 0) {
            ++pos_;
            break;
          }
        }
        ++pos_;
      }
      // The text ran out with brackets still open.
      if (depth != 0) return std::nullopt;
    } else {
      // Numbers, true, false and null have no closing mark, so they run to the next comma, closing
      // brace or whitespace. An empty run, as in {"args":}, is no value.
      while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '}' && !is_space(text_[pos_])) {
        ++pos_;
      }
      if (pos_ == start) return std::nullopt;
    }
    return text_.substr(start, pos_ - start);
  }

 private:
  bool skip_string() {
    if (pos_ >= text_.size() || text_[pos_] != '"') return false;
    for (++pos_; pos_ < text_.size(); ++pos_) {
      // The character after a backslash is stepped over, so an escaped quote does not end the
      // string. A backslash at the very end leaves pos_ one past the size, which is why at_end
      // compares with >=.
      if (text_[pos_] == '\\') {
        ++pos_;
      } else if (text_[pos_] == '"') {
        ++pos_;
        return true;
      }
    }
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Parsing runs with exceptions off: malformed text gives a discarded value, and that or a
// non-string such as 42 becomes nullopt.
std::optional<std::string> decode_string(std::string_view token) {
  auto value = nlohmann::json::parse(token, nullptr, false);
  if (value.is_discarded() || !value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::unexpected<std::string> invalid(std::string_view reason) {
  std::string text(kInvalid);
  text.append(reason);
  return std::unexpected(std::move(text));
}

bool starts_with_scheme(std::string_view uri, std::string_view scheme_with_colon) {
  if (uri.size() < scheme_with_colon.size()) return false;
  for (std::size_t i = 0; i < scheme_with_colon.size(); ++i) {
    if (ascii_lower(uri[i]) != scheme_with_colon[i]) return false;
  }
  return true;
}

}  // namespace

namespace {

// Accepts exactly one object with name and args, each once and in either order, and nothing but
// whitespace around it. A comma must be followed by another key, so a trailing comma fails in
// string_token.
std::expected<Invocation, std::string> read_invocation(std::string_view message) {
  constexpr std::string_view kShape = "消息必须是 {\"name\": 命令名, \"args\": 参数对象} 形式的 JSON 文本";
  EnvelopeScanner scanner(message);
  if (!scanner.take('{')) return invalid(kShape);

  std::optional<std::string> name;
  std::optional<std::string_view> args;
  if (!scanner.take('}')) {
    do {
      auto key_token = scanner.string_token();
      if (!key_token) return invalid(kShape);
      auto key = decode_string(*key_token);
      if (!key || !scanner.take(':')) return invalid(kShape);
      auto value = scanner.value_token();
      if (!value) return invalid(kShape);
      if (*key == "name") {
        if (name) return invalid("name 重复出现");
        name = decode_string(*value);
        if (!name) return invalid("name 必须是字符串");
      } else if (*key == "args") {
        if (args) return invalid("args 重复出现");
        args = *value;
      } else {
        return invalid("未知字段 " + *key);
      }
    } while (scanner.take(','));
    if (!scanner.take('}')) return invalid(kShape);
  }
  scanner.skip_space();
  if (!scanner.at_end()) return invalid(kShape);
  if (!name) return invalid("缺少 name");
  if (!args) return invalid("缺少 args");
  return Invocation{std::move(*name), *args};
}

}  // namespace

std::expected<Invocation, std::string> parse_invocation(std::string_view message) {
  // This outer bound comes first so that a message beyond it is never scanned.
  if (message.size() > kMaxImportMessageBytes) {
    return std::unexpected(message_too_large_text(kMaxImportMessageBytes));
  }
  auto invocation = read_invocation(message);
  // Only a well-formed message of a command with a larger limit may pass the common one.
  const std::size_t limit = invocation ? max_message_bytes(invocation->name) : kMaxMessageBytes;
  // A malformed message over the common limit is reported as too large, not by its parse error.
  if (message.size() > limit) return std::unexpected(message_too_large_text(limit));
  return invocation;
}

bool may_show_notifications(std::string_view origin, std::string_view permission) {
  return origin == kPageOrigin && permission == "notifications";
}

Navigation classify_navigation(std::string_view uri) {
  // The slash ends the host part; without it, a longer host that merely begins with the origin
  // would match too.
  const std::string app_prefix = std::string(kPageOrigin) + "/";
  if (uri.starts_with(app_prefix)) return Navigation::Allow;
  if (starts_with_scheme(uri, "blob:")) return Navigation::Allow;
  for (std::string_view scheme : {"http:", "https:", "mailto:", "tel:"}) {
    if (starts_with_scheme(uri, scheme)) return Navigation::External;
  }
  return Navigation::Refuse;
}

// For a/b.tar.gz the name is b.tar.gz, split into b.tar and .gz; if taken, the next candidate is
// "b.tar (1).gz". A suggestion ending in a slash leaves an empty name and becomes "download".
std::filesystem::path download_destination(const std::filesystem::path& folder, std::string_view suggested) {
  // The suggestion comes from the page; a separator in it must not pick the folder.
  std::string name(suggested);
  if (auto slash = name.find_last_of('/'); slash != std::string::npos) name.erase(0, slash + 1);
  if (name.empty() || name == "." || name == "..") name = "download";

  std::string stem = name;
  std::string extension;
  // A leading dot starts a hidden name, not an extension.
  if (auto dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
  std::filesystem::path candidate = folder / name;
  std::error_code ignored;
  // A name that cannot be checked (type none) is left to the download itself, which
  // is set never to overwrite.
  auto taken = [&ignored](const std::filesystem::path& path) {
    // symlink_status does not follow links, so a dangling link still counts as taken.
    auto type = std::filesystem::symlink_status(path, ignored).type();
    return type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none;
  };
  for (int n = 1; taken(candidate); ++n) {
    std::string numbered = stem;
    numbered.append(" (").append(std::to_string(n)).append(")").append(extension);
    candidate = folder / numbered;
  }
  return candidate;
}

std::string shown_path(const std::filesystem::path& file, const std::filesystem::path& home) {
  const std::filesystem::path relative = file.lexically_relative(home);
  if (home.empty() || relative.empty() || *relative.begin() == "..") return file.string();
  return "~/" + relative.string();
}

// File names may hold bytes that are not UTF-8; the replace handler substitutes them where dump
// would otherwise throw.
std::string exported_script(std::string_view shown) {
  // JSON text is a JavaScript literal: the path cannot end the string or the script.
  const std::string literal =
      nlohmann::json(std::string(shown)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return "window.dispatchEvent(new CustomEvent('moravik-exported', { detail: " + literal + " }));";
}

// Works in a single pass, so the ampersands it inserts are not escaped again.
std::string escape_notification_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The path is hashed as spelled, so /a and /a/ give different identifiers.
std::string window_application_id(const std::filesystem::path& data_folder) {
  // FNV-1a: stable across builds and runs, unlike std::hash. Two folders that collide
  // would only share a window's activation; the folder lock still keeps them apart.
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : data_folder.string()) {
    // Where char is signed, a byte above 127 would otherwise be sign-extended and flip the upper
    // bits of the hash.
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  // Sixteen hex digits, zero-padded, plus the terminating null.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  // An element may not begin with a digit.
  return std::string(kIdentifier) + ".folder" + hex;
}

namespace {
// Must stay ascending: next_zoom takes the first match from either end, and read_zoom uses the two
// ends as its range.
constexpr std::array kZoomSteps = {0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0};
// Keeps a level that differs from a step only by rounding from being moved onto that same step.
constexpr double kZoomSlack = 1e-6;
}  // namespace

// Zero counts as down. An off-step level moves to its neighbour: 1.2 goes up to 1.25 or down to
// 1.1. At either end the level stays at the last step.
double next_zoom(double current, int direction) {
  if (direction > 0) {
    for (const double step : kZoomSteps) {
      if (step > current + kZoomSlack) return step;
    }
    return kZoomSteps.back();
  }
  for (auto step = kZoomSteps.rbegin(); step != kZoomSteps.rend(); ++step) {
    if (*step < current - kZoomSlack) return *step;
  }
  return kZoomSteps.front();
}

// Anything unusable yields 1.0. Only trailing blanks are trimmed, and from_chars skips no leading
// ones, so " 1.5" is rejected, as is "1.5x", where parsing stops early.
double read_zoom(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  double level = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), level);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return 1.0;
  // Negating the whole range test also rejects NaN, which from_chars accepts and which fails both
  // comparisons.
  if (!(level >= kZoomSteps.front() - kZoomSlack && level <= kZoomSteps.back() + kZoomSlack)) return 1.0;
  return level;
}

// to_chars ignores the locale and writes the shortest text that reads back as the same double, so
// 1.25 gives "1.25" with a point everywhere.
std::string zoom_text(double level) {
  std::array<char, 32> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), level);
  return ec == std::errc() ? std::string(buffer.data(), end) : std::string("1");
}

}  // namespace moravik
