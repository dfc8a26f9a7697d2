// The service's answer: one `var hq_str_<code>="f0,f1,...";` line per known code, its
// fields laid out by the code's market. A-share lines that do not have their shape are
// skipped, never reported: an unknown code or an error page simply yields no quote. A
// Hong Kong, US or fund line too short for its layout is reported for its code alone.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "models/codes.h"
#include "quotes/quotes.h"

namespace moravik {
namespace {

// Fewer fields than this and the line is not a full quote (unknown code, halted stock).
constexpr std::size_t kMinFields = 32;
// Fields 0..29 are read from the front (the day's figures, then the order book);
// 30..32 (date, time, status) from the back.
constexpr std::size_t kReadFields = 30;
// The book: 买一量, 买一价, ... 买五量, 买五价, then the same for 卖一..卖五.
constexpr std::size_t kBidFields = 10;
constexpr std::size_t kAskFields = 20;
constexpr std::size_t kDateField = 30;
constexpr std::size_t kStatusField = 32;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Prices and volumes are short plain decimals ("1665.630"). When the digits, read as an
// integer, fit a double's mantissa, one exact division gives the correctly rounded value,
// the same double from_chars gives, several times faster. Anything else is left to from_chars.
inline bool parse_plain_decimal(const char* cursor, const char* const last, double& value) {
  // Two tight loops, digits before and after the point; lengths are checked once at the
  // end (a mantissa of more than 19 digits has wrapped, and is refused unread).
  const auto read_digits = [&last](const char*& at, std::uint64_t& mantissa) {
    for (; at != last; ++at) {
      const auto digit = static_cast<unsigned char>(*at - '0');
      if (digit > 9) break;
      mantissa = mantissa * 10 + digit;
    }
  };
  const char* const first = cursor;
  std::uint64_t mantissa = 0;
  read_digits(cursor, mantissa);
  std::ptrdiff_t digits = cursor - first;
  std::ptrdiff_t fraction_digits = 0;
  if (cursor != last && *cursor == '.') {
    const char* const fraction = ++cursor;
    read_digits(cursor, mantissa);
    fraction_digits = cursor - fraction;
    digits += fraction_digits;
  }
  if (cursor != last || digits == 0 || digits > 19 || mantissa > (std::uint64_t{1} << 53) ||
      fraction_digits > 22) {
    return false;
  }
  value = static_cast<double>(mantissa);
  if (fraction_digits > 0) value /= kExactPowersOfTen[fraction_digits];
  return true;
}

constexpr double kNotFinite = std::numeric_limits<double>::quiet_NaN();

// Exponents, long mantissas and anything malformed. Kept out of line so the common path
// stays small.
[[gnu::noinline]] double parse_any_decimal(const char* first, const char* last) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
  if (error == std::errc::result_out_of_range && end == last) {
    // Too small is 0; too large has no value a price could have, and must not become one.
    const std::string copy(first, last);
    const double rounded = std::strtod(copy.c_str(), nullptr);
    return std::isinf(rounded) ? kNotFinite : 0.0;
  }
  if (error != std::errc{} || end != last) return 0.0;
  return value;
}

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

// The words a number reader takes for infinity and not-a-number.
bool names_non_finite(std::string_view word) {
  return equals_ignoring_case(word, "inf") || equals_ignoring_case(word, "infinity") ||
         equals_ignoring_case(word, "nan") ||
         (word.size() > 4 && equals_ignoring_case(word.substr(0, 4), "nan(") && word.back() == ')');
}

#if defined(__SSE2__)
constexpr std::uint64_t kIntegerPowersOfTen[] = {1,
                                                 10,
                                                 100,
                                                 1000,
                                                 10000,
                                                 100000,
                                                 1000000,
                                                 10000000,
                                                 100000000,
                                                 1000000000,
                                                 10000000000,
                                                 100000000000,
                                                 1000000000000,
                                                 10000000000000,
                                                 100000000000000,
                                                 1000000000000000,
                                                 10000000000000000};

// The value of the first `count` (0..8) decimal digits of `word`, read as little-endian
// bytes: the digits are moved to the top of the word so that the missing ones count as
// leading zeros, then summed in pairs, fours and eights with three multiplications.
inline std::uint64_t eight_digits(std::uint64_t word, std::size_t count) {
  if (count == 0) return 0;
  // Bytes after the digits may borrow from later bytes here; those are shifted out.
  std::uint64_t digits = (word - 0x3030303030303030u) << (8 * (8 - count));
  digits = (digits * 10) + (digits >> 8);
  return (((digits & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
          (((digits >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >>
         32;
}

// The value of the `count` (0..16) digits at `at`; max(count, 8) bytes from `at` are readable.
inline std::uint64_t up_to_sixteen_digits(const char* at, std::size_t count) {
  std::uint64_t low;
  if (count <= 8) {
    std::memcpy(&low, at, 8);
    return eight_digits(low, count);
  }
  std::uint64_t high;
  std::memcpy(&high, at, 8);
  std::memcpy(&low, at + count - 8, 8);
  return eight_digits(high, count - 8) * 100000000u + eight_digits(low, 8);
}

// parse_plain_decimal for a field of at most 16 bytes with 24 bytes readable from `first`:
// which bytes are digits and where the point is come from one vector compare, and the
// digits are summed without a branch per digit, whose unpredictable loop ends cost more
// than the arithmetic on fields this short. Same results as parse_plain_decimal.
inline bool parse_short_decimal(const char* first, std::size_t length, double& value) {
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first));
  // Signed compares: bytes from 0x80 up are negative, so they count as not digits too.
  const __m128i not_digit =
      _mm_or_si128(_mm_cmplt_epi8(block, _mm_set1_epi8('0')), _mm_cmpgt_epi8(block, _mm_set1_epi8('9')));
  const unsigned in_field = (1u << length) - 1;
  const unsigned others = static_cast<unsigned>(_mm_movemask_epi8(not_digit)) & in_field;
  std::size_t integer_digits = length;
  std::size_t fraction_digits = 0;
  if (others != 0) {
    const unsigned points =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('.')))) & in_field;
    // Exactly one point and nothing else that is not a digit.
    if (others != points || (points & (points - 1)) != 0) return false;
    integer_digits = static_cast<std::size_t>(std::countr_zero(points));
    fraction_digits = length - integer_digits - 1;
  }
  const std::size_t digits = integer_digits + fraction_digits;
  if (digits == 0) return false;
  std::uint64_t mantissa;
  if (length <= 8) {
    // Prices: one word, the point taken out by moving the bytes after it down by one.
    std::uint64_t word;
    std::memcpy(&word, first, 8);
    if (fraction_digits > 0 || digits < length) {
      const std::uint64_t before = (std::uint64_t{1} << (8 * integer_digits)) - 1;
      word = (word & before) | ((word >> 8) & ~before);
    }
    mantissa = eight_digits(word, digits);
  } else {
    mantissa = up_to_sixteen_digits(first, integer_digits);
    if (fraction_digits > 0) {
      mantissa = mantissa * kIntegerPowersOfTen[fraction_digits] +
                 up_to_sixteen_digits(first + integer_digits + 1, fraction_digits);
    }
  }
  if (mantissa > (std::uint64_t{1} << 53)) return false;
  value = static_cast<double>(mantissa);
  if (fraction_digits > 0) value /= kExactPowersOfTen[fraction_digits];
  return true;
}
#endif

// A decimal number filling the whole field, or 0. A bad field never drops the line, so
// the caller cannot tell 0 from "not a number" and does not need to; only a value that is
// no finite number (a word for infinity or NaN, a decimal beyond a double) gives NaN, for
// the caller to refuse the line. `readable_end`: how
// far past the field the caller's buffer may be read (the field's own end at the least).
double as_number(std::string_view field, const char* readable_end) {
  const char* first = field.data();
  const char* const last = first + field.size();
  const char* body = first;
  if (body != last && *body == '+') {
    ++body;
    first = body;  // from_chars accepts "-" but not "+"
  } else if (body != last && *body == '-') {
    ++body;
  }
  if (body == last) return 0.0;
  if (!(is_digit(*body) || *body == '.')) {
    return names_non_finite(std::string_view(body, static_cast<std::size_t>(last - body))) ? kNotFinite : 0.0;
  }
  double value = 0.0;
#if defined(__SSE2__)
  const auto length = static_cast<std::size_t>(last - body);
  // 24: a 16-byte field whose fraction starts at its end is read 8 bytes at a time.
  if (length <= 16 && readable_end - body >= 24) {
    if (parse_short_decimal(body, length, value)) return body != first ? -value : value;
    return parse_any_decimal(first, last);
  }
#else
  (void)readable_end;
#endif
  if (parse_plain_decimal(body, last, value)) return body != first ? -value : value;
  return parse_any_decimal(first, last);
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

// Marks the "," bytes of an 8-byte word: the high bit of each such byte is set, nothing
// else. Exact (no carries between bytes), so it can be used to find as well as count.
std::uint64_t comma_bits(std::uint64_t word) {
  constexpr std::uint64_t kCommas = 0x2C2C2C2C2C2C2C2Cu;
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  const std::uint64_t x = word ^ kCommas;  // zero bytes where the commas were
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// Where the fields of a value end: the first kReadFields commas, and how many fields the
// value has in all. A quote line is a couple of hundred bytes of short fields; finding
// each comma one byte (or one call) at a time costs a mispredicted branch per field, so
// the commas are located a block at a time, and past the fields we read only counted.
struct FieldSplit {
  // Only the first min(comma_count, kReadFields) entries are set; zeroing the rest costs
  // more than it saves on a line this short.
  std::array<const char*, kReadFields> commas;
  std::size_t comma_count = 0;

  void add(const char* comma) {
    if (comma_count < kReadFields) commas[comma_count] = comma;
    ++comma_count;
  }
};

// Counts the commas of data[0, size) without a branch per comma.
std::size_t count_commas(const char* data, std::size_t size) {
  std::size_t count = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i commas = _mm_set1_epi8(',');
  const __m128i ones = _mm_set1_epi8(1);
  __m128i per_byte = _mm_setzero_si128();  // at most 255 blocks before a byte overflows
  for (std::size_t blocks = 0; i + 16 <= size; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    per_byte = _mm_add_epi8(per_byte, _mm_and_si128(_mm_cmpeq_epi8(block, commas), ones));
    if (++blocks == 255 || i + 32 > size) {
      const __m128i sums = _mm_sad_epu8(per_byte, _mm_setzero_si128());
      count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
               static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
      per_byte = _mm_setzero_si128();
      blocks = 0;
    }
  }
#endif
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    // One bit per comma byte, each at the bottom of its byte; the multiply sums the bytes.
    count += static_cast<std::size_t>(((comma_bits(word) >> 7) * 0x0101010101010101u) >> 56);
  }
  for (; i < size; ++i) count += data[i] == ',';
  return count;
}

FieldSplit split_fields(std::string_view value) {
  static_assert(std::endian::native == std::endian::little, "comma positions assume little-endian words");
  FieldSplit split;
  const char* const data = value.data();
  const std::size_t size = value.size();
  std::size_t i = 0;
  // Locate commas until the fields we read are all delimited...
#if defined(__SSE2__)
  const __m128i commas = _mm_set1_epi8(',');
  while (split.comma_count < kReadFields && i + 16 <= size) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, commas)));
    for (; bits != 0; bits &= bits - 1) {
      split.add(data + i + static_cast<std::size_t>(std::countr_zero(bits)));
    }
    i += 16;
  }
