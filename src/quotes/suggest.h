// Stock suggestions: what a user typed (a code, a name, its pinyin initials) sent to the
// quote service's suggestion endpoint, and its answer read tolerantly into codes of the
// form the watchlist stores. One GET through the service client; touches no shared state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "models/records.h"
#include "quotes/client.h"

namespace moravik {

// The most suggestions one query gives.
inline constexpr std::size_t kMaxSuggestions = 10;

// The longest query sent, in bytes of UTF-8: a code, a name or its initials fit easily.
inline constexpr std::size_t kMaxSuggestQueryBytes = 64;

// Where suggestions come from; the same referrer as the quotes.
struct SuggestSource : ServiceOptions {
  std::string base_url{kSuggestBaseUrl};
};

// The address asked for `query`: every byte outside [A-Za-z0-9] percent-encoded.
std::string suggest_url(const SuggestSource& source, std::string_view query);

// Reads `var suggestvalue="ENTRY;ENTRY;…";` where each entry is `matched,type,code,
// prefixed code,name,…`. Types 11/12 are A-shares (the prefixed code, "sh600519"),
// 21–26 funds ("f_" and the code), 31/33 Hong Kong ("hk" and the code), 41 US ("gb_" and
// the code in lower case); other types, entries too short or with a code of another shape
// are skipped, as are repeats of a code already given. At most kMaxSuggestions, in the
// service's order. A text without the `suggestvalue` assignment is Network
// "行情数据格式无法识别"; an empty value is an empty list.
Result<std::vector<StockSuggestion>> parse_suggest_answer(std::string_view text);

// One GET; the body decoded as its Content-Type says, and as GBK when it names no charset
// (the service's own encoding). Failures are get_one's and the parser's.
Result<std::vector<StockSuggestion>> fetch_suggestions_from(std::string_view query,
                                                            const SuggestSource& source);

}  // namespace moravik
