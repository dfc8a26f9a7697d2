// Live quotes: one HTTP GET for a list of codes, the body decoded to text, one StockQuote per
// usable line. Touches no shared state; safe to run on any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "models/records.h"

namespace moravik {

inline constexpr std::string_view kQuoteBaseUrl = "https://hq.sinajs.cn";
inline constexpr std::string_view kQuoteReferrer = "https://finance.sina.com.cn";

struct QuoteSource {
  std::string base_url{kQuoteBaseUrl};
  std::string referrer{kQuoteReferrer};
  // A dead or stalled service must not leave a watchlist refresh hanging for ever.
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{20'000};
  // Certificate authorities to trust instead of the system store; empty means the system
  // store. Only tests aim this at their own authority.
  std::string ca_file;
};

// Parses the service's `var hq_str_<code>="f0,f1,...";` lines.
std::vector<StockQuote> parse_quote_text(std::string_view text);

// Decodes a response body: a byte-order mark wins, then the charset of the Content-Type
// value (WHATWG labels), else UTF-8. Malformed sequences become U+FFFD; never fails.
std::string decode_body(std::string_view body, std::string_view content_type);

// A list longer than this is split into requests of at most this many codes.
inline constexpr std::size_t kMaxCodesPerRequest = 500;

// Each code goes into the request path with every byte outside [A-Za-z0-9_.-]
// percent-encoded. Up to kMaxCodesPerRequest codes make one request; a longer list makes
// several, sent at once, and their quotes come back in the order of the codes. Any
// request failing fails the whole fetch, with the first failure in that order.
// No request for an empty list. Failures are Network errors: "请求失败: ..." when no answer
// came, "读取失败: ..." when an answer started and broke off.
Result<std::vector<StockQuote>> fetch_quotes_from(const std::vector<std::string>& codes,
                                                  const QuoteSource& source);

}  // namespace moravik