#endif
  while (split.comma_count < kReadFields && i + 8 <= size) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    for (std::uint64_t bits = comma_bits(word); bits != 0; bits &= bits - 1) {
      split.add(data + i + static_cast<std::size_t>(std::countr_zero(bits)) / 8);
    }
    i += 8;
  }
  for (; split.comma_count < kReadFields && i < size; ++i) {
    if (data[i] == ',') split.add(data + i);
  }
  // ...then only count the rest.
  split.comma_count += count_commas(data + i, size - i);
  return split;
}

// Fields kDateField..kStatusField of a value with `comma_count` commas (at least 31); a
// field the value does not have is empty. They sit at the end of a quote line, so their
// commas are found from the back: a few memrchr calls, not thirty commas located in front.
std::array<std::string_view, 3> tail_fields(std::string_view value, std::size_t comma_count) {
  constexpr std::size_t kFirstComma = kDateField - 1;  // the comma before the date
  // commas[k]: the comma of index kFirstComma + k, where the value has it.
  std::array<const char*, kStatusField - kFirstComma + 1> commas{};
  const char* const begin = value.data();
  const char* const end = begin + value.size();
  const char* cursor = end;
  for (std::size_t index = comma_count; index-- > kFirstComma;) {
    cursor = static_cast<const char*>(memrchr(begin, ',', static_cast<std::size_t>(cursor - begin)));
    if (index <= kStatusField) commas[index - kFirstComma] = cursor;
  }
  std::array<std::string_view, 3> texts;
  for (std::size_t field = kDateField; field <= kStatusField && field <= comma_count; ++field) {
    const char* start = commas[field - 1 - kFirstComma] + 1;
    const char* stop = field < comma_count ? commas[field - kFirstComma] : end;
    texts[field - kDateField] = std::string_view(start, static_cast<std::size_t>(stop - start));
  }
  return texts;
}

