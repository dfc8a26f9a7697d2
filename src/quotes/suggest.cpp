/*
 * Builds the request address for a typed query and turns the service's answer into a short list of
 * suggestions. fetch_suggestions_from runs the whole path: address, GET, decoding, then the
 * parser, which cuts the quoted value at ';' into entries and at ',' into fields. An entry that
 * maps to no stored code is dropped without failing the answer. The pieces are views into the
 * decoded text, which must outlive the parse; the results own their strings.
 */
#include "quotes/suggest.h"

#include <algorithm>

#include "base/ascii.h"
#include "quotes/quotes.h"

namespace moravik {
namespace {

constexpr std::string_view kAssignment = "suggestvalue=\"";

bool all_of(std::string_view text, bool (*accept)(char)) {
  return std::all_of(text.begin(), text.end(), accept);
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_lower_or_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z');
}

// A US ticker as the quote service writes it after "gb_": letters, digits and the dot of
// a share class ("brk.a").
bool is_ticker_char(char c) {
  return is_lower_or_digit(c) || c == '.';
}

// The stored code and the market of one entry, or an empty code for one we cannot use.
struct Placed {
  std::string code;
  // Views a string literal, so it stays valid after place returns.
  std::string_view market;
};

Placed place(std::string_view type, std::string_view code, std::string_view prefixed) {
  const std::string lower_code = ascii_lowercase(code);
  if (type == "11" || type == "12") {
    const std::string lower = ascii_lowercase(prefixed);
    const std::string_view exchange = std::string_view(lower).substr(0, 2);
    const bool known = exchange == "sh" || exchange == "sz" || exchange == "bj";
    // Two letters and six digits: "SH600519" is stored as "sh600519", while "sh60051" has only
    // seven characters and is dropped.
    if (known && lower.size() == 8 && all_of(std::string_view(lower).substr(2), is_digit)) {
      return {lower, "A股"};
    }
    return {};
  }
  // Compares characters, not a number: "21" to "26" match, while "27" and "211" fall through to
  // the empty result.
  if (type.size() == 2 && type[0] == '2' && type[1] >= '1' && type[1] <= '6') {
    if (code.size() == 6 && all_of(code, is_digit)) return {"f_" + std::string(code), "基金"};
    return {};
  }
  if (type == "31" || type == "33") {
    if (code.size() == 5 && all_of(code, is_digit)) return {"hk" + std::string(code), "港股"};
    return {};
  }
  if (type == "41") {
    if (!lower_code.empty() && lower_code.size() <= 10 && all_of(lower_code, is_ticker_char)) {
      return {"gb_" + lower_code, "美股"};
    }
    return {};
  }
  return {};
}

std::string clean_name(std::string_view field) {
  std::string name;
  assign_name(name, field);
  const auto first = name.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  // For "  ab " first is 2 and the last non-space is 3, so the length is 3 - 2 + 1 = 2.
  return name.substr(first, name.find_last_not_of(' ') - first + 1);
}

// Keeps empty parts, so field positions hold: "a,,b" gives three parts, and an empty text gives
// one empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t stop = text.find(separator, start);
    parts.push_back(
        text.substr(start, stop == std::string_view::npos ? std::string_view::npos : stop - start));
    if (stop == std::string_view::npos) return parts;
    start = stop + 1;
  }
}

bool names_charset(std::string_view content_type) {
  return ascii_lowercase(content_type).find("charset=") != std::string::npos;
}

}  // namespace

std::string suggest_url(const SuggestSource& source, std::string_view query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = source.base_url;
  url += kSuggestPath;
  for (const char c : query) {
    // Unsigned, so that the shift below gives an index from 0 to 15 even for bytes above 0x7F; "茅"
    // becomes "%E8%8C%85".
    const auto byte = static_cast<unsigned char>(c);
    if (is_lower_or_digit(ascii_lower(c)) && byte < 0x80) {
      url += c;
    } else {
      url += '%';
      url += kHex[byte >> 4];
      url += kHex[byte & 0xF];
    }
  }
  return url;
}

Result<std::vector<StockSuggestion>> parse_suggest_answer(std::string_view text) {
  const std::size_t at = text.find(kAssignment);
  if (at == std::string_view::npos) return fail(unrecognised_answer());
  std::string_view value = text.substr(at + kAssignment.size());
  // A body cut short has no closing quote: what is whole of it still counts.
  value = value.substr(0, value.find('"'));

  std::vector<StockSuggestion> suggestions;
  for (const std::string_view entry : split(value, ';')) {
    if (suggestions.size() == kMaxSuggestions) break;
    const std::vector<std::string_view> fields = split(entry, ',');
    // Also skips the empty entry that split yields after a trailing ';'.
    if (fields.size() < 5) continue;
    Placed placed = place(fields[1], fields[2], fields[3]);
    if (placed.code.empty()) continue;
    // The first entry with a code wins and keeps its name; a repeat does not use up one of the
    // kMaxSuggestions places.
    const bool repeated = std::any_of(suggestions.begin(), suggestions.end(),
                                      [&placed](const StockSuggestion& s) { return s.code == placed.code; });
    if (repeated) continue;
    std::string name = clean_name(fields[4]);
    // Falls back to the matched text when the name field is blank.
    if (name.empty()) name = clean_name(fields[0]);
    suggestions.push_back({std::move(placed.code), std::move(name), std::string(placed.market)});
  }
  return suggestions;
}

Result<std::vector<StockSuggestion>> fetch_suggestions_from(std::string_view query,
                                                            const SuggestSource& source) {
  auto answer = get_one(suggest_url(source, query), source);
  if (!answer) return fail(std::move(answer.error()));
  // decode_body would take a body without a charset as UTF-8 and spoil GBK names, so a whole
  // substitute value is passed instead.
  const std::string_view content_type = names_charset(answer->content_type)
                                            ? std::string_view(answer->content_type)
                                            : "text/javascript; charset=gbk";
  return parse_suggest_answer(decode_body(answer->body, content_type));
}

}  // namespace moravik
