#include "models/codes.h"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <array>
#include <cstdint>
#include <utility>

namespace moravik {

namespace {

// Longer prefixes stand before the shorter ones they contain, and Beijing's "920" before
// any rule for "9".
// clang-format off
constexpr std::array<std::pair<std::string_view, std::string_view>, 29> kExchangeByPrefix = {{
    {"920", "bj"},
    {"600", "sh"}, {"601", "sh"}, {"603", "sh"}, {"605", "sh"},
    {"688", "sh"}, {"689", "sh"}, {"900", "sh"},
    {"000", "sz"}, {"001", "sz"}, {"002", "sz"}, {"003", "sz"},
    {"300", "sz"}, {"301", "sz"}, {"302", "sz"}, {"200", "sz"}, {"201", "sz"},
    {"399", "sz"},
    // funds: 50–58 in Shanghai, 15–16 in Shenzhen
    {"50", "sh"}, {"51", "sh"}, {"52", "sh"}, {"53", "sh"}, {"54", "sh"},
    {"55", "sh"}, {"56", "sh"}, {"57", "sh"}, {"58", "sh"},
    {"15", "sz"}, {"16", "sz"},
}};
// clang-format on

std::optional<std::string_view> exchange_of_digits(std::string_view digits) {
  for (const auto& [prefix, exchange] : kExchangeByPrefix) {
    if (digits.starts_with(prefix)) return exchange;
  }
  return std::nullopt;
}

// An exchange written before the digits; "ss" is only ever written after them.
std::optional<std::string_view> exchange_before(std::string_view letters) {
  if (letters == "sh" || letters == "sz" || letters == "bj") return letters;
  return std::nullopt;
}

std::optional<std::string_view> exchange_after(std::string_view letters) {
  if (letters == "ss") return "sh";
  return exchange_before(letters);
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool all_lower_letters(std::string_view text) {
  for (char c : text) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

bool is_joiner(char c) {
  return c == '.' || c == '-' || c == '_' || c == ' ';
}

// The text in NFKC, so that full-width digits and letters become ASCII; nothing when the
// text is not valid UTF-8.
std::optional<std::u16string> nfkc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* normalizer = unorm2_getNFKCInstance(&status);
  if (U_FAILURE(status)) return std::nullopt;
  std::u16string units(text.size() + 1, u'\0');
  int32_t length = 0;
  u_strFromUTF8(units.data(), static_cast<int32_t>(units.size()), &length, text.data(),
                static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  units.resize(static_cast<std::size_t>(length));
  // NFKC can lengthen text a great deal ("ﷺ" is 18 characters); grow once if needed.
  std::u16string out(units.size() * 2 + 16, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    length = unorm2_normalize(normalizer, units.data(), static_cast<int32_t>(units.size()), out.data(),
                              static_cast<int32_t>(out.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
    out.assign(static_cast<std::size_t>(length) + 1, u'\0');
  }
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// White space as a script's String.prototype.trim sees it, after NFKC has turned the
// other spaces (no-break, ideographic, the typographic ones) into U+0020.
bool is_trimmed_space(char16_t c) {
  return c == u' ' || (c >= u'\t' && c <= u'\r') || c == u'\u1680' || c == u'\u2028' || c == u'\u2029' ||
         c == u'\uFEFF';
}

// The text as the rules compare it: NFKC, "。" as ".", trimmed, ASCII letters in lower
// case. Nothing when a character outside ASCII is left, since no code can hold one.
std::optional<std::string> comparable(std::string_view text) {
  auto units = nfkc(text);
  if (!units) return std::nullopt;
  std::u16string_view view(*units);
  while (!view.empty() && is_trimmed_space(view.front())) view.remove_prefix(1);
  while (!view.empty() && is_trimmed_space(view.back())) view.remove_suffix(1);
  std::string out;
  out.reserve(view.size());
  for (char16_t c : view) {
    if (c == u'\u3002') c = u'.';  // the ideographic full stop
    if (c >= 0x80) return std::nullopt;
    char ascii = static_cast<char>(c);
    if (ascii >= 'A' && ascii <= 'Z') ascii = static_cast<char>(ascii - 'A' + 'a');
    out.push_back(ascii);
  }
  return out;
}

// An A-share (or Shanghai/Shenzhen fund or index) code, or nothing.
std::optional<std::string> a_share_code(std::string_view code) {
  if (code.size() == 6 && all_digits(code)) {
    auto exchange = exchange_of_digits(code);
    if (!exchange) return std::nullopt;
    return std::string(*exchange).append(code);
  }
  if (code.size() != 8 && code.size() != 9) return std::nullopt;
  // Two letters and six digits, either way round, with at most one joiner between them.
  const bool joined = code.size() == 9;
  const std::string_view front = code.substr(0, 2);
  const std::string_view digits_after = code.substr(joined ? 3 : 2);
  if (all_lower_letters(front) && all_digits(digits_after) && (!joined || is_joiner(code[2]))) {
    auto exchange = exchange_before(front);
    if (!exchange) return std::nullopt;
    return std::string(*exchange).append(digits_after);
  }
  const std::string_view digits_before = code.substr(0, 6);
  const std::string_view back = code.substr(joined ? 7 : 6);
  if (all_digits(digits_before) && all_lower_letters(back) && (!joined || is_joiner(code[6]))) {
    auto exchange = exchange_after(back);
    if (!exchange) return std::nullopt;
    return std::string(*exchange).append(digits_before);
  }
  return std::nullopt;
}

// Hong Kong: one to five digits, zero-padded to five, with "hk" before or after them
// ("hk700", "700.hk"); bare digits only as the full five ("00700").
std::optional<std::string> hong_kong_code(std::string_view code) {
  std::string_view digits = code;
  if (code.starts_with("hk")) {
    digits.remove_prefix(2);
    if (!digits.empty() && is_joiner(digits.front())) digits.remove_prefix(1);
  } else if (code.ends_with("hk")) {
    digits.remove_suffix(2);
    if (!digits.empty() && is_joiner(digits.back())) digits.remove_suffix(1);
  } else if (code.size() != 5) {
    return std::nullopt;
  }
  if (!all_digits(digits) || digits.size() > 5) return std::nullopt;
  if (digits.find_first_not_of('0') == std::string_view::npos) return std::nullopt;
  return std::string("hk").append(5 - digits.size(), '0').append(digits);
}

// A US ticker: one to five letters, and a share class of one or two letters after "."
// or "$" ("brk.b"). Stored the way the service is asked for it: "gb_", and "$" for the dot.
std::optional<std::string> us_code(std::string_view code) {
  if (code.starts_with("gb_")) {
    code.remove_prefix(3);
  } else if (code.ends_with(".us")) {
    code.remove_suffix(3);
  }
  const std::size_t mark = code.find_first_of(".$");
  const std::string_view root = code.substr(0, mark);
  const std::string_view share_class = mark == std::string_view::npos ? "" : code.substr(mark + 1);
  if (root.empty() || root.size() > 5 || !all_lower_letters(root)) return std::nullopt;
  if (mark != std::string_view::npos &&
      (share_class.empty() || share_class.size() > 2 || !all_lower_letters(share_class))) {
    return std::nullopt;
  }
  std::string out = std::string("gb_").append(root);
  if (mark != std::string_view::npos) out.append("$").append(share_class);
  return out;
}

// An open-end fund: "f_" and six digits, or the six digits with the ".of" suffix some
// data sites use. Six digits alone are read as an exchange code.
std::optional<std::string> fund_code(std::string_view code) {
  std::string_view digits;
  if (code.starts_with("f_")) {
    digits = code.substr(2);
  } else if (code.size() == 9 && code.ends_with("of") && is_joiner(code[6])) {
    digits = code.substr(0, 6);
  } else {
    return std::nullopt;
  }
  if (digits.size() != 6 || !all_digits(digits)) return std::nullopt;
  return std::string("f_").append(digits);
}

}  // namespace

std::optional<std::string> normalize_stock_code(std::string_view text) {
  const auto s = comparable(text);
  if (!s) return std::nullopt;
  const std::string_view code(*s);
  if (auto found = a_share_code(code)) return found;
  if (auto found = hong_kong_code(code)) return found;
  if (auto found = fund_code(code)) return found;
  return us_code(code);
}

Market market_of(std::string_view code) {
  if (code.starts_with("hk")) return Market::HongKong;
  if (code.starts_with("gb_")) return Market::UnitedStates;
  if (code.starts_with("f_")) return Market::Fund;
  return Market::AShare;
}

}  // namespace moravik