// The byte length of a character a name must not carry at text[0], or 0: C0 and C1
// controls, DEL, and the marks that turn the direction of the text around it (U+200E,
// U+200F, U+202A..U+202E, U+2066..U+2069), which would let a name disguise the row.
std::size_t hidden_char_length(std::string_view text) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (byte(0) < 0x20 || byte(0) == 0x7F) return 1;
  if (byte(0) == 0xC2 && text.size() >= 2 && byte(1) >= 0x80 && byte(1) <= 0x9F) return 2;
  if (byte(0) == 0xE2 && text.size() >= 3) {
    const bool direction_mark = byte(2) == 0x8E || byte(2) == 0x8F || (byte(2) >= 0xAA && byte(2) <= 0xAE);
    if (byte(1) == 0x80 && direction_mark) return 3;
    if (byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9) return 3;
  }
  return 0;
}

}  // namespace

void assign_name(std::string& name, std::string_view field) {
  // Nearly every name is clean: one scan for a byte that could start a hidden character.
  const bool suspect = std::any_of(field.begin(), field.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F || b == 0xC2 || b == 0xE2;
  });
  if (!suspect) {
    name.assign(field);
    return;
  }
  name.clear();
  for (std::size_t i = 0; i < field.size();) {
    if (const std::size_t hidden = hidden_char_length(field.substr(i)); hidden > 0) {
      i += hidden;
    } else {
      name += field[i++];
    }
  }
}

