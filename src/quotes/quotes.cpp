// One GET per kMaxCodesPerRequest codes through the service client; each answer is
// decoded, parsed and reduced to the codes it was asked for as soon as it arrives, so a
// long watchlist never holds more than a few bodies at once.
#include "quotes/quotes.h"

#include <span>
#include <string_view>
#include <unordered_map>

#include "base/ascii.h"

namespace moravik {
namespace {

// "$" ends nothing in a path, and the service names US share classes and indexes with it
// ("gb_brk$b", "gb_$dji"): it is sent as it stands.
constexpr bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-' || c == '$';
}

// The path the service reads the codes from. A code is the user's text: every byte
// that could end the path, start a query or a fragment, or climb a folder is escaped,
// so that each code reaches the service whole and as one code.
std::string list_url(const QuoteSource& source, std::span<const std::string> codes) {
  std::string url = source.base_url;
  url += kQuoteListPath;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i > 0) url += ',';
    for (char c : codes[i]) {
      if (is_unreserved(c)) {
        url += c;
      } else {
        const auto byte = static_cast<unsigned char>(c);
        url += '%';
        url += kHexDigitsUpper[byte >> 4];
        url += kHexDigitsUpper[byte & 0x0F];
      }
    }
  }
  return url;
}

// The quotes of one answer for the codes it was asked, in their order: the service's
// n-th line for a code answers the n-th time the code was asked; lines for codes not
// asked, and surplus lines, are dropped.
void keep_asked(std::span<const std::string> asked, std::vector<StockQuote>&& answered,
                std::vector<StockQuote>& out) {
  struct Lines {
    std::vector<std::size_t> at;
    std::size_t used = 0;
  };
  std::unordered_map<std::string_view, Lines> by_code;
  by_code.reserve(asked.size());
  for (const std::string& code : asked) by_code.try_emplace(code);
  for (std::size_t i = 0; i < answered.size(); ++i) {
    if (auto found = by_code.find(answered[i].code); found != by_code.end()) found->second.at.push_back(i);
  }
  for (const std::string& code : asked) {
    Lines& lines = by_code.find(code)->second;
    if (lines.used < lines.at.size()) out.push_back(std::move(answered[lines.at[lines.used++]]));
  }
}

}  // namespace

Result<std::vector<StockQuote>> fetch_quotes_from(const std::vector<std::string>& codes,
                                                  const QuoteSource& source) {
  if (codes.empty()) return std::vector<StockQuote>{};

  const std::span<const std::string> all(codes);
  std::vector<std::span<const std::string>> batches;
  std::vector<std::string> urls;
  for (std::size_t first = 0; first < codes.size(); first += kMaxCodesPerRequest) {
    batches.push_back(all.subspan(first, std::min(kMaxCodesPerRequest, codes.size() - first)));
    urls.push_back(list_url(source, batches.back()));
  }

  // Answers arrive in any order; each batch's quotes wait in their slot until all are in.
  std::vector<std::vector<StockQuote>> per_batch(batches.size());
  auto done = get_each(urls, source, [&](std::size_t index, ServiceAnswer answer) -> Result<void> {
    const std::string text = decode_body(answer.body, answer.content_type);
    answer.body = std::string();
    if (!holds_quote_line(text)) return fail(unrecognised_answer());
    keep_asked(batches[index], parse_quote_text(text), per_batch[index]);
    return {};
  });
  if (!done) return fail(std::move(done.error()));

  std::vector<StockQuote> quotes;
  quotes.reserve(codes.size());
  for (auto& batch : per_batch) {
    for (auto& quote : batch) quotes.push_back(std::move(quote));
  }
  return quotes;
}

}  // namespace moravik
