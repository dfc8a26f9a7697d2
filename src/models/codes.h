// Stock codes as people type them, turned into the form the quote service knows: an
// exchange prefix in lower case and six digits ("sh600519"). The page's add dialog
// applies the same rules, so a code reads the same whichever way it came in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace moravik {

// The canonical code, or nothing when the text is no stock code we can place.
// - Bare six digits: the exchange follows from the leading digits (Beijing 920, Shanghai
//   600/601/603/605/688/689/900 and funds 50–58, Shenzhen 000–003/300–302/200/201/399
//   and funds 15–16).
// - A two-letter exchange before or after the digits, with at most one of ". - _ space"
//   between: "SH600519", "sh.600519", "600519.SH". "ss" is read as Shanghai only after
//   the digits, as some sites write it. An explicit prefix is kept as given.
// - Full-width forms from a Chinese input method count as their ASCII forms (NFKC), the
//   ideographic full stop as ".", and surrounding white space is dropped.
std::optional<std::string> normalize_stock_code(std::string_view text);

}  // namespace moravik
