// Placeholder until the quotes land.
#include "quotes/quotes.h"

namespace moravik {
std::vector<StockQuote> parse_quote_text(std::string_view) { return {}; }
std::string decode_body(std::string_view body, std::string_view) { return std::string(body); }
Result<std::vector<StockQuote>> fetch_quotes_from(const std::vector<std::string>& codes, const QuoteSource&) {
  if (codes.empty()) return std::vector<StockQuote>{};
  return fail(AppError::crypto("请求失败: 未实现"));
}
}  // namespace moravik