namespace {

// The fields of a line of the other markets' layouts: short lines, read once, so a plain
// split does.
std::vector<std::string_view> all_fields(std::string_view value) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = value.find(',', start);
    fields.push_back(
        value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return fields;
}

// Fields each layout must have: through the time for Hong Kong (18), through the
// previous close for the US (26), through the value date for funds (4).
constexpr std::size_t kHongKongFields = 19;
constexpr std::size_t kUsFields = 27;
constexpr std::size_t kFundFields = 5;

bool plausible_price(double price) {
  return price >= 0 && price <= kMaxPrice;
}

// "YYYY/MM/DD" as the A-share lines write dates.
std::string dashed_date(std::string_view date) {
  std::string out(date);
  std::replace(out.begin(), out.end(), '/', '-');
  return out;
}

// Reads a Hong Kong, US or fund line into `quote`; false when a figure is no plausible
// number. `fields` holds at least the layout's count.
bool read_other_layout(Market market, const std::vector<std::string_view>& fields, const char* value_end,
                       StockQuote& quote) {
  const auto number = [&](std::size_t i) {
    return i < fields.size() ? as_number(fields[i], value_end) : 0.0;
  };
  switch (market) {
    case Market::HongKong: {
      assign_name(quote.name, fields[1].empty() ? fields[0] : fields[1]);
      quote.open = number(2);
      quote.prev_close = number(3);
      quote.high = number(4);
      quote.low = number(5);
      quote.current_price = number(6);
      quote.change = number(7);
      quote.change_percent = number(8);
      quote.amount = number(11);
      quote.volume = number(12);
      quote.week52_high = number(15);
      quote.week52_low = number(16);
      quote.date = dashed_date(fields[17]);
      quote.time.assign(fields[18]);
      // A halted stock (or one not yet traded) has no last price: it stands at the close.
      if (quote.current_price == 0 && quote.prev_close > 0) {
        quote.current_price = quote.prev_close;
        quote.change = 0;
        quote.change_percent = 0;
      }
      break;
    }
    case Market::UnitedStates: {
      assign_name(quote.name, fields[0]);
      quote.current_price = number(1);
      quote.change_percent = number(2);
      const std::string_view stamp = fields[3];
      const std::size_t space = stamp.find(' ');
      quote.date.assign(stamp.substr(0, space));
      if (space != std::string_view::npos) quote.time.assign(stamp.substr(space + 1));
      quote.change = number(4);
      quote.open = number(5);
      quote.high = number(6);
      quote.low = number(7);
      quote.week52_high = number(8);
      quote.week52_low = number(9);
      quote.volume = number(10);
      quote.market_cap = number(12);
      quote.pe_ratio = number(14);
      quote.extended_price = number(21);
      quote.extended_change_percent = number(22);
      quote.prev_close = number(26);
      break;
    }
    case Market::Fund: {
      assign_name(quote.name, fields[0]);
      quote.current_price = number(1);
      quote.accumulated_nav = number(2);
      quote.prev_close = number(3);
      quote.date.assign(fields[4]);
      if (quote.prev_close > 0) {
        quote.change = quote.current_price - quote.prev_close;
        quote.change_percent = quote.change / quote.prev_close * 100;
      }
      break;
    }
    case Market::AShare:
      return false;
  }
  const double prices[] = {quote.current_price, quote.prev_close, quote.open, quote.high, quote.low};
  if (!std::all_of(std::begin(prices), std::end(prices), plausible_price)) return false;
  const double others[] = {quote.change,         quote.change_percent,
                           quote.volume,         quote.amount,
                           quote.week52_high,    quote.week52_low,
                           quote.market_cap,     quote.pe_ratio,
                           quote.extended_price, quote.extended_change_percent,
                           quote.accumulated_nav};
  return std::all_of(std::begin(others), std::end(others), [](double v) { return std::isfinite(v); });
}

// A line of another market's layout: no line for an empty value (the service's answer for a
// code it does not know), an entry carrying only the error for a line that does not fit
// the layout, so that one odd line marks its own row and not the whole list.
void parse_other_line(Market market, std::string_view code, std::string_view value,
                      std::vector<StockQuote>& out) {
  if (value.empty()) return;
  const auto fields = all_fields(value);
  const std::size_t needed = market == Market::HongKong       ? kHongKongFields
                             : market == Market::UnitedStates ? kUsFields
                                                              : kFundFields;
  StockQuote& quote = out.emplace_back();
  quote.code.assign(code);
  if (fields.size() < needed || !read_other_layout(market, fields, value.data() + value.size(), quote)) {
    quote = StockQuote{};
    quote.code.assign(code);
    quote.error = std::string(kUnrecognisedQuoteLine);
  }
}

void parse_line(std::string_view line, std::vector<StockQuote>& out) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return;

