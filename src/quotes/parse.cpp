// The service's answer: one `var hq_str_<code>="f0,f1,...";` line per known code. Lines
// that do not have that shape are skipped, never reported: an unknown code or an error
// page simply yields no quote.
#include <array>
#include <charconv>
#include <cstring>

#include "quotes/quotes.h"

namespace moravik {
namespace {

// Fewer fields than this and the line is not a full quote (unknown code, halted stock).
constexpr std::size_t kMinFields = 32;
// Only fields 0..8 are read.
constexpr std::size_t kReadFields = 9;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number filling the whole field, or 0. A bad field never drops the line, so
// the caller cannot tell 0 from "not a number" and does not need to.
double as_number(std::string_view field) {
  const char* first = field.data();
  const char* const last = first + field.size();
  const char* body = first;
  if (body != last && *body == '+') {
    ++body;
    first = body;  // from_chars accepts "-" but not "+"
  } else if (body != last && *body == '-') {
    ++body;
  }
  // from_chars would also read "inf", "nan" and "infinity"; those are words, not prices.
  if (body == last || !(is_digit(*body) || *body == '.')) return 0.0;
  double value = 0.0;
  const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
  // Out of range counts as not a number: an infinite price would reach the page as null.
  if (error != std::errc{} || end != last) return 0.0;
  return value;
}

// Length of the UTF-8 character starting at `text[0]`: the character after "=" is dropped
// whole, even when the line is not the shape we expect.
std::size_t first_char_length(std::string_view text) {
  std::size_t length = 1;
  while (length < text.size() && length < 4 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
    ++length;
  }
  return length;
}

void parse_line(std::string_view line, std::vector<StockQuote>& out) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return;

  std::string_view code = line.substr(0, equals);
  if (const std::size_t underscore = code.rfind('_'); underscore != std::string_view::npos) {
    code.remove_prefix(underscore + 1);
  }

  std::string_view value = line.substr(equals + 1);
  if (!value.empty()) value.remove_prefix(first_char_length(value));
  while (!value.empty() && value.back() == ';') value.remove_suffix(1);
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);

  // One pass over the commas: keep the fields we read and stop as soon as the line is
  // known to be long enough.
  std::array<std::string_view, kReadFields> fields;
  std::size_t count = 0;
  const char* cursor = value.data();
  const char* const end = cursor + value.size();
  while (true) {
    const auto* comma = static_cast<const char*>(std::memchr(cursor, ',', static_cast<std::size_t>(end - cursor)));
    const char* field_end = comma != nullptr ? comma : end;
    if (count < kReadFields) fields[count] = std::string_view(cursor, static_cast<std::size_t>(field_end - cursor));
    ++count;
    if (comma == nullptr || count == kMinFields) break;
    cursor = comma + 1;
  }
  if (count < kMinFields || fields[0].empty()) return;

  StockQuote quote;
  quote.code = std::string(code);
  quote.name = std::string(fields[0]);
  quote.open = as_number(fields[1]);
  const double reference = as_number(fields[2]);
  quote.current_price = as_number(fields[3]);
  quote.high = as_number(fields[4]);
  quote.low = as_number(fields[5]);
  quote.volume = as_number(fields[8]);
  quote.change = quote.current_price - reference;
  quote.change_percent = reference > 0 ? quote.change / reference * 100 : 0.0;
  out.push_back(std::move(quote));
}

}  // namespace

std::vector<StockQuote> parse_quote_text(std::string_view text) {
  std::vector<StockQuote> quotes;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto* newline =
        static_cast<const char*>(std::memchr(text.data() + start, '\n', text.size() - start));
    const std::size_t stop = newline != nullptr ? static_cast<std::size_t>(newline - text.data()) : text.size();
    std::string_view line = text.substr(start, stop - start);
    // Only a carriage return that belongs to a line feed is part of the line ending.
    if (newline != nullptr && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    parse_line(line, quotes);
    start = stop + 1;
  }
  return quotes;
}

}  // namespace moravik
