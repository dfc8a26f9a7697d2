// Live quotes: one HTTP GET for a list of codes, the body decoded to text, one StockQuote per
// usable line. Touches no shared state; safe to run on any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "models/records.h"
#include "quotes/client.h"

namespace moravik {

// Where the quotes come from and how they are asked for: the service's address, and the
// client's rules (referrer, time-outs, body cap, trusted authorities).
struct QuoteSource : ServiceOptions {
  std::string base_url{kQuoteBaseUrl};
};

// Parses the service's `var hq_str_<code>="f0,f1,...";` lines. A line whose prices are
// negative, not finite or beyond kMaxPrice is no quote; control and bidirectional
// formatting characters are removed from names.
std::vector<StockQuote> parse_quote_text(std::string_view text);

// Decodes a response body: a byte-order mark wins, then the charset of the Content-Type
// value (WHATWG labels), else UTF-8. Malformed sequences become U+FFFD; never fails.
std::string decode_body(std::string_view body, std::string_view content_type);

// No exchange quotes a share or an index anywhere near this; above it, a price times a
// holding or a change in percent leaves the range of a double.
inline constexpr double kMaxPrice = 1e9;

// A list longer than this is split into requests of at most this many codes.
inline constexpr std::size_t kMaxCodesPerRequest = 500;

// Whether the text holds at least one line of the service's `name="...";` form, a known
// or an unknown code's: an answer without one (an HTML page, an empty body) is no answer.
bool holds_quote_line(std::string_view text);

// Each code goes into the request path with every byte outside [A-Za-z0-9_.$-]
// percent-encoded. Up to kMaxCodesPerRequest codes make one request; a longer list makes
// several, at most kConnectionsPerCall at a time. The result holds, in the order of the
// codes, the quote the service gave for each code asked (none for a code it did not
// answer); lines for codes not asked are dropped. No request for an empty list. Failures
// are those of get_each, and "行情数据格式无法识别" for an answer without any quote line.
Result<std::vector<StockQuote>> fetch_quotes_from(const std::vector<std::string>& codes,
                                                  const QuoteSource& source);

// A quote or suggestion name without C0/C1 controls, DEL and direction marks, which
// could make one name pass for another.
void assign_name(std::string& name, std::string_view field);

}  // namespace moravik