  // "var hq_str_<code>": the code may hold underscores itself ("gb_aapl").
  std::string_view code = line.substr(0, equals);
  if (const std::size_t named = code.find("hq_str_"); named != std::string_view::npos) {
    code.remove_prefix(named + 7);
  } else if (const std::size_t underscore = code.rfind('_'); underscore != std::string_view::npos) {
    code.remove_prefix(underscore + 1);
  }

  std::string_view value = line.substr(equals + 1);
  if (!value.empty()) value.remove_prefix(first_char_length(value));
  while (!value.empty() && value.back() == ';') value.remove_suffix(1);
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);

  if (const Market market = market_of(code); market != Market::AShare) {
    parse_other_line(market, code, value, out);
    return;
  }

  const FieldSplit split = split_fields(value);
  const char* const value_end = value.data() + value.size();
  if (split.comma_count + 1 < kMinFields) return;
  // Enough commas means every field we read ends at one of the first kReadFields commas.
  const auto field = [&](std::size_t i) {
    const char* start = i == 0 ? value.data() : split.commas[i - 1] + 1;
    return std::string_view(start, static_cast<std::size_t>(split.commas[i] - start));
  };
  if (field(0).empty()) return;

  const double open = as_number(field(1), value_end);
  const double reference = as_number(field(2), value_end);
  const double current = as_number(field(3), value_end);
  const double high = as_number(field(4), value_end);
  const double low = as_number(field(5), value_end);
  const double volume = as_number(field(8), value_end);
  const double amount = as_number(field(9), value_end);
  const double change = current - reference;
  const double change_percent = reference > 0 ? change / reference * 100 : 0.0;
  // A price no market gives (NaN fails both comparisons) makes the whole line suspect.
  const auto plausible = [](double price) { return price >= 0 && price <= kMaxPrice; };
  if (!plausible(open) || !plausible(reference) || !plausible(current) || !plausible(high) ||
      !plausible(low) || !std::isfinite(volume) || !std::isfinite(amount) || !std::isfinite(change_percent)) {
    return;
  }

  // Built in place: a body can hold thousands of quotes.
  StockQuote& quote = out.emplace_back();
  quote.code.assign(code);
  assign_name(quote.name, field(0));
  quote.open = open;
  quote.current_price = current;
  quote.high = high;
  quote.low = low;
  quote.volume = volume;
  quote.change = change;
  quote.change_percent = change_percent;
  quote.prev_close = reference;
  quote.amount = amount;
  const std::array<std::string_view, 3> texts = tail_fields(value, split.comma_count);
  quote.date.assign(texts[0]);
  quote.time.assign(texts[1]);
  quote.status.assign(texts[2]);

  // A book with a field no market writes is left out; the quote itself still stands.
  const auto read_levels = [&](std::size_t first, std::array<BookLevel, 5>& levels) {
    for (std::size_t k = 0; k < levels.size(); ++k) {
      const double shares = as_number(field(first + 2 * k), value_end);
      const double price = as_number(field(first + 2 * k + 1), value_end);
      if (!plausible(price) || !(shares >= 0) || !std::isfinite(shares)) return false;
      levels[k] = {price, shares};
    }
    return true;
  };
  if (read_levels(kBidFields, quote.bids) && read_levels(kAskFields, quote.asks)) {
    quote.book_levels = static_cast<std::uint8_t>(quote.bids.size());
  } else {
    quote.bids = {};
    quote.asks = {};
  }
}

// `name="` at the start of the line, the name an identifier (optionally after "var "):
// the shape of every line the service writes, and of no line of an HTML page.
bool is_quote_line(std::string_view line) {
  if (line.starts_with("var ")) line.remove_prefix(4);
  const std::size_t equals = line.find('=');
  if (equals == 0 || equals == std::string_view::npos || equals + 1 >= line.size() ||
      line[equals + 1] != '"') {
    return false;
  }
  return std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(equals), [](char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '.' ||
           c == '-' || c == '$';
  });
}

}  // namespace

bool holds_quote_line(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t stop = text.find('\n', start);
    if (stop == std::string_view::npos) stop = text.size();
    if (is_quote_line(text.substr(start, stop - start))) return true;
    start = stop + 1;
  }
  return false;
}

std::vector<StockQuote> parse_quote_text(std::string_view text) {
  std::vector<StockQuote> quotes;
  // One allocation for the usual answer instead of a dozen regrowths for a long watchlist:
  // a full quote line is a little over 200 bytes. Shorter lines just make the vector grow.
  quotes.reserve(text.size() / 200 + 1);
  std::size_t start = 0;
  while (start < text.size()) {
    const auto* newline =
        static_cast<const char*>(std::memchr(text.data() + start, '\n', text.size() - start));
    const std::size_t stop =
        newline != nullptr ? static_cast<std::size_t>(newline - text.data()) : text.size();
    std::string_view line = text.substr(start, stop - start);
    // Only a carriage return that belongs to a line feed is part of the line ending.
    if (newline != nullptr && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    parse_line(line, quotes);
    start = stop + 1;
  }
  return quotes;
}

}  // namespace moravik
